/*
 * Chooses the terminal font family: the preferred face when the font database lists it, else the
 * fallback. Both functions check the installed families on every call; only TerminalFontName
 * warns, and only on the first call that finds the preferred face missing.
 */
#include "u_termfont.h"

#include "u_uidialogs.h"

#include <QFontDatabase>
#include <QStringList>

namespace tsr {

namespace {

constexpr const char* kPreferredFont = "Cascadia Mono";
constexpr const char* kFallbackFont = "Consolas";
constexpr const char* kFontMissingWarning =
    "The font \"Cascadia Mono\" was not found on this system. \"Consolas\" is used as a fallback.";

} // namespace

QString TerminalFontFamily() {
    // Same check as TerminalFontName but silent, so a caller can ask without triggering the
    // warning.
    return QFontDatabase::families().contains(QString::fromUtf8(kPreferredFont)) ? QString::fromUtf8(kPreferredFont)
                                                                                 : QString::fromUtf8(kFallbackFont);
}

QString TerminalFontName() {
    if (QFontDatabase::families().contains(QString::fromUtf8(kPreferredFont)))
        return QString::fromUtf8(kPreferredFont);
    // One warning per run, however many calls find the font missing.
    static bool warned = false;
    if (!warned) {
        warned = true;
        TUiDialogs::ShowWarning(QString::fromUtf8(kFontMissingWarning));
    }
    return QString::fromUtf8(kFallbackFont);
}

} // namespace tsr
