#include "u_accesstext.h"

#include "u_filewrite.h"
#include "u_ini.h"
#include "u_settingskeys.h"
#include "u_text.h"

#include <cctype>

namespace tsr {

namespace {

bool IsPrivateUse(char32_t ACode) {
    return (ACode >= 0xE000 && ACode <= 0xF8FF) || ACode >= 0xF0000;
}

// One code point from AText at AAt, moving AAt past it; a broken sequence is one byte,
// returned as itself so that the text around it is kept as it was.
char32_t NextCodePoint(std::string_view AText, size_t& AAt) {
    const auto lead = static_cast<unsigned char>(AText[AAt]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || AAt + static_cast<size_t>(length) > AText.size()) {
        ++AAt;
        return lead;
    }
    char32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(AText[AAt + static_cast<size_t>(i)]);
        if ((c & 0xC0) != 0x80) {
            ++AAt;
            return lead;
        }
        code = (code << 6) | (c & 0x3F);
    }
    AAt += static_cast<size_t>(length);
    return code;
}

// Signs a button may show instead of a word ("\u00D7", arrows, dingbats): Latin-1's
// symbols and the punctuation, arrow, mathematical, technical, box and symbol blocks.
bool IsSymbol(char32_t ACode) {
    return (ACode >= 0x80 && ACode <= 0xBF) || ACode == 0xD7 || ACode == 0xF7 ||
           (ACode >= 0x2000 && ACode <= 0x2BFF) || (ACode >= 0x2E00 && ACode <= 0x2E7F) ||
           (ACode >= 0x3000 && ACode <= 0x303F) || (ACode >= 0x1F000 && ACode <= 0x1FAFF);
}

// A letter or digit anywhere in the text: then it says something in words. Characters of
// other scripts count, so names in any language are kept.
bool HasWords(std::string_view AText) {
    for (size_t at = 0; at < AText.size();) {
        const char32_t c = NextCodePoint(AText, at);
        if (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : !IsPrivateUse(c) && !IsSymbol(c))
            return true;
    }
    return false;
}

} // namespace

std::string WithoutIconGlyphs(std::string_view AText) {
    std::string out;
    for (size_t at = 0; at < AText.size();) {
        const size_t from = at;
        if (!IsPrivateUse(NextCodePoint(AText, at)))
            out.append(AText.substr(from, at - from));
    }
    return std::string(TrimBlanks(out));
}

std::optional<std::string> ButtonNameInWords(std::string_view AText, std::string_view ATooltip) {
    const std::string words = WithoutIconGlyphs(AText);
    if (HasWords(words))
        return words == TrimBlanks(AText) ? std::nullopt : std::optional<std::string>(words);
    // The first line names the button; a longer tooltip stays its description.
    const std::string tip = WithoutIconGlyphs(ATooltip.substr(0, ATooltip.find('\n')));
    if (tip.empty())
        return std::nullopt;
    return tip;
}

std::string TabNameInWords(std::string_view ATitle, TTabActivity AActivity) {
    std::string name(ATitle);
    switch (AActivity) {
    case TTabActivity::Idle:
        break;
    case TTabActivity::Working:
        name += ", working";
        break;
    case TTabActivity::Waiting:
        name += ", waiting for you";
        break;
    case TTabActivity::FolderMissing:
        name += ", folder missing";
        break;
    }
    return name;
}

bool ScreenReaderForced(const std::filesystem::path& ASettingsFile) {
    std::error_code ec;
    if (!std::filesystem::exists(ASettingsFile, ec))
        return false;
    try {
        const TIniDocument ini(ReadFileBytes(ASettingsFile));
        const auto v = ini.Get(TSettingsKeys::UiSection, TSettingsKeys::ScreenReader);
        if (!v)
            return false;
        const std::string value = AsciiLower(TrimBlanks(*v));
        return value == "1" || value == "true";
    } catch (...) {
        return false;
    }
}

} // namespace tsr
