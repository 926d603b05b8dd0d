// Fuzz target: the INI reader and editor over any text a settings file may hold. Besides the
// sanitizers it stops when the text written back does not read the same, or when a value set
// is not the value read (in the document and in its text read anew).
#include "u_ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool ACondition) {
    if (!ACondition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    tsr::TIniDocument doc(text);
    const std::string written = doc.Text();
    // Writing is a fixed point: what was written once is written again unchanged.
    Require(tsr::TIniDocument(written).Text() == written);

    // A value the program would store (letters and digits of the input, so no line breaks or
    // quotes), under a section and key the input may well contain already.
    std::string value;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            value += c;
    const char* sections[] = {"UI", "Usage", "Session"};
    const char* keys[] = {"BackColor", "Plan", "LastWorkDir"};
    const std::size_t pick = ASize == 0 ? 0 : AData[0] % 3;
    const std::string before = doc.Get(sections[pick], "Other").value_or("\n");
    doc.Set(sections[pick], keys[pick], value);
    Require(doc.Get(sections[pick], keys[pick]) == value);
    Require(doc.Get(sections[pick], "Other").value_or("\n") == before);
    const tsr::TIniDocument reread(doc.Text());
    Require(reread.Get(sections[pick], keys[pick]) == value);
    return 0;
}
