// The window's look: the dark Fusion palette, the fonts the program carries, the terminal
// font found once at start (a missing one warns once) and the fonts and colours the window's
// parts are drawn with. It hands out fonts and colours; it places no widget and knows no
// session.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

namespace tsr {

// The dark look: Fusion with the program's colours, and the fonts it carries. Once, before
// the first window.
void ApplyDarkLook();

QColor Rgb(uint32_t ARgb);     // 0xRRGGBB
QString Css(uint32_t ARgb);    // "#RRGGBB", for style sheets

class TWindowLook {
public:
    // Finds the terminal font (the one warning it may give is a dialog: the focus keeper's
    // hooks are in place before this runs).
    TWindowLook();
    const QString& FontName() const { return FFontName; }
    // Window and tab titles: the terminal font at 10 pt.
    QFont WindowFont() const;
    // The status bar's texts: the terminal font at 11 px.
    QFont LabelFont() const;
    // A glyph of the icon font the program carries, APixels high.
    static QFont IconFont(int APixels);

private:
    QString FFontName;
};

} // namespace tsr
