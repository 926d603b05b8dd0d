#include "u_look.h"

#include "u_colours.h"
#include "u_termpanel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>

namespace tsr {

namespace {

QString IconFontFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/codicon.ttf"));
        const QStringList f = QFontDatabase::applicationFontFamilies(id);
        return f.isEmpty() ? QString() : f.first();
    }();
    return family;
}

// Fusion with two changes: disabled text is drawn flat in its own colour (Fusion etches it
// with a light shadow, which on the dark look makes a disabled menu entry brighter than the
// enabled ones beside it), and dialog buttons carry words only, not the platform's coloured
// tick and cross bitmaps.
class TFlatStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                  QStyleHintReturn* AReturn) const override {
        if (AHint == SH_EtchDisabledText || AHint == SH_DitherDisabledText ||
            AHint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
    }
};

} // namespace

QColor Rgb(uint32_t ARgb) { return QColor((ARgb >> 16) & 0xFF, (ARgb >> 8) & 0xFF, ARgb & 0xFF); }

QString Css(uint32_t ARgb) { return Rgb(ARgb).name(QColor::HexRgb).toUpper(); }

void ApplyDarkLook() {
    QApplication::setStyle(new TFlatStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    const QColor text = Rgb(TColours::Text);
    const QColor disabled = Rgb(TColours::Disabled);
    QPalette p;
    p.setColor(QPalette::Window, Rgb(TColours::Background));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x25, 0x25, 0x26));
    p.setColor(QPalette::AlternateBase, Rgb(TColours::Raised));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, QColor(0x25, 0x25, 0x26));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3A, 0x50, 0x70));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    // What would still etch (a style that ignores the hint) does so in the window's colour.
    p.setColor(QPalette::Disabled, QPalette::Light, Rgb(TColours::Background));
    QApplication::setPalette(p);
    // The terminal font travels with the program, so widgets can use it everywhere; its bold
    // face too, so the active tab's title is really bold and not the regular face again.
    for (const char* res : {":/web/FONT_MONO_LATIN", ":/web/FONT_MONO_LATIN_EXT", ":/web/FONT_MONO_SYMBOLS",
                            ":/web/FONT_MONO_BOLD"})
        QFontDatabase::addApplicationFont(QString::fromUtf8(res));
    IconFontFamily();
}

TWindowLook::TWindowLook() : FFontName(TerminalFontName()) {}

QFont TWindowLook::WindowFont() const {
    QFont f(FFontName);
    f.setPointSize(10);
    return f;
}

QFont TWindowLook::LabelFont() const {
    QFont f(FFontName);
    f.setPixelSize(11);
    return f;
}

QFont TWindowLook::IconFont(int APixels) {
    QFont f(IconFontFamily());
    f.setPixelSize(APixels);
    return f;
}

} // namespace tsr
