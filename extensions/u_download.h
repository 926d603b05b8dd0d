// Downloads over HTTP(S) into a file, and the cache folder the skills and MCP dialogs share.
// Plain functions without state, called from background threads; each call blocks its thread
// until the transfer ends. The result values follow the command-line curl the program used to
// run: 0 for success, curl's own error code otherwise (22 HTTP error status, 28 time limit,
// 6 unknown host, 7 no connection, 1 refused address, 63 size limit), -1 when the transfer
// cannot be run at all, -2 when the outer wait limit passed and the transfer was abandoned and
// -3 when the caller cancelled it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tsr {

inline constexpr const char* kDownloadUserAgent = "tessarine/1.0";
inline constexpr int kDownloadConnectTimeoutSec = 15;
inline constexpr int kDownloadMaxRedirects = 50;

inline constexpr int kDownloadRefused = 1;     // curl's code for an unsupported scheme
inline constexpr int kDownloadTooLarge = 63;   // curl's code for "maximum file size exceeded"
inline constexpr int kDownloadAbandoned = -2;
inline constexpr int kDownloadCancelled = -3;

inline constexpr const char* kDownloadRefusedText =
    "Download refused: only https addresses may be fetched, plain http only from this machine.";
inline constexpr const char* kDownloadCancelledText = "Download cancelled.";

// A catalog or a registry page is a few hundred kilobytes of JSON; anything near this is a
// broken or hostile server, and it must not fill the disk before the time limit ends it.
inline constexpr uint64_t kPageDownloadCap = 16ull * 1024 * 1024;

// The outer wait for a transfer of at most AMaxTimeSec seconds: long enough that the
// transfer's own limit normally ends it first.
constexpr int DownloadWaitLimitMs(int AMaxTimeSec) {
    return AMaxTimeSec * 1000 + 15000;
}

// What may be fetched: https anywhere, plain http only from this machine (local servers), so
// skills and server lists never travel unencrypted. Anything else is refused.
enum class TUrlUse { Refused, Https, LocalHttp };
TUrlUse ClassifyDownloadUrl(const std::string& AUrl);

// How long and how big a download may get, and the flag that cancels it.
struct TDownloadLimits {
    int MaxTimeSec = 30;
    uint64_t MaxBytes = kPageDownloadCap; // more than this stops the transfer (kDownloadTooLarge)
    int WaitLimitMs = 0;                  // 0: DownloadWaitLimitMs(MaxTimeSec)
    // Set from any thread: the transfer stops within about a second (kDownloadCancelled).
    const std::atomic<bool>* Cancel = nullptr;
};

// Downloads AUrl (see ClassifyDownloadUrl; every redirect is checked against the same rule,
// and what starts encrypted stays encrypted; HTTP error statuses fail) into AOutFile; a refused
// address or redirect gives kDownloadRefused. Nothing is left at AOutFile when the download
// fails. The caller decides success: result 0 and the file exists.
int CurlDownload(const std::string& AUrl, const std::filesystem::path& AOutFile,
                 const TDownloadLimits& ALimits);
// The same with kPageDownloadCap as the size limit.
int CurlDownload(const std::string& AUrl, const std::filesystem::path& AOutFile, int AMaxTimeSec);
// The same with an explicit outer wait limit (the tests shorten it).
int CurlDownloadWithWait(const std::string& AUrl, const std::filesystem::path& AOutFile,
                         int AMaxTimeSec, int AWaitLimitMs);

// "<app data>/skills-cache", created with any missing parents; raises when it cannot be made.
std::filesystem::path SkillsCacheDir();

// What the user reads for a failed download: why a refused address was refused, the size limit
// a too large download passed (AMaxBytes, the limit it ran with), that it was cancelled, else
// "Download failed (curl code %d)."
std::string DownloadFailedText(int ACode, uint64_t AMaxBytes = kPageDownloadCap);
// "200 MB", "16 KB", "1000 bytes": a limit as the user reads it.
std::string ByteSizeText(uint64_t ABytes);

// The address joined with a path that starts with "/": one slash between them, however the
// configured address ends.
std::string JoinUrl(const std::string& ABase, const std::string& APath);
// Percent-encodes everything except the unreserved characters (A-Z a-z 0-9 - _ . ~).
std::string UrlEncode(const std::string& AText);

} // namespace tsr
