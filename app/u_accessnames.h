// Screen-reader support for the whole program, switched on from outside: names in words for
// controls that show only an icon-font glyph or a sign (from their tooltip, following it as
// it changes), and, while assistive technology is active, the web pages' accessibility and
// the terminal's screen-reader mode. It names no control itself and adds nothing when no
// reader is listening beyond the names.
#pragma once

#include <QAccessible>
#include <QObject>
#include <filesystem>

class QWidget;

namespace tsr {

// Before the QApplication exists: lets the web engine follow Qt's accessibility (it stays
// off until a reader is active), and with settings.ini's ScreenReader=1 makes both on from
// the start.
void PrepareAccessibility(const std::filesystem::path& ASettingsFile);

class TAccessNames : public QObject, public QAccessible::ActivationObserver {
public:
    // Watches every widget of the application from now on.
    explicit TAccessNames(QObject* AParent);
    ~TAccessNames() override;

    // Gives AWidget its name in words when its own text does not say what it does.
    static void NameInWords(QWidget* AWidget);
    // The terminal pages' screen-reader mode: on while a reader is active.
    static bool ScreenReaderMode();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void accessibilityActiveChanged(bool AActive) override;
};

} // namespace tsr
