// File writes that cannot leave half a file behind: the bytes go to a temporary file beside
// the target, are flushed to disk and renamed over it. Appending is left to the log writers.
#pragma once

#include <filesystem>
#include <string_view>

namespace tsr {

// Writes ABytes to APath atomically; raises std::filesystem::filesystem_error on failure,
// leaving the old file as it was. The new file gets AMode (e.g. 0600) when given, else the
// old file's mode, else 0644 minus the umask.
void WriteFileAtomic(const std::filesystem::path& APath, std::string_view ABytes, int AMode = -1);

// Reads a whole file; raises std::filesystem::filesystem_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& APath);

} // namespace tsr
