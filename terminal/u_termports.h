// What the terminal page's controller needs of a session and of a page, and nothing more:
// the real ones wrap the pty session and the web view, tests put scripted ones in their place.
// No Qt, no threads: calls come and go on the UI thread.
#pragma once

#include "u_error.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tsr {

// What starting a session raises when the program to run is nowhere to be found, so the tab
// can explain where it looked instead of only quoting the system's error.
class TProgramNotFound : public TSystemError {
public:
    explicit TProgramNotFound(const std::string& AProgram)
        : TSystemError(ENOENT, std::generic_category(), "Cannot start \"" + AProgram + "\""), FProgram(AProgram) {}
    const std::string& Program() const { return FProgram; }

private:
    std::string FProgram;
};

// The exit code a session reports when its keeper ended without telling how the program
// ended (it was killed); everything the session had started was ended with it. No program's
// own: those are 0 to 255, or 128 plus a signal's number.
constexpr uint32_t kSessionLostExitCode = 0xFFFFFFFFu;

// The program running in the tab: bytes in, size changes; its output and end come back to
// the controller through whoever started it.
class ITerminalSession {
public:
    virtual ~ITerminalSession() = default;
    virtual void WriteBytes(std::string_view ABytes) = 0;
    virtual void Resize(uint16_t ACols, uint16_t ARows) = 0;
    // Stop (true) or resume (false) reading the program's output while the page is behind;
    // input still reaches the program meanwhile.
    virtual void SetReadPaused(bool APaused) = 0;
    virtual bool Running() const = 0;
    virtual int ProcessId() const = 0;
};

// The terminal page as the controller drives it: fire-and-forget scripts, output for its
// terminal, and the keyboard.
class ITerminalPage {
public:
    virtual ~ITerminalPage() = default;
    virtual void RunScript(const std::string& AScript) = 0;
    // UTF-8 text for the terminal and the number of session bytes it stands for (what the page
    // acknowledges once parsed). In order with other writes, not with scripts.
    virtual void Write(const std::string& AText, size_t ABytes) = 0;
    virtual void Focus() = 0;
};

} // namespace tsr
