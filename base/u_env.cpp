/*
 * Reads environment variables as strings and picks the profile folder, treating an empty
 * USERPROFILE as unset.
 */
#include "u_env.h"

#include <cstdlib>

namespace tsr {

std::string EnvText(const char* AName) {
    const char* v = std::getenv(AName);
    return v ? std::string(v) : std::string();
}

std::filesystem::path UserProfileFolder() {
    const std::string p = EnvText("USERPROFILE");
    return p.empty() ? std::filesystem::path(EnvText("HOME")) : std::filesystem::path(p);
}

} // namespace tsr
