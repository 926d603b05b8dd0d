/*
 * Follows the bracketed paste and key-record modes by parsing private mode switches out of
 * terminal output, and builds the bytes that type text. Feed scans each chunk joined to any
 * unfinished switch carried over from the previous one. The encoders are pure string functions.
 */
#include "u_pastemode.h"

#include <vector>

namespace tsr {

namespace {

constexpr std::string_view kPasteStart = "\033[200~";
constexpr std::string_view kPasteEnd = "\033[201~";
constexpr char kSubmit = '\r';
constexpr int kBracketedPasteMode = 2004;
constexpr int kKeyRecordMode = 9001;
// A private mode switch longer than this is not one we wait for across chunks.
constexpr size_t kMaxCarry = 32;

bool IsDigit(char AC) {
    return AC >= '0' && AC <= '9';
}

} // namespace

void TPasteModeTracker::Feed(std::string_view AChunk) {
    const std::string text = FCarry + std::string(AChunk);
    FCarry.clear();
    size_t i = 0;
    while ((i = text.find('\033', i)) != std::string::npos) {
        // ESC "[?" then numbers separated by ";" then "h" (set) or "l" (reset): one switch
        // may name several modes ("ESC [?1049;2004h").
        size_t j = i + 1;
        // An ESC, or an ESC '[', at the very end of the chunk passes these checks and is carried
        // into the next chunk.
        if (j < text.size() && text[j] != '[') {
            i = j;
            continue;
        }
        ++j;
        if (j < text.size() && text[j] != '?') {
            i = j;
            continue;
        }
        ++j;
        std::vector<int> modes;
        int value = 0;
        bool digits = false;
        while (j < text.size() && (IsDigit(text[j]) || text[j] == ';')) {
            if (text[j] == ';') {
                // An empty field counts as mode 0, so "ESC [?;2004l" gives modes 0 and 2004.
                modes.push_back(digits ? value : 0);
                value = 0;
                digits = false;
            } else {
                value = value * 10 + (text[j] - '0');
                digits = true;
                if (value > 99999)
                    value = 99999; // a nonsense number must not overflow
            }
            ++j;
        }
        // Only a tail of at most kMaxCarry bytes is kept; a longer unfinished switch is dropped
        // and never takes effect.
        if (j >= text.size()) {
            // The switch goes on in the next chunk.
            if (text.size() - i <= kMaxCarry)
                FCarry = text.substr(i);
            return;
        }
        modes.push_back(digits ? value : 0);
        // "ESC [?1049;2004h" gives modes 1049 and 2004 and turns bracketed paste on; any final
        // byte other than h or l changes nothing.
        if (text[j] == 'h' || text[j] == 'l') {
            for (int m : modes) {
                if (m == kBracketedPasteMode)
                    FBracketed = text[j] == 'h';
                else if (m == kKeyRecordMode)
                    FKeyRecords = text[j] == 'h';
            }
        }
        // Scanning resumes at the final byte, so the next ESC in the chunk is still examined.
        i = j;
    }
}

std::string EncodePastedText(std::string_view AText, bool ABracketedPaste) {
    std::string body;
    body.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break: "a\r\nb\nc" becomes "a\rb\rc" with bracketed paste and
            // "a\nb\nc" without it.
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')
                ++i;
            body += ABracketedPaste ? '\r' : '\n';
        } else {
            body += c;
        }
    }
    if (!ABracketedPaste)
        return body;
    // Each search starts again from the beginning, which also catches an end marker formed by the
    // bytes on either side of one just removed.
    for (size_t at; (at = body.find(kPasteEnd)) != std::string::npos;)
        body.erase(at, kPasteEnd.size());
    return std::string(kPasteStart) + body + std::string(kPasteEnd);
}

std::string EncodeTypedMessage(std::string_view AText, bool ABracketedPaste) {
    return EncodePastedText(AText, ABracketedPaste) + kSubmit;
}

} // namespace tsr
