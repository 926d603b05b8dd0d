// What a screen reader is told about the window's controls, as words: the name of a button
// that shows an icon-font glyph, a tab's name with its state, and whether settings.ini asks
// for screen-reader support regardless of what the desktop reports. Rules only; the widgets
// that carry the names are app/u_accessnames.*.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tsr {

// The text without characters of the Unicode private-use areas (icon-font glyphs, which a
// screen reader spells as a code or nothing), trimmed.
std::string WithoutIconGlyphs(std::string_view AText);

// The name a button should be read by when its own text does not say what it does: a
// glyph, a symbol like "+", or a glyph beside words. From the tooltip's first line when the
// text has no letter or digit, else the text without its glyphs; nullopt when the text
// already serves as it stands (or nothing better is known).
std::optional<std::string> ButtonNameInWords(std::string_view AText, std::string_view ATooltip);

// What a session tab is doing, as its colour shows it.
enum class TTabActivity { Idle, Working, Waiting, FolderMissing };

// "Claude 1", "Claude 1, working", "Claude 1, waiting for you", "Claude 1, folder missing".
std::string TabNameInWords(std::string_view ATitle, TTabActivity AActivity);

// settings.ini [UI] ScreenReader=1: web accessibility and the terminal's screen-reader mode
// on from the start, for a reader the desktop does not announce. A missing or unreadable
// file is "no".
bool ScreenReaderForced(const std::filesystem::path& ASettingsFile);

} // namespace tsr
