/*
 * Builds and recognises the names of the temporaries that atomic writes put beside their target,
 * and reads whole files. A temporary's name is a dot, the target's file name, the infix and eight
 * lower-case hex digits taken from a fresh GUID token, and IsAtomicWriteTempName accepts exactly
 * that shape, so a clean-up can match what any writer left behind. Failures raise TFileError with
 * a generic errno code.
 */
#include "u_filewrite.h"

#include "u_error.h"
#include "u_random.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tsr {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempUniqueLength = 8;

bool IsLowerHex(char AChar) {
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'f');
}

[[noreturn]] void Fail(const char* AWhat, const fs::path& APath, int AErr) {
    throw TFileError(AWhat, APath, std::error_code(AErr, std::generic_category()));
}
} // namespace

std::string AtomicWriteTempName(std::string_view ATargetName, std::string_view AUnique) {
    std::string name = ".";
    name += ATargetName;
    name += kTempInfix;
    name += AUnique;
    return name;
}

bool IsAtomicWriteTempName(std::string_view AName, std::string_view ATargetName) {
    // The prefix is the name with an empty unique part: for target "a.json" it is ".a.json.tmp-"
    // (12 characters), so a match has exactly 20 characters and ends in eight hex digits.
    const std::string prefix = AtomicWriteTempName(ATargetName, "");
    if (ATargetName.empty() || AName.size() != prefix.size() + kTempUniqueLength ||
        AName.substr(0, prefix.size()) != prefix)
        return false;
    for (const char c : AName.substr(prefix.size()))
        if (!IsLowerHex(c))
            return false;
    return true;
}

fs::path NewAtomicWriteTemp(const fs::path& ATarget) {
    return ATarget.parent_path() /
           AtomicWriteTempName(ATarget.filename().string(), GuidTokenHex().substr(0, kTempUniqueLength));
}

std::string ReadFileBytes(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        Fail("cannot open file", APath, errno ? errno : ENOENT);
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        Fail("cannot read file", APath, EIO);
    return s.str();
}

} // namespace tsr
