// The program's own folder and its logs: the exception log with a crash report per entry,
// and one line-per-step log for each kind of device. Writers open, append and close per
// entry and never raise: a log that cannot be written loses that entry, nothing more.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// $APPDATA/tessarine, else $XDG_CONFIG_HOME/tessarine, else ~/.config/tessarine. Created
// (with parents) when missing; a folder that cannot be created is still returned.
std::filesystem::path AppDataFolder();

// Appends one entry to exceptions.log: the header line, the crash report, an empty line.
// The report's stack is the throw's for the program's own exceptions (TThrowStack), else the
// caller's.
void LogException(const std::exception& AException, std::string_view AContext);
// The same for whatever is in flight (also for objects that are not std::exception).
void LogException(std::exception_ptr AException, std::string_view AContext);
// The entry for something that is not an exception at all (a fatal signal, terminate).
void LogCrash(std::string_view AClass, std::string_view AMessage, std::string_view AContext);

// "=== yyyy-mm-dd hh:nn:ss.zzz | Class: message[ | Kontext: context]" (no line break).
std::string ExceptionHeaderLine(std::string_view ATimestamp, std::string_view AClass,
                                std::string_view AMessage, std::string_view AContext);
// The crash report: class, message and the stack at the point of the call.
std::string CrashReportText(std::string_view AClass, std::string_view AMessage);
// The same with a stack taken earlier (innermost first): where an exception was thrown.
std::string CrashReportText(std::string_view AClass, std::string_view AMessage,
                            const std::vector<void*>& AThrowFrames);
// The readable class name of an exception object (demangled).
std::string ExceptionClassName(const std::exception& AException);

// "hh:nn:ss.zzz  text\r\n" appended to blinkstick.log, streamdeck.log or genkiwave.log.
void BlinkStickLog(std::string_view AText);
void StreamDeckLog(std::string_view AText);
void GenkiWaveLog(std::string_view AText);
std::string DeviceLogLine(std::string_view ATime, std::string_view AText);

// Local time stamps: "yyyy-mm-dd hh:nn:ss.zzz" and "hh:nn:ss.zzz".
std::string LocalTimestamp();
std::string LocalTimeOfDay();

// Appends bytes to a file in one open-append-close; false when that failed.
bool AppendToFile(const std::filesystem::path& APath, std::string_view ABytes);

} // namespace tsr
