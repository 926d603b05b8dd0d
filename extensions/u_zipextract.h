// Unpacking a downloaded ZIP archive into a folder, refusing anything that could reach outside
// it: absolute paths, ".." steps, symbolic links, and archives that unpack to more than a cap.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tsr {

inline constexpr uint64_t kZipExtractCap = 200ull * 1024 * 1024;

// Checks every entry first, then writes them below ADestDir. Raises std::runtime_error with
// the reason (a readable sentence) when the archive cannot be read, an entry is refused or the
// unpacked bytes would pass AMaxTotalBytes; a refused archive writes nothing.
void ExtractZip(const std::filesystem::path& AZipFile, const std::filesystem::path& ADestDir,
                uint64_t AMaxTotalBytes = kZipExtractCap);

} // namespace tsr
