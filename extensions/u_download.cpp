#include "u_download.h"

#include "u_errorlog.h"
#include "u_lazylib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tsr {

namespace fs = std::filesystem;

namespace {

struct TCurl;

struct TTransfer {
    const TCurl* Api = nullptr;
    CURL* Handle = nullptr;
    std::FILE* File = nullptr;
    std::chrono::steady_clock::time_point Deadline;
    const std::atomic<bool>* Cancel = nullptr;
    uint64_t MaxBytes = 0;
    uint64_t Received = 0; // over every hop, redirect bodies included
    bool WaitExpired = false;
    bool Cancelled = false;
    bool TooLarge = false;
};

// libcurl, with the TLS, directory and name-lookup libraries it brings along, is loaded the
// first time something is downloaded.
struct TCurl {
    CURLcode (*GlobalInit)(long) = nullptr;
    CURL* (*EasyInit)() = nullptr;
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*EasyPerform)(CURL*) = nullptr;
    CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*EasyCleanup)(CURL*) = nullptr;
    CURLU* (*Url)() = nullptr;
    CURLUcode (*UrlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*UrlGet)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    void (*UrlCleanup)(CURLU*) = nullptr;
    void (*Free)(void*) = nullptr;
};

// nullptr when libcurl cannot be had; the reason goes to the error log, once.
const TCurl* Curl() {
    static const std::optional<TCurl> curl = []() -> std::optional<TCurl> {
        static TLazyLibrary lib("libcurl.so.4");
        TCurl c;
        if (lib.Bind(c.GlobalInit, "curl_global_init") && lib.Bind(c.EasyInit, "curl_easy_init") &&
            lib.Bind(c.EasySetopt, "curl_easy_setopt") && lib.Bind(c.EasyPerform, "curl_easy_perform") &&
            lib.Bind(c.EasyGetinfo, "curl_easy_getinfo") &&
            lib.Bind(c.EasyCleanup, "curl_easy_cleanup") && lib.Bind(c.Url, "curl_url") &&
            lib.Bind(c.UrlSet, "curl_url_set") && lib.Bind(c.UrlGet, "curl_url_get") &&
            lib.Bind(c.UrlCleanup, "curl_url_cleanup") && lib.Bind(c.Free, "curl_free"))
            return c;
        LogException(std::runtime_error("Downloads need libcurl: " + lib.Error()), "Download");
        return std::nullopt;
    }();
    return curl ? &*curl : nullptr;
}

