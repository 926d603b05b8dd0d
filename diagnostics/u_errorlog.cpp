/*
 * Builds and appends the program's log entries. For the exception log, that is a header line plus
 * a crash report with the demangled class name and up to 64 stack frames. For each device, it is a
 * one-line log entry. Every public writer swallows its own failures, so logging never raises into
 * its caller. Local calendar time and the file append come from the system-specific part.
 */
#include "u_errorlog.h"

#include "u_env.h"
#include "u_error.h"
#include "u_errorlog_os.h"

#include <boost/stacktrace.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace tsr {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "tessarine";
constexpr const char* kExceptionLog = "exceptions.log";
constexpr const char* kBlinkStickLog = "blinkstick.log";
constexpr const char* kStreamDeckLog = "streamdeck.log";
constexpr const char* kGenkiWaveLog = "genkiwave.log";
constexpr const char* kContextSeparator = " | Kontext: ";
// Deep enough for a failure inside a Qt event handler inside the event loop.
constexpr std::size_t kMaxReportFrames = 64;


// APPDATA comes before XDG_CONFIG_HOME, which comes before HOME; a variable whose text is empty is
// passed over. With HOME empty too, the result is the relative path .config/tessarine.
fs::path AppDataPathOnly() {
    const std::string appData = EnvText("APPDATA");
    if (!appData.empty())
        return fs::path(appData) / kFolderName;
    const std::string xdg = EnvText("XDG_CONFIG_HOME");
    if (!xdg.empty())
        return fs::path(xdg) / kFolderName;
    std::string home = EnvText("HOME");
    return fs::path(home) / ".config" / kFolderName;
}

std::string Demangle(const char* AName) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees; on any failure (status
    // not 0), the mangled name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(AName, nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(AName);
}

struct TLocalNow {
    std::tm Tm{};
    int Ms = 0;
};

TLocalNow LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    TLocalNow r;
    r.Tm = LocalCalendarTime(t);
    // These are the milliseconds within the current second: the total since the epoch modulo 1000,
    // so a count ending in 123456 gives 456.
    r.Ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return r;
}

void WriteEntry(const std::string& AHeader, const std::string& AReport) {
    try {
        const fs::path folder = AppDataFolder();
        // An entry is header, CRLF, report, then CRLF CRLF, so consecutive entries are separated
        // by one empty line.
        AppendToFile(folder / kExceptionLog, AHeader + "\r\n" + AReport + "\r\n\r\n");
    } catch (...) {
        // a log entry that cannot be written is lost; the caller must never notice
    }
}

void DeviceLog(const char* AFile, std::string_view AText) {
    try {
        // As in WriteEntry, anything thrown while finding the folder or building the line is
        // dropped; a failed append only returns false.
        AppendToFile(AppDataFolder() / AFile, DeviceLogLine(LocalTimeOfDay(), AText));
    } catch (...) {
    }
}

} // namespace

fs::path AppDataFolder() {
    const fs::path p = AppDataPathOnly();
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be created from raising; the path is
    // returned anyway, and the later append fails quietly.
    fs::create_directories(p, ec);
    return p;
}

std::string LocalTimestamp() {
    const TLocalNow n = LocalNow();
    char buf[96];
    // tm_year counts years since 1900 and tm_mon counts months from 0, hence the added 1900 and 1.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", n.Tm.tm_year + 1900,
                  n.Tm.tm_mon + 1, n.Tm.tm_mday, n.Tm.tm_hour, n.Tm.tm_min, n.Tm.tm_sec, n.Ms);
    return buf;
}

std::string LocalTimeOfDay() {
    const TLocalNow n = LocalNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", n.Tm.tm_hour, n.Tm.tm_min, n.Tm.tm_sec,
                  n.Ms);
    return buf;
}

std::string ExceptionHeaderLine(std::string_view ATimestamp, std::string_view AClass,
                                std::string_view AMessage, std::string_view AContext) {
    std::string s = "=== ";
    s += ATimestamp;
    s += " | ";
    s += AClass;
    s += ": ";
    s += AMessage;
    // With an empty context, the separator is left out and the header ends at the message.
    if (!AContext.empty()) {
        s += kContextSeparator;
        s += AContext;
    }
    return s;
}

