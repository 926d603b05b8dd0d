// Where per-session files that hold secrets (the MCP configuration with its bearer token)
// go: a folder only this user can enter. Files in it are created with mode 0600.
#pragma once

#include <filesystem>

namespace tsr {

// $XDG_RUNTIME_DIR when set and a folder of this user's that nobody else may enter; else "<system temp>/tessarine-<uid>", created
// with mode 0700. Raises std::runtime_error when that folder exists but belongs to somebody
// else or others may enter it (someone could read or swap the files).
std::filesystem::path SessionTempFolder();

} // namespace tsr