long ResponseCode(const TTransfer& AT) {
    long code = 0;
    AT.Api->EasyGetinfo(AT.Handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t WriteChunk(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    const size_t bytes = ASize * ACount;
    // Counted before anything is written: the file never grows past the limit, however long
    // the server keeps sending.
    if (bytes > t->MaxBytes - std::min(t->MaxBytes, t->Received)) {
        t->TooLarge = true;
        return 0; // ends the transfer with a write error
    }
    t->Received += bytes;
    // A redirect's own body is no part of the file.
    const long code = ResponseCode(*t);
    char* next = nullptr;
    if (code >= 300 && code < 400 &&
        t->Api->EasyGetinfo(t->Handle, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next)
        return bytes;
    return std::fwrite(AData, 1, bytes, t->File);
}

int Progress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(AUser);
    if (t->Cancel && t->Cancel->load()) {
        t->Cancelled = true;
        return 1;
    }
    if (std::chrono::steady_clock::now() >= t->Deadline) {
        t->WaitExpired = true;
        return 1; // abandons the transfer
    }
    return 0;
}

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = Curl() && Curl()->GlobalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

void RemoveQuietly(const fs::path& APath) {
    std::error_code ec;
    fs::remove(APath, ec);
}

// localhost, ::1 or an address 127.x.y.z written as four numbers.
bool IsLoopbackHost(const std::string& AHost) {
    if (AHost == "localhost" || AHost == "[::1]" || AHost == "::1")
        return true;
    if (AHost.rfind("127.", 0) != 0)
        return false;
    int dots = 0;
    for (const char c : AHost) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

} // namespace

TUrlUse ClassifyDownloadUrl(const std::string& AUrl) {
    const TCurl* curl = Curl();
    if (!curl)
        return TUrlUse::Refused;
    CURLU* u = curl->Url();
    if (!u)
        return TUrlUse::Refused;
    TUrlUse use = TUrlUse::Refused;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl->UrlSet(u, CURLUPART_URL, AUrl.c_str(), 0) == CURLUE_OK &&
        curl->UrlGet(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl->UrlGet(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme, h = host;
        if (s == "https")
            use = TUrlUse::Https;
        else if (s == "http" && IsLoopbackHost(h))
            use = TUrlUse::LocalHttp;
    }
    curl->Free(scheme);
    curl->Free(host);
    curl->UrlCleanup(u);
    return use;
}

namespace {

// Where a redirect may lead: by the same rule as the first address, and never from https down
// to plain http, not even to this machine.
bool RedirectAllowed(TUrlUse AFirst, const std::string& ATarget) {
    const TUrlUse next = ClassifyDownloadUrl(ATarget);
    return next == TUrlUse::Https || (next == TUrlUse::LocalHttp && AFirst == TUrlUse::LocalHttp);
}

} // namespace

int CurlDownload(const std::string& AUrl, const fs::path& AOutFile, const TDownloadLimits& ALimits) {
    if (!GlobalInit())
        return -1;
    const TUrlUse use = ClassifyDownloadUrl(AUrl);
    if (use == TUrlUse::Refused) {
        RemoveQuietly(AOutFile);
        return kDownloadRefused;
    }
    const TCurl& api = *Curl(); // there, as GlobalInit succeeded
    CURL* curl = api.EasyInit();
    if (!curl)
        return -1;
    TTransfer t;
    t.Api = &api;
    t.Handle = curl;
    t.Cancel = ALimits.Cancel;
    t.MaxBytes = ALimits.MaxBytes;
    t.File = std::fopen(AOutFile.c_str(), "wb");
    if (!t.File) {
        api.EasyCleanup(curl);
        return CURLE_WRITE_ERROR; // what curl itself says when it cannot create its output file
    }
    const auto start = std::chrono::steady_clock::now();
    const int waitMs = ALimits.WaitLimitMs > 0 ? ALimits.WaitLimitMs : DownloadWaitLimitMs(ALimits.MaxTimeSec);
    t.Deadline = start + std::chrono::milliseconds(waitMs);
    const auto timeLimit = start + std::chrono::seconds(ALimits.MaxTimeSec);
    // Only the web: no file://, no other scheme. Redirects are followed here, one hop at a time,
    // so that each target passes ClassifyDownloadUrl before anything is asked of it: libcurl's
    // own following knows schemes, not which hosts may be spoken to in plain http.
    api.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.EasySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api.EasySetopt(curl, CURLOPT_FAILONERROR, 1L);
    api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kDownloadConnectTimeoutSec));
    // A declared length past the limit fails before the first byte; the write callback holds
    // the limit for servers that declare none or lie.
    api.EasySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ALimits.MaxBytes));
    api.EasySetopt(curl, CURLOPT_USERAGENT, kDownloadUserAgent);
    api.EasySetopt(curl, CURLOPT_NOSIGNAL,
                     1L); // background threads: no SIGALRM for name look-ups
    api.EasySetopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
    api.EasySetopt(curl, CURLOPT_WRITEDATA, &t);
    api.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    api.EasySetopt(curl, CURLOPT_XFERINFODATA, &t);
    api.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    std::string url = AUrl;
    int result = 0;
    for (int hop = 0;; ++hop) {
        if (t.Cancel && t.Cancel->load()) {
            t.Cancelled = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            timeLimit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        api.EasySetopt(curl, CURLOPT_URL, url.c_str());
        api.EasySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        result = static_cast<int>(api.EasyPerform(curl));
        if (result != CURLE_OK)
            break;
        const long code = ResponseCode(t);
        char* next = nullptr;
        if (code < 300 || code >= 400 ||
            api.EasyGetinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            break;
        if (hop == kDownloadMaxRedirects) {
            result = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        if (!RedirectAllowed(use, next)) {
            result = kDownloadRefused;
            break;
        }
        url = next; // copied: the handle owns the text and changes it on the next perform
    }
    api.EasyCleanup(curl);
    const bool closed = std::fclose(t.File) == 0;
    if (t.Cancelled)
        result = kDownloadCancelled;
    else if (t.WaitExpired)
        result = kDownloadAbandoned;
    else if (t.TooLarge)
        result = kDownloadTooLarge;
    else if (result == CURLE_OK && !closed)
        result = CURLE_WRITE_ERROR;
    if (result != 0)
        RemoveQuietly(AOutFile);
    return result;
}

int CurlDownloadWithWait(const std::string& AUrl, const fs::path& AOutFile, int AMaxTimeSec,
                         int AWaitLimitMs) {
    TDownloadLimits limits;
    limits.MaxTimeSec = AMaxTimeSec;
    limits.WaitLimitMs = AWaitLimitMs;
    return CurlDownload(AUrl, AOutFile, limits);
}

int CurlDownload(const std::string& AUrl, const fs::path& AOutFile, int AMaxTimeSec) {
    TDownloadLimits limits;
    limits.MaxTimeSec = AMaxTimeSec;
    return CurlDownload(AUrl, AOutFile, limits);
}

fs::path SkillsCacheDir() {
    const fs::path dir = AppDataFolder() / "skills-cache";
    fs::create_directories(dir);
    return dir;
}

std::string ByteSizeText(uint64_t ABytes) {
    constexpr uint64_t kb = 1024, mb = 1024 * 1024;
    if (ABytes >= mb && ABytes % mb == 0)
        return std::to_string(ABytes / mb) + " MB";
    if (ABytes >= kb && ABytes % kb == 0)
        return std::to_string(ABytes / kb) + " KB";
    return std::to_string(ABytes) + " bytes";
}

std::string DownloadFailedText(int ACode, uint64_t AMaxBytes) {
    switch (ACode) {
    case kDownloadRefused:
        return kDownloadRefusedText;
    case kDownloadTooLarge:
        return "Download stopped: larger than " + ByteSizeText(AMaxBytes) +
               " (the limit); nothing was kept.";
    case kDownloadCancelled:
        return kDownloadCancelledText;
    default:
        return "Download failed (curl code " + std::to_string(ACode) + ").";
    }
}

std::string JoinUrl(const std::string& ABase, const std::string& APath) {
    std::string base = ABase;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + APath;
}

std::string UrlEncode(const std::string& AText) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : AText) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace tsr
