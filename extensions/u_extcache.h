// The questions both extension lists (the skills catalog and the MCP Registry) ask of the
// files they keep in the download cache: is it there, is it fresh, and what does it hold.
#pragma once

#include "u_filewrite.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tsr::extcache {

inline bool Exists(const std::filesystem::path& APath) {
    std::error_code ec;
    return std::filesystem::exists(APath, ec);
}

// A list is fetched again once its cached copy is a day old.
inline bool YoungerThanADay(const std::filesystem::path& AFile) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(AFile, ec);
    if (ec)
        return false;
    const auto age = std::chrono::duration_cast<std::chrono::hours>(
        std::filesystem::file_time_type::clock::now() - written);
    return age.count() < 24;
}

inline std::string StripBom(std::string AText) {
    if (AText.rfind("\xEF\xBB\xBF", 0) == 0)
        AText.erase(0, 3);
    return AText;
}

// The cached list, read with AParse; AOut is only changed when the whole file reads.
template <typename T, typename TParse>
bool ParseCached(const std::filesystem::path& AFile, TParse AParse, std::vector<T>& AOut) {
    try {
        std::vector<T> list;
        if (AParse(StripBom(ReadFileBytes(AFile)), list)) {
            AOut = std::move(list);
            return true;
        }
    } catch (...) {
    }
    return false;
}

} // namespace tsr::extcache
