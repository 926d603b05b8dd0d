// The environment as the program reads it: a variable's text, and the user's profile folder
// (the one rule every layer needs for finding Claude's files and our own). Reading only.
#pragma once

#include <filesystem>
#include <string>

namespace tsr {

// The variable's value, "" when it is not set.
std::string EnvText(const char* AName);
// USERPROFILE when set, else HOME.
std::filesystem::path UserProfileFolder();

} // namespace tsr
