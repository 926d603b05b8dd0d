/*
 * Builds the scripts the host runs in the terminal page, turns session output bytes into UTF-8
 * text, writes the red status lines, and decodes the page's JSON bridge messages and the
 * remembered cell measurements. Every script goes through Guarded, so a page that has not defined
 * a function yet ignores the call instead of raising, and string arguments pass through Quoted as
 * JSON literals. OutputText keeps no state of its own: an incomplete character waits in the
 * caller's ACarry, so one stream must use the same carry string on every call. Bridge decoding
 * funnels through IntMember and StringMember, which throw TBridgeError for wrong types, while
 * non-objects and unknown kinds come back Ignored. Cell geometry from a message or a file must
 * pass Plausible before it is returned.
 */
#include "u_termscripts.h"

#include "u_base64.h"
#include "u_json.h"
#include "u_termports.h"
#include "u_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tsr {

namespace {
// The fallback for a ready message without cols or rows; a size message falls back to 0 instead.
constexpr int kReadyDefaultCols = 120;
constexpr int kReadyDefaultRows = 30;

// Guarded("__focus", "") gives "window.__focus && window.__focus();", which evaluates to undefined
// rather than throwing while the page lacks the function.
std::string Guarded(const char* AFunction, const std::string& AArgs) {
    return std::string("window.") + AFunction + " && window." + AFunction + "(" + AArgs + ");";
}
// A JavaScript string literal: a quote, backslash or line break in a file name stays text
// instead of ending the string and running as script in the terminal page.
std::string Quoted(const std::string& AText) { return JsonText(TJson(AText)); }
} // namespace

namespace {

// Length of the UTF-8 sequence at AFrom when it is valid and complete; 0 when it is not
// valid; -1 when it is a valid start that the text ends in.
int Utf8SequenceAt(std::string_view AText, size_t AFrom) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(AText[i]); };
    const unsigned char lead = b(AFrom);
    int len = 0;
    // The allowed range of the second byte only; later continuation bytes always take 0x80 to
    // 0xBF. Narrowing it for E0 and F0 rejects overlong forms, for ED the surrogates, and for F4
    // anything above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only encode overlong ASCII, so two-byte leads start at C2; F5 and up, and
    // stray continuation bytes, reach the final else and give 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    for (int k = 1; k < len; ++k) {
        // The end is checked before each byte is judged, so -1 means every byte present was valid:
        // E2 82 at the end gives -1, while E2 41 gives 0.
        if (AFrom + k >= AText.size())
            return -1;
        const unsigned char c = b(AFrom + k);
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
            return 0;
    }
    return len;
}

} // namespace

// Copies ASCII in runs, then judges one sequence at a time. A bad byte costs exactly one byte,
// replaced by U+FFFD, and scanning resumes right after it, so 41 FF 42 gives "A", U+FFFD, "B" and
// the valid text after a bad byte is never lost.
std::string OutputText(std::string_view ABytes, std::string& ACarry) {
    std::string joined;
    if (!ACarry.empty()) {
        // ABytes is repointed at this copy, so it must live until the end; the carry is cleared
        // here and refilled only if the new end is incomplete again.
        joined = ACarry + std::string(ABytes);
        ABytes = joined;
        ACarry.clear();
    }
    std::string r;
    r.reserve(ABytes.size());
    for (size_t i = 0; i < ABytes.size();) {
        // Plain text goes over in runs; only bytes above ASCII need a look.
        size_t run = i;
        while (run < ABytes.size() && static_cast<unsigned char>(ABytes[run]) < 0x80)
            ++run;
        r.append(ABytes.substr(i, run - i));
        i = run;
        if (i == ABytes.size())
            break;
        const int len = Utf8SequenceAt(ABytes, i);
        // Utf8SequenceAt gives -1 only when it reaches the end, so this is always the tail: at
        // most three bytes, written once a later call completes them.
        if (len < 0) {
            ACarry.assign(ABytes.substr(i));
            break;
        }
        if (len == 0) {
            r.append("\xEF\xBF\xBD");
            ++i;
        } else {
            r.append(ABytes.substr(i, size_t(len)));
            i += size_t(len);
        }
    }
    return r;
}

