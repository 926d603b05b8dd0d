#include "u_download.h"

#include "u_errorlog.h"

#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <mutex>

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

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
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
    CURLU* u = curl_url();
    if (!u)
        return TUrlUse::Refused;
    TUrlUse use = TUrlUse::Refused;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, AUrl.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme, h = host;
        if (s == "https")
            use = TUrlUse::Https;
        else if (s == "http" && IsLoopbackHost(h))
            use = TUrlUse::LocalHttp;
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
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
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    TTransfer t;
    t.File = std::fopen(AOutFile.c_str(), "wb");
    if (!t.File) {
        curl_easy_cleanup(curl);
        return CURLE_WRITE_ERROR; // what curl itself says when it cannot create its output file
    }
    t.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitLimitMs);
    curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str());
    // Only the web: no file://, no other scheme, neither asked for nor reached by a redirect;
    // what starts encrypted stays encrypted.
    const char* protocols = use == TUrlUse::Https ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kDownloadConnectTimeoutSec));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(AMaxTimeSec));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kDownloadUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL,
                     1L); // background threads: no SIGALRM for name look-ups
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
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
