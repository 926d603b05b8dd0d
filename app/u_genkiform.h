// The Genki Wave dialog: scan, the rings found, connect and disconnect, and the start-up
// parameter of the selected ring to copy. It has no behaviour of its own; the device wiring
// binds its buttons and list.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tsr {

class TGenkiForm : public QDialog {
    Q_OBJECT
public:
    explicit TGenkiForm(QWidget* AParent);

    QLabel* lblTitle = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnScan = nullptr;
    QListWidget* lstDevices = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnDisconnect = nullptr;
    QLabel* lblParam = nullptr;
    QLineEdit* edtParam = nullptr;
};

} // namespace tsr