std::string FocusScript() { return Guarded("__focus", ""); }
std::string RefitScript() { return Guarded("__refit", ""); }
std::string SpaceHoldScript(bool ADown) { return Guarded("__spaceHold", ADown ? "1" : "0"); }
std::string PasteScript(const std::string& ABase64) { return Guarded("__paste", Quoted(ABase64)); }
std::string TypedScript(const std::string& AText) { return Guarded("__typed", Quoted(AText)); }
std::string KeySyncScript() { return Guarded("__keys", ""); }

// Only space and apostrophe change: "/a b/it's.mp4" becomes "/a%20b/it%27s.mp4".
std::string EscapeMediaAddress(const std::string& AAddress) {
    std::string r;
    r.reserve(AAddress.size());
    for (char c : AAddress) {
        if (c == ' ')
            r += "%20";
        else if (c == '\'')
            r += "%27";
        else
            r += c;
    }
    return r;
}

// The offset and token go in as decimal integers, so only the address needs quoting;
// ParseBridgeMessage reads a token of the same type from "tok" in videoend and videoerror
// messages.
std::string SetBgVideoScript(const std::string& AEscapedAddress, long long AOffsetSec, int AToken) {
    return Guarded("__setBgVideo", Quoted(AEscapedAddress) + ", " + std::to_string(AOffsetSec) +
                                       ", " + std::to_string(AToken));
}
// Clearing reuses __setBgVideo with an empty address and token -1, the same value a video message
// without "tok" decodes to.
std::string ClearBgVideoScript() { return Guarded("__setBgVideo", "\"\", 0, -1"); }
std::string SetVolumeScript(int AVolume) { return Guarded("__setVolume", std::to_string(AVolume)); }

std::string SetPlayingScript(bool APlaying, double ASeconds) {
    if (!APlaying)
        return Guarded("__setPlaying", "0, 0");
    // Formatted by hand: a locale with a decimal comma must not turn it into two arguments.
    const long long millis = std::llround(std::max(0.0, ASeconds) * 1000.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "1, %lld.%03lld", millis / 1000, millis % 1000);
    return Guarded("__setPlaying", buf);
}

std::string SetWmActiveScript(bool AActive) { return Guarded("__setWmActive", AActive ? "1" : "0"); }
std::string ClearWatermarkScript() { return Guarded("__clearWatermark", ""); }
std::string SetWatermarkLottieScript(const std::string& ABase64) {
    return Guarded("__setWatermarkLottie", Quoted(ABase64));
}
std::string SetWatermarkImageScript(const std::string& AEscapedAddress) {
    return Guarded("__setWatermarkImage", Quoted(AEscapedAddress));
}

// An epoch at or before the clock's own epoch counts as unset. The position is rounded, not
// truncated, so 2.6 seconds after the epoch gives 3.
long long VideoOffsetSeconds(TWallTime AEpoch, TWallTime ANow) {
    if (AEpoch.time_since_epoch().count() <= 0)
        return 0;
    return std::max(0LL, std::llround(VideoPositionSeconds(AEpoch, ANow)));
}

double VideoPositionSeconds(TWallTime AEpoch, TWallTime ANow) {
    if (AEpoch.time_since_epoch().count() <= 0)
        return 0.0;
    // A clock that reads earlier than the epoch gives 0 instead of a negative position.
    return std::max(0.0, std::chrono::duration<double>(ANow - AEpoch).count());
}

int ClampVolume(int AVolume) { return std::clamp(AVolume, 0, 100); }

// Only the last five characters are compared, so "clip.JSON" counts, and so does a path that is
// just ".json".
bool IsLottieWatermark(const std::string& APath) {
    return APath.size() >= 5 &&
           SameIgnoringCase(std::string_view(APath).substr(APath.size() - 5), ".json");
}

std::string StartFailedLine(const std::string& AMessage) {
    return "\033[31mFailed to start Claude session: " + AMessage + "\033[0m\r\n";
}

namespace {

// Each line ends with a reset and CR LF, so the red stops here and the next line starts at column
// 0.
std::string RedLine(const std::string& AText) { return "\033[31m" + AText + "\033[0m\r\n"; }

// A value from the environment, shown but never obeyed by the terminal.
std::string Shown(const std::string& AText) {
    // Replaces C0 controls and DEL byte by byte, so an ESC in an environment value cannot start an
    // escape sequence; bytes from 0x80 up are left as they are.
    std::string r = AText;
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return r;
}

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

} // namespace