namespace {

// Class, message and one line per frame, without the final line break (the entry adds its own).
std::string ReportText(std::string_view AClass, std::string_view AMessage, std::string_view AStackTitle,
                       const std::vector<boost::stacktrace::frame>& AFrames) {
    std::ostringstream r;
    r << "Exception class: " << AClass << "\r\n";
    r << "Message: " << AMessage << "\r\n";
    r << AStackTitle << "\r\n";
    for (size_t i = 0; i < AFrames.size(); ++i) {
        std::string line = boost::stacktrace::to_string(AFrames[i]);
        if (line.empty())
            line = "??";
        r << "  #" << i << ' ' << line << "\r\n";
    }
    std::string text = r.str();
    // Drops the last CRLF; WriteEntry adds the entry's own line breaks.
    if (text.size() >= 2)
        text.resize(text.size() - 2);
    return text;
}

} // namespace

std::string CrashReportText(std::string_view AClass, std::string_view AMessage) {
    // Skip this function itself; the caller's frames are what matters.
    const boost::stacktrace::stacktrace st(1, kMaxReportFrames);
    return ReportText(AClass, AMessage, "Stack trace:", st.as_vector());
}

std::string CrashReportText(std::string_view AClass, std::string_view AMessage,
                            const std::vector<void*>& AThrowFrames) {
    std::vector<boost::stacktrace::frame> frames;
    frames.reserve(AThrowFrames.size());
    // Each saved address is wrapped as a boost frame, so both overloads print through ReportText.
    for (void* address : AThrowFrames)
        frames.emplace_back(address);
    return ReportText(AClass, AMessage, "Stack trace (where it was thrown):", frames);
}

std::string ExceptionClassName(const std::exception& AException) {
    return Demangle(typeid(AException).name());
}

void LogCrash(std::string_view AClass, std::string_view AMessage, std::string_view AContext) {
    try {
        WriteEntry(ExceptionHeaderLine(LocalTimestamp(), AClass, AMessage, AContext),
                   CrashReportText(AClass, AMessage));
    } catch (...) {
    }
}

void LogException(const std::exception& AException, std::string_view AContext) {
    try {
        // Our own exceptions know where they were thrown; by now that stack is unwound, and
        // the caller's stack only shows the edge that caught it.
        const auto* stack = dynamic_cast<const TThrowStack*>(&AException);
        // Falls back to the caller's stack when the exception carries no throw stack: either it is
        // not a TThrowStack, or its frame list is empty.
        if (!stack || stack->ThrowFrames().empty()) {
            LogCrash(ExceptionClassName(AException), AException.what(), AContext);
            return;
        }
        const std::string cls = ExceptionClassName(AException);
        WriteEntry(ExceptionHeaderLine(LocalTimestamp(), cls, AException.what(), AContext),
                   CrashReportText(cls, AException.what(), stack->ThrowFrames()));
    } catch (...) {
    }
}

void LogException(std::exception_ptr AException, std::string_view AContext) {
    // A null pointer logs nothing.
    if (!AException)
        return;
    try {
        // Rethrowing recovers the object's type. A std::exception goes to the overload above;
        // anything else is logged under its demangled type name from the C++ ABI, or "unknown"
        // when no type is available.
        std::rethrow_exception(AException);
    } catch (const std::exception& e) {
        LogException(e, AContext);
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        LogCrash(t ? Demangle(t->name()) : std::string("unknown"), "(not a std::exception)",
                 AContext);
    }
}

// For example, time "12:00:01.005" and text "open" give "12:00:01.005  open\r\n".
std::string DeviceLogLine(std::string_view ATime, std::string_view AText) {
    std::string s(ATime);
    s += "  ";
    s += AText;
    s += "\r\n";
    return s;
}

// Each kind of device has its own file in the program folder, and each line is stamped with the
// local time of day.
void BlinkStickLog(std::string_view AText) { DeviceLog(kBlinkStickLog, AText); }
void StreamDeckLog(std::string_view AText) { DeviceLog(kStreamDeckLog, AText); }
void GenkiWaveLog(std::string_view AText) { DeviceLog(kGenkiWaveLog, AText); }

} // namespace tsr
