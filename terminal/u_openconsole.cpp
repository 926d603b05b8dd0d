/*
 * Pure helpers for the Windows private console host: finding its file in the application data
 * folder, building the headless command line around a session command, encoding a resize message,
 * and raising sizes to a minimum. The caller clamps with ClampConsoleSize before using sizes in
 * the command line or the resize message.
 */
#include "u_openconsole.h"

#include <algorithm>
#include <cstdio>

namespace tsr {

const char* const kOpenConsoleFileName = "OpenConsole.exe";

namespace {
constexpr uint16_t kMinCols = 20;
constexpr uint16_t kMinRows = 5;
constexpr uint16_t kResizeMessageCode = 8;
} // namespace

std::string OpenConsolePathIn(const std::filesystem::path& AAppDataFolder,
                              const std::function<bool(const std::filesystem::path&)>& AExists) {
    const std::filesystem::path p = AAppDataFolder / kOpenConsoleFileName;
    // "" stands for not found, whatever the reason.
    return AExists(p) ? p.string() : std::string();
}

std::string OpenConsoleHostCommandLine(const std::string& AHostPath, uint16_t ACols,
                                       uint16_t ARows, uint64_t ASignalHandle,
                                       const std::string& ACommandLine) {
    char hex[24];
    // Uppercase hex without leading zeros, with 0x prepended below: 420 becomes 0x1A4. The buffer
    // fits 16 digits and the terminator.
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(ASignalHandle));
    // Everything after "--" is the session command as given, its quoting untouched.
    return "\"" + AHostPath + "\" --headless" + " --width " + std::to_string(ACols) +
           " --height " + std::to_string(ARows) + " --signal 0x" + hex + " -- " + ACommandLine;
}

std::array<uint8_t, 6> OpenConsoleResizeMessage(uint16_t ACols, uint16_t ARows) {
    const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
    const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    // Low byte first for each value: 120 columns and 30 rows give 08 00 78 00 1E 00.
    return {lo(kResizeMessageCode), hi(kResizeMessageCode), lo(ACols), hi(ACols), lo(ARows), hi(ARows)};
}

TConsoleSize ClampConsoleSize(uint16_t ACols, uint16_t ARows) {
    // Each dimension is raised separately: 10x3 becomes 20x5, while larger values pass unchanged.
    return {std::max(ACols, kMinCols), std::max(ARows, kMinRows)};
}

} // namespace tsr
