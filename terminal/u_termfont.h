// The terminal's font: the one that comes with the program, or the fallback when it is missing
// (said once). Only the choice; the page and the attachments panel use the name.
#pragma once

#include <QString>

namespace tsr {

// "Cascadia Mono" when installed (it comes with the program), else "Consolas" with a
// one-time warning.
QString TerminalFontName();
// The same choice without the warning, which the main window gives once at start.
QString TerminalFontFamily();

} // namespace tsr
