#include "u_accessnames.h"

#include "u_accesstext.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessibleObject>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace tsr {

namespace {

// The name this unit gave a widget, so that a name its own code set is never overwritten and
// a name of ours follows the tooltip.
constexpr const char* kGivenName = "tsrNameInWords";
constexpr const char* kModeScriptName = "tsr-screen-reader-mode";

bool GForced = false;
bool GScreenReaderMode = false;

bool HasBuddyLabel(const QWidget* AWidget) {
    for (const QLabel* label : AWidget->window()->findChildren<QLabel*>())
        if (label->buddy() == AWidget)
            return true;
    return false;
}

// The name a control should be read by, or nullopt when its own text or label says it.
std::optional<std::string> NameFor(const QWidget* AWidget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(AWidget))
        return ButtonNameInWords(button->text().toStdString(), AWidget->toolTip().toStdString());
    const auto* edit = qobject_cast<const QLineEdit*>(AWidget);
    const bool field = edit || qobject_cast<const QAbstractSlider*>(AWidget) ||
                       qobject_cast<const QAbstractSpinBox*>(AWidget) || qobject_cast<const QComboBox*>(AWidget);
    if (!field || HasBuddyLabel(AWidget))
        return std::nullopt;
    // A field without a label says what it wants in its tooltip or, empty, in its placeholder.
    std::optional<std::string> name = ButtonNameInWords("", AWidget->toolTip().toStdString());
    if (!name && edit)
        name = ButtonNameInWords("", edit->placeholderText().toStdString());
    return name;
}

// The terminal pages read window.tsrScreenReaderMode when they create their terminal, and a
// page already open is switched through window.tsrSetScreenReaderMode. Only the program's own
// pages (the default profile) are told; a web page in the session browser is not.
void ApplyScreenReaderMode(bool AOn) {
    if (AOn == GScreenReaderMode)
        return;
    GScreenReaderMode = AOn;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    QWebEngineScriptCollection* scripts = profile->scripts();
    for (const QWebEngineScript& old : scripts->find(QString::fromUtf8(kModeScriptName)))
        scripts->remove(old);
    const QString on = AOn ? QStringLiteral("true") : QStringLiteral("false");
    if (AOn) {
        QWebEngineScript script;
        script.setName(QString::fromUtf8(kModeScriptName));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QStringLiteral("window.tsrScreenReaderMode = true;"));
        scripts->insert(script);
    }
    const QString tell = QStringLiteral("window.tsrScreenReaderMode = %1;"
                                        " if (window.tsrSetScreenReaderMode) window.tsrSetScreenReaderMode(%1);")
                             .arg(on);
    for (QWidget* w : QApplication::allWidgets())
        if (auto* view = qobject_cast<QWebEngineView*>(w); view && view->page()->profile() == profile)
            view->page()->runJavaScript(tell);
}

// The application as a reader sees it: its windows, without the windows a web view renders
// through. Each web view draws into a window of its own that is never shown; its content is
// in the tree already, inside the view, and the window would be one more empty frame per tab.
class TAccessibleApplication : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(Windows().size()); }
    int indexOfChild(const QAccessibleInterface* AChild) const override {
        return AChild ? static_cast<int>(Windows().indexOf(AChild->object())) : -1;
    }
    QAccessibleInterface* child(int AIndex) const override {
        const QObjectList windows = Windows();
        return AIndex >= 0 && AIndex < windows.size() ? QAccessible::queryAccessibleInterface(windows.at(AIndex))
                                                      : nullptr;
    }

private:
    static QObjectList Windows() {
        QObjectList list;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::Popup || w->type() == Qt::Desktop)
                continue;
            if (!w->isVisible() && w->inherits("QQuickWidgetOffscreenWindow"))
                continue;
            if (QAccessibleInterface* root = w->accessibleRoot(); root && root->object())
                list.append(root->object());
        }
        return list;
    }
};

QAccessibleInterface* ApplicationInterface(const QString&, QObject* AObject) {
    return AObject && AObject == qApp ? new TAccessibleApplication : nullptr;
}

} // namespace

void PrepareAccessibility(const std::filesystem::path& ASettingsFile) {
    // The web engine reads this once, when it starts; with it, the pages' accessibility
    // follows Qt's: off (and free) until a reader is active, on from then.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    GForced = ScreenReaderForced(ASettingsFile);
    if (!GForced)
        return;
    // A reader the desktop does not announce (the bus says accessibility is off): Qt joins
    // the accessibility bus anyway, and the pages build their tree from the first frame.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--force-renderer-accessibility"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                (flags.isEmpty() ? QByteArray() : flags + " ") + "--force-renderer-accessibility");
}

TAccessNames::TAccessNames(QObject* AParent) : QObject(AParent) {
    QAccessible::installFactory(ApplicationInterface);
    qApp->installEventFilter(this);
    QAccessible::installActivationObserver(this);
    if (GForced || QAccessible::isActive())
        ApplyScreenReaderMode(true);
}

TAccessNames::~TAccessNames() {
    QAccessible::removeActivationObserver(this);
    QAccessible::removeFactory(ApplicationInterface);
}

void TAccessNames::NameInWords(QWidget* AWidget) {
    const QString given = AWidget->property(kGivenName).toString();
    const QString current = AWidget->accessibleName();
    if (!current.isEmpty() && current != given)
        return;
    const std::optional<std::string> name = NameFor(AWidget);
    const QString wanted = name ? QString::fromStdString(*name) : QString();
    if (wanted == current)
        return;
    AWidget->setProperty(kGivenName, wanted);
    AWidget->setAccessibleName(wanted);
}

bool TAccessNames::ScreenReaderMode() { return GScreenReaderMode; }

bool TAccessNames::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    if ((type == QEvent::Polish || type == QEvent::ToolTipChange) && AWatched->isWidgetType())
        NameInWords(static_cast<QWidget*>(AWatched));
    return false;
}

void TAccessNames::accessibilityActiveChanged(bool AActive) {
    ApplyScreenReaderMode(AActive || GForced);
}

} // namespace tsr
