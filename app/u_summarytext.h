// The texts of the session summary note, as plain data: the instructions typed into the
// session for Claude (German, as the user reads them in the terminal), the overlay's notes,
// the time stamp Claude is told to use, and how the summary file's bytes become text. No Qt,
// no file access.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tsr {

// The file Claude writes the summary into, in the session's working directory.
constexpr const char* kSummaryFileName = ".summary";

// "2025-03-07 09:05": year-month-day hour:minute with these separators whatever the locale.
std::string SummaryTimeStamp(const std::tm& ALocalTime);

// The instruction that asks Claude for a new summary, with AStamp as the current time.
std::string SummaryCreatePrompt(const std::string& AStamp);
// The instruction that asks Claude to append what happened since the last summary.
std::string SummaryUpdatePrompt(const std::string& AStamp);

// Shown while Claude writes the first summary.
std::string SummaryCreatingText();
// The file's content with the note that an update is on its way.
std::string SummaryWithUpdateNote(const std::string& AContent);

// The summary file's bytes as UTF-8: a byte-order mark (UTF-8, UTF-16 LE or BE) says how
// to read them and is dropped; without one the bytes are taken as UTF-8.
std::string SummaryTextFromBytes(std::string_view ABytes);

// A summary of nothing but blanks and line breaks counts as none.
bool SummaryIsEmpty(std::string_view AText);

} // namespace tsr