std::string ProgramMissingLines(const std::string& AProgram, const TClaudeSearch& ASearch) {
    // An empty PATH is reported as the fallback list, marked as not set.
    const std::string path = ASearch.Path.empty() ? std::string(kDefaultSearchPath) + " (PATH is not set)"
                                                   : Shown(ASearch.Path);
    // A command containing '/' is a path that is not looked up on PATH, so the message says it is
    // not there instead of naming a search path.
    const bool named = AProgram.find('/') != std::string::npos;
    const std::string where = named ? "it is not there" : "it is not on the PATH " + path;
    std::string r;
    // With TSR_COMMAND set, only that command's program is missing, so three lines end the message
    // without install advice.
    if (!ASearch.TsrCommand.empty()) {
        r += RedLine("TSR_COMMAND is set to \"" + Shown(ASearch.TsrCommand) + "\": Tessarine runs it instead of Claude Code,");
        r += RedLine("but its program \"" + Shown(AProgram) + "\" was not found (" + where + ").");
        r += RedLine("Install that program, or unset TSR_COMMAND and start Tessarine again.");
        return r;
    }
    r += RedLine("Claude Code was not found. Tessarine looked for it:");
    r += RedLine("  - TSR_COMMAND: not set");
    r += RedLine("  - " + Shown(ASearch.UserProgram) + ": not there");
    r += RedLine("  - \"" + Shown(AProgram) + "\" on the PATH: " + (named ? std::string("not searched") : path));
    r += RedLine("Install Claude Code (it needs Node.js 18 or newer):");
    r += RedLine("    npm install -g @anthropic-ai/claude-code");
    // Keeps the folder part with its trailing slash; with no slash rfind gives npos, npos + 1
    // wraps to 0 and the folder is empty.
    r += RedLine("or put the claude program into " + Shown(ASearch.UserProgram.substr(0, ASearch.UserProgram.rfind('/') + 1)) +
                 " or a folder on the PATH.");
    return r;
}

std::string RetryHintLine() { return RedLine("Press Enter to try again."); }

// A key record is judged by its fourth field alone: three semicolons are skipped to reach the
// key-down flag, so "\033[13;28;13;1;0;1_" counts and the same with ";0;" in that place does not.
// Any other input counts when it holds a carriage return anywhere.
bool IsEnterInput(std::string_view AInput) {
    // vk 13 (Return), key down: "ESC [ 13 ; scan ; char ; 1 ; ..."
    if (AInput.rfind("\033[13;", 0) == 0) {
        size_t at = 0;
        for (int field = 0; field < 3; ++field) {
            at = AInput.find(';', at);
            if (at == std::string_view::npos)
                return false;
            ++at;
        }
        return AInput.substr(at, 2) == "1;";
    }
    return AInput.find('\r') != std::string_view::npos;
}

// Only kSessionLostExitCode has its own wording; any other value, even above 255, is printed as a
// number.
std::string SessionEndedLine(uint32_t AExitCode) {
    if (AExitCode == kSessionLostExitCode)
        return "\r\n\033[31m[Claude session ended - its keeper process ended unexpectedly, and "
               "everything the session had started was ended]\033[0m\r\n";
    return "\r\n\033[31m[Claude session ended - exit code " + std::to_string(AExitCode) +
           "]\033[0m\r\n";
}

std::string NormaliseBrowserUrl(const std::string& AText) {
    const std::string t(TrimBlanks(AText));
    if (t.empty())
        return t;
    if (t.find("://") != std::string::npos || t.rfind("about:", 0) == 0)
        return t;
    return "http://" + t;
}

std::string UnwrapJsonString(const std::string& AText) {
    // Parsing without exceptions returns malformed text unchanged: "\"a\"" gives a, while 42 stays
    // "42".
    const nlohmann::json j = nlohmann::json::parse(AText, nullptr, false);
    if (!j.is_discarded() && j.is_string())
        return j.get<std::string>();
    return AText;
}

std::string McpConfigFileName(int APort) { return "tsr-mcp-" + std::to_string(APort) + ".json"; }

