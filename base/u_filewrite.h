// File writes that cannot leave half a file behind: the bytes go to a temporary file beside
// the target, are flushed to disk and renamed over it. Appending is left to the log writers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tsr {

// Writes ABytes to APath atomically; raises std::filesystem::filesystem_error on failure,
// leaving the old file as it was. The new file gets AMode (e.g. 0600) when given, else the
// old file's mode, else 0644 minus the umask. The temporary stays locked (flock) by the writer
// until it has become the target, so a clean-up never takes a temporary whose writer lives.
void WriteFileAtomic(const std::filesystem::path& APath, std::string_view ABytes, int AMode = -1);

// The name of a temporary WriteFileAtomic writes for a file named ATargetName:
// "." + ATargetName + ".tmp-" + AUnique (eight lower-case hex digits).
std::string AtomicWriteTempName(std::string_view ATargetName, std::string_view AUnique);
// Whether AName is such a temporary of ATargetName (with any eight hex digits).
bool IsAtomicWriteTempName(std::string_view AName, std::string_view ATargetName);
// A fresh temporary's path beside ATarget (for the per-system writer).
std::filesystem::path NewAtomicWriteTemp(const std::filesystem::path& ATarget);

// Reads a whole file; raises std::filesystem::filesystem_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& APath);

} // namespace tsr
