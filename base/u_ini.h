// INI text as the program's settings use it: read and edited in place, so comments, order
// and keys the program does not own survive every save. No file access here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tsr {

// An INI text edited in place. Section and key names compare without regard to case; a
// byte-order mark is kept; a value in double quotes is read without them.
class TIniDocument {
public:
    TIniDocument() = default;
    explicit TIniDocument(const std::string& AText);
    std::optional<std::string> Get(const std::string& ASection, const std::string& AKey) const;
    void Set(const std::string& ASection, const std::string& AKey, const std::string& AValue);
    std::string Text() const;

private:
    std::vector<std::string> FLines;
    bool FBom = false;
};

} // namespace tsr
