// The status bar along the bottom of the window: the tool buttons as members, with their
// glyphs, tooltips and hover look, the bar's colour, and the place of the two right-hand
// buttons as the bar resizes. It only shows and enables buttons: what a click does is the
// owner's business, and the usage texts on the bar are the usage bar's.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QToolButton;

namespace tsr {

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* AParent);

    // The bar's colour as settings.ini stores it (Windows BGR order).
    void SetBackColor(uint32_t ABgr);
    // Buttons that act on a session are usable only while one is in front; the browser
    // button also needs an address the session browser can show.
    void UpdateForSession(bool AHasSession, bool ABrowserHasUrl);

    // After a resize has moved the right-hand buttons.
    std::function<void()> OnResized;

    QToolButton* FBtnBrowser = nullptr;
    QToolButton* FBtnFolder = nullptr;
    QToolButton* FBtnTitle = nullptr;
    QToolButton* FBtnColor = nullptr;
    QToolButton* FBtnVideo = nullptr;
    QToolButton* FBtnSpeaker = nullptr;
    QToolButton* FBtnBluetooth = nullptr;
    QToolButton* FBtnNote = nullptr;
    QToolButton* FBtnWatermark = nullptr;
    QToolButton* FBtnUsb = nullptr;
    QToolButton* FBtnSkill = nullptr;
    QToolButton* FBtnMcp = nullptr;
    QToolButton* FBtnRefresh = nullptr;
    QToolButton* FBtnHelp = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    QToolButton* AddButton(const char* AName, int ALeft, char16_t AGlyph, const char* ATooltip, bool AEnabled,
                           bool AKeepGlyph = false);
};

} // namespace tsr
