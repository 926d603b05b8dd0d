// The requests the program answers without a window: the hook and status line relays, the
// usage report, help and version. Both programs answer them: `tessarine`, which links no Qt
// and so starts in a few milliseconds, and the window program it hands everything else to.
#pragma once

#include <optional>

namespace tsr {

// The exit code when the arguments are such a request (it has been answered), else empty.
std::optional<int> RunWithoutWindow(int AArgc, char** AArgv);

// The window program's file name, next to `tessarine` in the build and in the install.
inline constexpr const char* kGuiProgramFileName = "tessarine-gui";

// Starts the window program in place of this process with the same arguments; returns only
// when that failed, with the exit code to end with (the reason written to standard error).
int ExecGuiProgram(char** AArgv);

} // namespace tsr
