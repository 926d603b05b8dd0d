/*
 * Builds the Genki Wave dialog's widgets at fixed positions in a fixed 340 by 340 window, gives
 * each one an object name, and keeps pointers to them in public members; it connects nothing
 * itself.
 */
#include "u_genkiform.h"

#include "u_flatlook.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace tsr {

namespace {
// Sets the object name and geometry and returns the same widget, so that creating, placing and
// storing each member fits in one statement.
template <typename T>
T* Place(T* AWidget, const char* AName, int ALeft, int ATop, int AWidth, int AHeight) {
    AWidget->setObjectName(QString::fromUtf8(AName));
    AWidget->setGeometry(ALeft, ATop, AWidth, AHeight);
    return AWidget;
}
} // namespace

TGenkiForm::TGenkiForm(QWidget* AParent) : QDialog(AParent) {
    setObjectName(QStringLiteral("FGenkiForm"));
    setWindowTitle(QStringLiteral("Genki Wave"));
    setStyleSheet(FlatDialogStyle());
    setFixedSize(340, 340);
    lblTitle = Place(new QLabel(QStringLiteral("GENKI WAVE"), this), "lblTitle", 12, 10, 84, 17);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    // Runs after the bold font is set, so the label grows to fit its bold text instead of keeping
    // the 84 by 17 size given above.
    lblTitle->adjustSize();
    lblStatus = Place(new QLabel(QStringLiteral("Status: not connected"), this), "lblStatus", 12, 34, 316, 17);
    btnScan = Place(new QPushButton(QStringLiteral("Scan for Wave"), this), "btnScan", 12, 56, 160, 34);
    lstDevices = Place(new QListWidget(this), "lstDevices", 12, 98, 316, 120);
    btnConnect = Place(new QPushButton(QStringLiteral("Connect"), this), "btnConnect", 12, 226, 100, 34);
    btnDisconnect = Place(new QPushButton(QStringLiteral("Disconnect"), this), "btnDisconnect", 120, 226, 110, 34);
    lblParam = Place(new QLabel(QStringLiteral("Startup parameter (copy & paste):"), this), "lblParam", 12, 270, 316,
                     17);
    edtParam = Place(new QLineEdit(this), "edtParam", 12, 290, 316, 25);
    edtParam->setReadOnly(true);
    // The label above a field is what a screen reader calls it.
    lblParam->setBuddy(edtParam);
    lstDevices->setAccessibleName(QStringLiteral("Genki Wave rings found"));
    // With autoDefault off, a focused button does not become the dialog's default, so Enter does
    // not press Scan, Connect or Disconnect.
    for (QPushButton* b : {btnScan, btnConnect, btnDisconnect})
        b->setAutoDefault(false);
}

} // namespace tsr
