#include "u_statusbar.h"

#include "u_colours.h"
#include "u_look.h"
#include "u_usagelabels.h"

#include <QPalette>
#include <QToolButton>

namespace tsr {

namespace {

constexpr int kBarHeight = 28;
constexpr int kButtonTop = 2;
constexpr int kButtonSize = 24;
constexpr int kGlyphPixels = 15;
// The two usage buttons keep this distance from the bar's right edge.
constexpr int kRefreshFromRight = 30;
constexpr int kHelpFromRight = 56;

// Icons: glyphs of the icon font the program carries.
namespace glyph {
constexpr char16_t Browser = 0xEB01;   // globe
constexpr char16_t Folder = 0xEAF7;    // folder-opened
constexpr char16_t Title = 0xEA73;     // edit
constexpr char16_t Color = 0xEB5C;     // symbol-color
constexpr char16_t Video = 0xEAD9;     // device-camera-video
constexpr char16_t Speaker = 0xEB75;   // unmute
constexpr char16_t Bluetooth = 0xEAAD; // broadcast
constexpr char16_t Note = 0xEB26;      // note
constexpr char16_t Watermark = 0xEAEA; // file-media
constexpr char16_t Usb = 0xEB2D;       // plug
constexpr char16_t Skill = 0xEC10;     // sparkle
constexpr char16_t Mcp = 0xEBA2;       // server-process
constexpr char16_t Refresh = 0xEB37;   // refresh
constexpr char16_t Help = 0xEB32;      // question
} // namespace glyph

// Under the mouse a button gets a light face and its glyph turns black, so the glyph stays
// readable on any bar colour; the note, skill and MCP buttons keep their glyph and only get
// a darker face.
QString StatusButtonStyle(bool AKeepGlyph) {
    const QString hover = AKeepGlyph ? QStringLiteral("QToolButton:hover { background: %1; }").arg(Css(TColours::HoverFace))
                                     : QStringLiteral("QToolButton:hover { color: black; background: %1; }").arg(Css(TColours::Text));
    return QStringLiteral("QToolButton { color: %1; border: none; border-radius: 3px; background: transparent; }")
               .arg(Css(TColours::Text)) +
           hover +
           QStringLiteral("QToolButton:disabled { color: %1; background: transparent; }").arg(Css(TColours::Disabled)) +
           // Reached with F6 and Tab: a ring the eye finds on any bar colour.
           QStringLiteral("QToolButton:focus { border: 2px solid %1; }").arg(Css(TColours::Accent));
}

} // namespace

TStatusBar::TStatusBar(QWidget* AParent) : QWidget(AParent) {
    setObjectName(QStringLiteral("FUsageBar"));
    setFixedHeight(kBarHeight);
    setAutoFillBackground(true);
    SetBackColor(SwapRedBlue(TColours::Background));

    FBtnBrowser = AddButton("FBtnBrowser", 6, glyph::Browser, "Toggle session browser (terminal / browser)", false);
    FBtnFolder = AddButton("FBtnFolder", 32, glyph::Folder, "Open session folder in the file manager", false);
    FBtnTitle = AddButton("FBtnTitle", 72, glyph::Title, "Set window title", true);
    FBtnColor = AddButton("FBtnColor", 98, glyph::Color, "Choose status bar color", true);
    FBtnVideo = AddButton("FBtnVideo", 124, glyph::Video, "Choose background video", true);
    FBtnSpeaker = AddButton("FBtnSpeaker", 150, glyph::Speaker, "Video volume", true);
    FBtnBluetooth = AddButton("FBtnBluetooth", 176, glyph::Bluetooth, "Genki Wave (Bluetooth)", true);
    FBtnNote = AddButton("FBtnNote", 216, glyph::Note, "Session summary note (yellow overlay)", false, true);
    FBtnWatermark = AddButton("FBtnWatermark", 242, glyph::Watermark, "Choose watermark (PNG, SVG or Lottie)", false);
    FBtnUsb = AddButton("FBtnUsb", 268, glyph::Usb, "USB devices (Stream Deck, BlinkStick)", false);
    FBtnSkill = AddButton("FBtnSkill", 294, glyph::Skill, "Add a skill (for this session)", false, true);
    FBtnMcp = AddButton("FBtnMcp", 320, glyph::Mcp, "Add an MCP server (for this session)", false, true);
    // Placed from the right edge once the bar has its width.
    FBtnRefresh = AddButton("FBtnRefresh", 0, glyph::Refresh, kRefreshUsageHint, true);
    FBtnHelp = AddButton("FBtnHelp", 0, glyph::Help, kExplainUsageHint, true);
}

QToolButton* TStatusBar::AddButton(const char* AName, int ALeft, char16_t AGlyph, const char* ATooltip,
                                   bool AEnabled, bool AKeepGlyph) {
    auto* b = new QToolButton(this);
    // The name lets a test or a desktop script find the button; the code uses the member.
    b->setObjectName(QString::fromUtf8(AName));
    b->setGeometry(ALeft, kButtonTop, kButtonSize, kButtonSize);
    b->setText(QString(QChar(AGlyph)));
    b->setFont(TWindowLook::IconFont(kGlyphPixels));
    b->setToolTip(QString::fromUtf8(ATooltip));
    b->setEnabled(AEnabled);
    // The keyboard reaches every button (F6, then Tab); a click leaves the terminal its keys.
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(StatusButtonStyle(AKeepGlyph));
    return b;
}

void TStatusBar::SetBackColor(uint32_t ABgr) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Rgb(SwapRedBlue(ABgr)));
    setPalette(pal);
}

void TStatusBar::UpdateForSession(bool AHasSession, bool ABrowserHasUrl) {
    for (QToolButton* b : {FBtnFolder, FBtnWatermark, FBtnUsb, FBtnSkill, FBtnMcp, FBtnNote})
        b->setEnabled(AHasSession);
    FBtnBrowser->setEnabled(AHasSession && ABrowserHasUrl);
}

void TStatusBar::resizeEvent(QResizeEvent* AEvent) {
    QWidget::resizeEvent(AEvent);
    FBtnRefresh->move(width() - kRefreshFromRight, kButtonTop);
    FBtnHelp->move(width() - kHelpFromRight, kButtonTop);
    if (OnResized)
        OnResized();
}

} // namespace tsr
