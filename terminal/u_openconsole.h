// The private console host of the Windows build: where it is looked for, the command line
// that starts it headless around the session's command, and its 6-byte resize message.
// Pure functions, so every platform tests them; only the Windows session starts the host.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tsr {

// The host's file name inside the application data folder.
extern const char* const kOpenConsoleFileName;

// The host's full path inside AAppDataFolder when AExists says it is there, else "".
std::string OpenConsolePathIn(const std::filesystem::path& AAppDataFolder,
                              const std::function<bool(const std::filesystem::path&)>& AExists);
// The host in use on this platform, "" when there is none (always "" on POSIX: there the
// session always runs in a pty).
std::string OpenConsolePath();

// "\"<host>\" --headless --width C --height R --signal 0x<HEX> -- <command line>"
std::string OpenConsoleHostCommandLine(const std::string& AHostPath, uint16_t ACols,
                                       uint16_t ARows, uint64_t ASignalHandle,
                                       const std::string& ACommandLine);

// Message code 8 (resize), columns, rows: three 16-bit little-endian values.
std::array<uint8_t, 6> OpenConsoleResizeMessage(uint16_t ACols, uint16_t ARows);

// Sizes below 20 columns or 5 rows are raised to them, at creation and on every resize.
struct TConsoleSize {
    uint16_t Cols;
    uint16_t Rows;
};
TConsoleSize ClampConsoleSize(uint16_t ACols, uint16_t ARows);

} // namespace tsr