// Built as JSON so the library escapes the token; the text starts with the UTF-8 byte-order mark.
std::string McpConfigFileText(int APort, const std::string& AToken) {
    TJson server;
    server["type"] = "http";
    server["url"] = "http://127.0.0.1:" + std::to_string(APort) + "/mcp";
    server["headers"] = TJson{{"Authorization", "Bearer " + AToken}};
    TJson root;
    root["mcpServers"] = TJson{{"session-browser", server}};
    return "\xEF\xBB\xBF" + JsonText(root);
}

// Returns at once when window.__tsrConsole exists, so a second run wraps console only once. Each
// wrapper records first, swallows its own errors, then calls the original; splice keeps the newest
// entries. %LIMIT% is not valid script until replaced by a number.
const char* const kConsoleCaptureScript = R"JS(
(function () {
  if (window.__tsrConsole) return;
  var log = window.__tsrConsole = [];
  var limit = %LIMIT%;
  function text(args) {
    return Array.prototype.map.call(args, function (a) {
      if (typeof a === "string") return a;
      if (a instanceof Error) return a.stack || String(a);
      try { return JSON.stringify(a); } catch (e) { return String(a); }
    }).join(" ");
  }
  function push(level, t) {
    log.push({ level: level, text: t, time: new Date().toISOString() });
    if (log.length > limit) log.splice(0, log.length - limit);
  }
  ["log", "info", "warn", "error", "debug"].forEach(function (level) {
    var orig = console[level];
    console[level] = function () {
      try { push(level, text(arguments)); } catch (e) {}
      return orig && orig.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (ev) {
    push("error", ev.message ? ev.message + (ev.filename ? " (" + ev.filename + ":" + ev.lineno + ")" : "")
                             : "Script error");
  });
  window.addEventListener("unhandledrejection", function (ev) {
    var r = ev.reason;
    push("error", "Unhandled promise rejection: " + (r && r.message ? r.message : String(r)));
  });
})();
)JS";

namespace {

using TJsonIn = nlohmann::json;

// An integer member: missing or null gives ADefault; a number is taken as an integer;
// anything else is a broken message.
int IntMember(const TJsonIn& AObj, const char* AName, int ADefault) {
    // Integers are clamped to the 32-bit range instead of wrapping, and other numbers are
    // truncated toward zero: 3.9 gives 3, -2.5 gives -2, 1e12 gives 2147483647.
    const TJsonIn* it = JsonMember(AObj, AName);
    if (!it)
        return ADefault;
    if (it->is_number_integer())
        return static_cast<int>(std::clamp<long long>(it->get<long long>(), INT32_MIN, INT32_MAX));
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d))
            throw TBridgeError(std::string("Member \"") + AName + "\" is not a finite number.");
        return static_cast<int>(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
    }
    throw TBridgeError(std::string("Member \"") + AName + "\" is not a number.");
}

std::string StringMember(const TJsonIn& AObj, const char* AName, const std::string& ADefault) {
    const TJsonIn* it = JsonMember(AObj, AName);
    if (!it)
        return ADefault;
    if (!it->is_string())
        throw TBridgeError(std::string("Member \"") + AName + "\" is not a string.");
    return it->get<std::string>();
}

