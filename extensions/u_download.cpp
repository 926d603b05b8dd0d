#include "u_download.h"

#include "u_errorlog.h"
#include "u_lazylib.h"

#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tsr {

namespace fs = std::filesystem;

namespace {

struct TTransfer {
    std::FILE* File = nullptr;
    std::chrono::steady_clock::time_point Deadline;
    bool WaitExpired = false;
};

size_t WriteChunk(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* t = static_cast<TTransfer*>(AUser);
    return std::fwrite(AData, ASize, ACount, t->File) * ASize;
}

int Progress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(AUser);
    if (std::chrono::steady_clock::now() >= t->Deadline) {
        t->WaitExpired = true;
        return 1; // abandons the transfer
    }
    return 0;
}

// libcurl, with the TLS, directory and name-lookup libraries it brings along, is loaded the
// first time something is downloaded.
struct TCurl {
    CURLcode (*GlobalInit)(long) = nullptr;
    CURL* (*EasyInit)() = nullptr;
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*EasyPerform)(CURL*) = nullptr;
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
            lib.Bind(c.EasyCleanup, "curl_easy_cleanup") && lib.Bind(c.Url, "curl_url") &&
            lib.Bind(c.UrlSet, "curl_url_set") && lib.Bind(c.UrlGet, "curl_url_get") &&
            lib.Bind(c.UrlCleanup, "curl_url_cleanup") && lib.Bind(c.Free, "curl_free"))
            return c;
        LogException(std::runtime_error("Downloads need libcurl: " + lib.Error()), "Download");
        return std::nullopt;
    }();
    return curl ? &*curl : nullptr;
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

int CurlDownloadWithWait(const std::string& AUrl, const fs::path& AOutFile, int AMaxTimeSec,
                         int AWaitLimitMs) {
    if (!GlobalInit())
        return -1;
    const TUrlUse use = ClassifyDownloadUrl(AUrl);
    if (use == TUrlUse::Refused) {
        RemoveQuietly(AOutFile);
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    const TCurl& api = *Curl(); // there, as GlobalInit succeeded
    CURL* curl = api.EasyInit();
    if (!curl)
        return -1;
    TTransfer t;
    t.File = std::fopen(AOutFile.c_str(), "wb");
    if (!t.File) {
        api.EasyCleanup(curl);
        return CURLE_WRITE_ERROR; // what curl itself says when it cannot create its output file
    }
    t.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitLimitMs);
    api.EasySetopt(curl, CURLOPT_URL, AUrl.c_str());
    // Only the web: no file://, no other scheme, neither asked for nor reached by a redirect;
    // what starts encrypted stays encrypted.
    const char* protocols = use == TUrlUse::Https ? "https" : "http,https";
    api.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    api.EasySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api.EasySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.EasySetopt(curl, CURLOPT_MAXREDIRS, 50L);
    api.EasySetopt(curl, CURLOPT_FAILONERROR, 1L);
    api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kDownloadConnectTimeoutSec));
    api.EasySetopt(curl, CURLOPT_TIMEOUT, static_cast<long>(AMaxTimeSec));
    api.EasySetopt(curl, CURLOPT_USERAGENT, kDownloadUserAgent);
    api.EasySetopt(curl, CURLOPT_NOSIGNAL,
                     1L); // background threads: no SIGALRM for name look-ups
    api.EasySetopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
    api.EasySetopt(curl, CURLOPT_WRITEDATA, &t);
    api.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    api.EasySetopt(curl, CURLOPT_XFERINFODATA, &t);
    api.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = api.EasyPerform(curl);
    api.EasyCleanup(curl);
    const bool closed = std::fclose(t.File) == 0;
    int result = static_cast<int>(rc);
    if (t.WaitExpired)
        result = -2;
    else if (rc == CURLE_OK && !closed)
        result = CURLE_WRITE_ERROR;
    if (result != 0)
        RemoveQuietly(AOutFile);
    return result;
}

int CurlDownload(const std::string& AUrl, const fs::path& AOutFile, int AMaxTimeSec) {
    return CurlDownloadWithWait(AUrl, AOutFile, AMaxTimeSec, DownloadWaitLimitMs(AMaxTimeSec));
}

fs::path SkillsCacheDir() {
    const fs::path dir = AppDataFolder() / "skills-cache";
    fs::create_directories(dir);
    return dir;
}

std::string DownloadFailedText(int ACode) {
    return "Download failed (curl code " + std::to_string(ACode) + ").";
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
