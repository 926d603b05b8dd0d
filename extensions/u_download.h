// Downloads over HTTP(S) into a file, and the cache folder the skills and MCP dialogs share.
// Plain functions without state, called from background threads; each call blocks its thread
// until the transfer ends. The result values follow the command-line curl the program used to
// run: 0 for success, curl's own error code otherwise (22 HTTP error status, 28 time limit,
// 6 unknown host, 7 no connection), -1 when the transfer cannot be run at all and -2 when the
// outer wait limit passed and the transfer was abandoned.
#pragma once

#include <filesystem>
#include <string>

namespace tsr {

inline constexpr const char* kDownloadUserAgent = "tessarine/1.0";
inline constexpr int kDownloadConnectTimeoutSec = 15;

// The outer wait for a transfer of at most AMaxTimeSec seconds: long enough that the
// transfer's own limit normally ends it first.
constexpr int DownloadWaitLimitMs(int AMaxTimeSec) {
    return AMaxTimeSec * 1000 + 15000;
}

// What may be fetched: https anywhere, plain http only from this machine (local servers), so
// skills and server lists never travel unencrypted. Anything else is refused.
enum class TUrlUse { Refused, Https, LocalHttp };
TUrlUse ClassifyDownloadUrl(const std::string& AUrl);

// Downloads AUrl (see ClassifyDownloadUrl; redirects followed within the same rule, HTTP error
// statuses fail) into AOutFile; a refused address gives 1, curl's code for an unsupported scheme.
// Nothing is left at AOutFile when the download fails. The caller decides success: result 0 and the
// file exists.
int CurlDownload(const std::string& AUrl, const std::filesystem::path& AOutFile, int AMaxTimeSec);
// The same with an explicit outer wait limit (the tests shorten it).
int CurlDownloadWithWait(const std::string& AUrl, const std::filesystem::path& AOutFile,
                         int AMaxTimeSec, int AWaitLimitMs);

// "<app data>/skills-cache", created with any missing parents; raises when it cannot be made.
std::filesystem::path SkillsCacheDir();

// "Download failed (curl code %d)."
std::string DownloadFailedText(int ACode);

// The address joined with a path that starts with "/": one slash between them, however the
// configured address ends.
std::string JoinUrl(const std::string& ABase, const std::string& APath);
// Percent-encodes everything except the unreserved characters (A-Z a-z 0-9 - _ . ~).
std::string UrlEncode(const std::string& AText);

} // namespace tsr
