/*
 * Keeps an INI text as its lines and serves every lookup and edit by scanning them from the top. A
 * section header switches the scan into or out of the wanted section, compared in lower case, and
 * inside it the first line that has an equals sign and is not a comment matches. Set rewrites that
 * line in place or inserts a new one, so Text gives every other line back unchanged, but always
 * ends lines with CR LF.
 */
#include "u_ini.h"

#include "u_text.h"

#include <sstream>

namespace tsr {

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

std::string Lower(const std::string& s) { return AsciiLower(s); }
std::string Trim(const std::string& s) { return std::string(TrimBlanks(s)); }

bool IsSection(const std::string& ALine, std::string* AName = nullptr) {
    const std::string t = Trim(ALine);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    if (AName)
        *AName = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool KeyOf(const std::string& ALine, std::string& AKey, std::string& AValue) {
    const std::string t = Trim(ALine);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    AKey = Trim(t.substr(0, eq));
    AValue = t.substr(eq + 1);
    // Values keep inner blanks; the ends are trimmed like the usual INI readers do.
    AValue = Trim(AValue);
    return true;
}

} // namespace

TIniDocument::TIniDocument(const std::string& AText) {
    std::string line;
    // The byte-order mark is cut off before splitting so it never sticks to the first line, and
    // FBom remembers it so Text can write it back.
    std::istringstream in(AText.compare(0, 3, kBom) == 0 ? AText.substr(3) : AText);
    FBom = AText.compare(0, 3, kBom) == 0;
    while (std::getline(in, line)) {
        // getline splits on LF only; dropping the CR makes CR LF and LF texts give the same lines.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        FLines.push_back(line);
    }
}

std::optional<std::string> TIniDocument::Get(const std::string& ASection, const std::string& AKey) const {
    const std::string sec = Lower(ASection), key = Lower(AKey);
    bool in = false;
    for (const std::string& l : FLines) {
        std::string name;
        if (IsSection(l, &name)) {
            in = Lower(name) == sec;
            continue;
        }
        std::string k, v;
        if (in && KeyOf(l, k, v) && Lower(k) == key) {
            // A value quoted at both ends is returned without the quotes; a value that is a single
            // quote character is returned as it is.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

void TIniDocument::Set(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
    const std::string sec = Lower(ASection), key = Lower(AKey);
    const std::string entry = AKey + "=" + AValue;
    bool in = false;
    size_t lastInSection = std::string::npos;
    for (size_t i = 0; i < FLines.size(); ++i) {
        std::string name;
        if (IsSection(FLines[i], &name)) {
            in = Lower(name) == sec;
            if (in)
                lastInSection = i;
            continue;
        }
        std::string k, v;
        if (in) {
            if (KeyOf(FLines[i], k, v) && Lower(k) == key) {
                FLines[i] = entry;
                return;
            }
            // Blank lines do not move the insertion point, so with "[Net]", "Port=1", "", "[Ui]" a
            // new key lands right after "Port=1" and the blank line before the next section stays.
            if (!Trim(FLines[i]).empty())
                lastInSection = i;
        }
    }
    if (lastInSection != std::string::npos) {
        FLines.insert(FLines.begin() + static_cast<long>(lastInSection) + 1, entry);
        return;
    }
    if (!FLines.empty() && !Trim(FLines.back()).empty())
        FLines.push_back("");
    FLines.push_back("[" + ASection + "]");
    FLines.push_back(entry);
}

std::string TIniDocument::Text() const {
    std::string s = FBom ? kBom : "";
    for (const std::string& l : FLines)
        s += l + "\r\n";
    return s;
}

} // namespace tsr
