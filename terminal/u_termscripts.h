// What the terminal panel says to its page and what the page says back, as plain data: the
// scripts the host runs (one guarded function call each), its output as text, the red
// status lines, and the decoding of the page's bridge messages. No browser, no widgets.
#pragma once

#include "u_error.h"
#include "u_launch.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tsr {

// ---- host to page ----------------------------------------------------------------------
// Output for the page's terminal as UTF-8 text: what is not UTF-8 shows as U+FFFD, as a
// terminal shows it. A character cut off at the end waits in ACarry for the rest, which the
// next call brings.
std::string OutputText(std::string_view ABytes, std::string& ACarry);
std::string FocusScript();
std::string RefitScript();
std::string SpaceHoldScript(bool ADown);
// Pastes the (Base64 UTF-8) text through the page's terminal, as a paste from the keyboard.
std::string PasteScript(const std::string& ABase64);
// Text the host typed into the session itself: the page does what typing it would do
// (scroll to the bottom, clear the selection, restart the cursor's blink) and sends nothing.
std::string TypedScript(const std::string& AText);
// Asks the page how many key presses and pastes it has finished, once it has nothing open.
std::string KeySyncScript();
// A file address for the video and image watermark: spaces become "%20", apostrophes "%27",
// nothing else is touched.
std::string EscapeMediaAddress(const std::string& AAddress);
std::string SetBgVideoScript(const std::string& AEscapedAddress, long long AOffsetSec, int AToken);
std::string ClearBgVideoScript();
std::string SetVolumeScript(int AVolume);
// Resume at the shared position (seconds, three decimals, a point whatever the locale).
std::string SetPlayingScript(bool APlaying, double ASeconds);
std::string SetWmActiveScript(bool AActive);
std::string ClearWatermarkScript();
std::string SetWatermarkLottieScript(const std::string& ABase64);
std::string SetWatermarkImageScript(const std::string& AEscapedAddress);

// Whole seconds from the playlist's epoch to ANow (0 without an epoch), and the same as a
// fraction for resuming; never negative.
using TWallTime = std::chrono::system_clock::time_point;
long long VideoOffsetSeconds(TWallTime AEpoch, TWallTime ANow);
double VideoPositionSeconds(TWallTime AEpoch, TWallTime ANow);

// Volumes are percentages.
int ClampVolume(int AVolume);

// True for a watermark file that holds a Lottie animation (".json" in any letter case).
bool IsLottieWatermark(const std::string& APath);

// ---- status lines written into the terminal --------------------------------------------
std::string StartFailedLine(const std::string& AMessage);
std::string SessionEndedLine(uint32_t AExitCode);
// After StartFailedLine when the program was nowhere (AProgram as the command named it):
// where Tessarine looked (TSR_COMMAND, the user-level program, the PATH) and how to install
// Claude Code, or, with TSR_COMMAND set, that its program is what is missing. Red lines;
// control characters of the looked-at values show as '?'.
std::string ProgramMissingLines(const std::string& AProgram, const TClaudeSearch& ASearch);
// The last line after a failed start: Enter tries again.
std::string RetryHintLine();
// The keys the page sends for Enter: a carriage return, or the console host's key record of
// Enter going down.
bool IsEnterInput(std::string_view AInput);

// ---- session browser --------------------------------------------------------------------
// Trimmed; "" stays ""; kept when it contains "://" or starts with "about:", else "http://"
// in front ("localhost:3000" -> "http://localhost:3000").
std::string NormaliseBrowserUrl(const std::string& AText);
// The value of a JSON string; any other text (also text that is not JSON) unchanged.
std::string UnwrapJsonString(const std::string& AText);
// The per-session MCP configuration: UTF-8 with a byte-order mark, compact, escaped.
std::string McpConfigFileText(int APort, const std::string& AToken);
// "tsr-mcp-<port>.json".
std::string McpConfigFileName(int APort);
// Records console output and uncaught errors of every page into window.__tsrConsole as
// {level, text, time}, so the console tool has something to return. Injected at document
// start; keeps the newest entries only.
extern const char* const kConsoleCaptureScript;
constexpr int kConsoleCaptureLimit = 1000;

// ---- the page's character cells --------------------------------------------------------
// How the page's terminal divides its view into character cells, as it measured them: the
// cell in CSS pixels (the view's own pixels) and the pixels of the view that hold no cells
// (padding, scrollbar). Known once, it tells the size of any view before its page loads.
struct TCellGeometry {
    double CellWidth = 0;
    double CellHeight = 0;
    int SpareWidth = 0;
    int SpareHeight = 0;
    // Cells of a plausible size (2 to 200 pixels) and spare room of 0 to 400 pixels.
    bool Plausible() const;
    bool operator==(const TCellGeometry&) const = default;
};
struct TCellCount {
    int Cols = 0;
    int Rows = 0;
};
// The columns and rows the page fits into a view of AWidth x AHeight pixels: as many whole
// cells as the room without the spare pixels holds, at least 2 columns and 1 row.
TCellCount FitCells(const TCellGeometry& AGeometry, int AWidth, int AHeight);
// The geometry as a small JSON text for a file, and back; nullopt for anything that is not
// such a text or not plausible.
std::string FormatCellGeometry(const TCellGeometry& AGeometry);
std::optional<TCellGeometry> ParseCellGeometry(std::string_view AText);

// ---- page to host ----------------------------------------------------------------------
enum class TBridgeKind { Ignored, Ready, In, Size, State, Paste, Tab, ToggleView, VideoEnd, VideoError, Ack, Keys };

struct TBridgeMessage {
    TBridgeKind Kind = TBridgeKind::Ignored;
    int Cols = 0;           // ready (default 120), size (0 when missing)
    int Rows = 0;           // ready (default 30), size (0 when missing)
    std::string Bytes;      // in: the decoded bytes
    std::string State;      // state: "idle" when missing
    int TabNumber = 0;      // tab
    bool Rename = false;    // tab
    int Token = -1;         // videoend, videoerror
    int Acked = 0;          // ack: bytes the page's terminal has parsed since its last ack (>= 0)
    long long Keys = 0;     // keys: the key presses and pastes the page has taken in and finished (>= 0)
    bool KeySync = false;   // keys: the answer to KeySyncScript, sent while nothing was unfinished
    // ready: the cells the page measured, when it sent them ("cw", "ch", "sw", "sh") and they
    // are plausible
    std::optional<TCellGeometry> Cells;
};

// A member of the wrong type (or "in" data that is not Base64): the message is broken, not
// just unknown. The host logs it and carries on.
struct TBridgeError : TError {
    using TError::TError;
};

// Text that is not a JSON object, a missing or unknown "t": Ignored. JSON null counts as a
// missing member; numbers are taken as integers.
TBridgeMessage ParseBridgeMessage(const std::string& AText);

} // namespace tsr