// The page's cell measurements in a ready message or a remembered file.
std::optional<TCellGeometry> CellsOf(const TJsonIn& AObj) {
    // Cell sizes may be any number because Plausible rejects non-finite ones later; the spare
    // values are checked here since casting a non-finite double to int is undefined, and are
    // clamped from -1 so that a negative value still fails Plausible instead of becoming 0.
    const auto number = [&AObj](const char* AName) -> std::optional<double> {
        const TJsonIn* it = JsonMember(AObj, AName);
        if (!it || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto cw = number("cw"), ch = number("ch"), sw = number("sw"), sh = number("sh");
    if (!cw || !ch || !sw || !sh || !std::isfinite(*sw) || !std::isfinite(*sh))
        return std::nullopt;
    TCellGeometry g;
    g.CellWidth = *cw;
    g.CellHeight = *ch;
    g.SpareWidth = static_cast<int>(std::clamp(std::round(*sw), -1.0, 1e6));
    g.SpareHeight = static_cast<int>(std::clamp(std::round(*sh), -1.0, 1e6));
    if (!g.Plausible())
        return std::nullopt;
    return g;
}

} // namespace

bool TCellGeometry::Plausible() const {
    // Bounds are inclusive: a 2-pixel cell and 400 spare pixels pass, 1.9 or 401 do not.
    const auto cell = [](double v) { return std::isfinite(v) && v >= 2 && v <= 200; };
    return cell(CellWidth) && cell(CellHeight) && SpareWidth >= 0 && SpareWidth <= 400 && SpareHeight >= 0 &&
           SpareHeight <= 400;
}

TCellCount FitCells(const TCellGeometry& AGeometry, int AWidth, int AHeight) {
    TCellCount c;
    // Spare pixels beyond the view leave no room, and the minimums still give 2 by 1. Width 1000,
    // spare 17 and cell 8.4 give floor(983 / 8.4) = 117 columns.
    c.Cols = std::max(2, static_cast<int>(std::floor(std::max(0, AWidth - AGeometry.SpareWidth) / AGeometry.CellWidth)));
    c.Rows = std::max(1, static_cast<int>(std::floor(std::max(0, AHeight - AGeometry.SpareHeight) / AGeometry.CellHeight)));
    return c;
}

std::string FormatCellGeometry(const TCellGeometry& AGeometry) {
    TJson j = TJson::object();
    j["cw"] = AGeometry.CellWidth;
    j["ch"] = AGeometry.CellHeight;
    j["sw"] = AGeometry.SpareWidth;
    j["sh"] = AGeometry.SpareHeight;
    // The trailing newline suits a file; ParseCellGeometry accepts it because JSON allows
    // whitespace.
    return JsonText(j) + "\n";
}

// Goes through CellsOf, so a file meets the same checks as a ready message.
std::optional<TCellGeometry> ParseCellGeometry(std::string_view AText) {
    const TJsonIn j = TJsonIn::parse(AText, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return CellsOf(j);
}

TBridgeMessage ParseBridgeMessage(const std::string& AText) {
    TBridgeMessage m;
    // Text that is not a JSON object returns Ignored without raising; a "t" that is not a string
    // throws, since StringMember checks it before the kind is known.
    const TJsonIn j = TJsonIn::parse(AText, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return m;
    const std::string t = StringMember(j, "t", "");
    if (t == "ready") {
        m.Kind = TBridgeKind::Ready;
        m.Cols = IntMember(j, "cols", kReadyDefaultCols);
        m.Rows = IntMember(j, "rows", kReadyDefaultRows);
        m.Cells = CellsOf(j);
    } else if (t == "in") {
        m.Kind = TBridgeKind::In;
        const std::string d = StringMember(j, "d", "");
        // A missing or empty "d" leaves Bytes empty without decoding; any other text must be valid
        // Base64.
        if (!d.empty()) {
            auto bytes = Base64Decode(d);
            if (!bytes)
                throw TBridgeError("Member \"d\" is not Base64.");
            m.Bytes = std::move(*bytes);
        }
    } else if (t == "size") {
        m.Kind = TBridgeKind::Size;
        m.Cols = IntMember(j, "cols", 0);
        m.Rows = IntMember(j, "rows", 0);
    } else if (t == "state") {
        m.Kind = TBridgeKind::State;
        m.State = StringMember(j, "s", "idle");
    } else if (t == "paste") {
        m.Kind = TBridgeKind::Paste;
    } else if (t == "tab") {
        m.Kind = TBridgeKind::Tab;
        m.TabNumber = IntMember(j, "n", 0);
        // Only exactly 1 means rename: 2 reads as false, and so does 0.5, which truncates to 0.
        m.Rename = IntMember(j, "rename", 0) == 1;
    } else if (t == "toggleview") {
        m.Kind = TBridgeKind::ToggleView;
    } else if (t == "videoend") {
        m.Kind = TBridgeKind::VideoEnd;
        m.Token = IntMember(j, "tok", -1);
    } else if (t == "videoerror") {
        m.Kind = TBridgeKind::VideoError;
        m.Token = IntMember(j, "tok", -1);
    } else if (t == "ack") {
        m.Kind = TBridgeKind::Ack;
        // Negative counts are raised to 0, as the fields promise.
        m.Acked = std::max(0, IntMember(j, "n", 0));
    } else if (t == "keys") {
        m.Kind = TBridgeKind::Keys;
        m.Keys = std::max(0, IntMember(j, "k", 0));
        m.KeySync = IntMember(j, "sync", 0) == 1;
    }
    return m;
}

} // namespace tsr
