/*
 * Copies the program's pages, scripts, styles and fonts from Qt resources into a folder under app
 * data, so the browser can load them as files. DeployWebAssets holds one mutex for the whole copy.
 * It sets the term page path and the done flag only after every file has been written, so a throw
 * leaves both unset and a later call starts over. The page getters deploy first, then name sibling
 * files in term.html's folder.
 */
#include "u_webassets.h"

#include "u_error.h"
#include "u_errorlog.h"
#include "u_filewrite.h"

#include <QFile>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tsr {

namespace {

constexpr const char* kAssetFolder = "term";
constexpr const char* kResourcePrefix = ":/web/";

// The terminal page first; the font faces come last because only term.html uses them.
constexpr TWebAsset kWebAssets[] = {
    {"TERM_HTML", "term.html"},
    {"XTERM_JS", "xterm.min.js"},
    {"XTERM_CSS", "xterm.min.css"},
    {"XTERM_FIT", "addon-fit.min.js"},
    {"TERM_BLINK_JS", "term-blink.js"},
    {"TERM_MEDIA_JS", "term-media.js"},
    {"IDLE_HTML", "idle.html"},
    {"LOTTIE_JS", "lottie.min.js"},
    {"CHATS_JS", "chats-anim.js"},
    {"PLUS_JS", "plus-anim.js"},
    {"FOLDER_JS", "folder-anim.js"},
    {"CLIP_JS", "clip-anim.js"},
    {"QR_HTML", "qr.html"},
    {"QR_JS", "qrcode.min.js"},
    {"GENKIWAIT_HTML", "genkiwait.html"},
    {"GENKI_ANIM_JS", "genki-anim.js"},
    {"USAGE_HTML", "usage.html"},
    {"USAGE_JS", "usage.js"},
    {"UPLOT_JS", "uPlot.iife.min.js"},
    {"UPLOT_CSS", "uPlot.min.css"},
    {"FONT_MONO_LATIN", "cascadia-mono-latin.woff2"},
    {"FONT_MONO_LATIN_EXT", "cascadia-mono-latin-ext.woff2"},
    {"FONT_MONO_SYMBOLS", "cascadia-mono-symbols2.woff2"},
    {"FONT_SYMBOLS_FALLBACK", "noto-sans-symbols-2.woff2"},
    {"FONT_LAST_RESORT", "unifontex.woff2"},
};

// Guards GDeployed and GTermPagePath; both change together, at the end of a successful deployment.
std::mutex GDeployLock;
bool GDeployed = false;
fs::path GTermPagePath;

// Reads the whole resource as raw bytes, so binary fonts survive unchanged; a resource that cannot
// be opened raises TError and aborts the deployment.
std::string ReadResource(const char* AResourceName) {
    QFile f(QString::fromStdString(WebAssetResourcePath(AResourceName)));
    if (!f.open(QIODevice::ReadOnly))
        throw TError(std::string("Web asset resource missing: ") + AResourceName);
    const QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

fs::path AssetFolder() {
    return AppDataFolder() / kAssetFolder;
}

} // namespace

std::span<const TWebAsset> WebAssets() {
    return kWebAssets;
}

std::string WebAssetResourcePath(const char* AResourceName) {
    return std::string(kResourcePrefix) + AResourceName;
}

void DeployWebAssets() {
    std::lock_guard lock(GDeployLock);
    if (GDeployed)
        return;
    const fs::path folder = AssetFolder();
    fs::create_directories(folder); // raises when something is in the way
    for (const TWebAsset& asset : kWebAssets) {
        const fs::path target = folder / asset.FileName;
        const std::string bytes = ReadResource(asset.ResourceName);
        // Usually the copy from the last start is still there and the same: rewriting (and
        // syncing) every file would only slow the first tab down.
        std::error_code ec;
        // A missing target sets ec and goes straight to the write. Comparing sizes first avoids
        // reading any file whose length already differs.
        if (fs::file_size(target, ec) == bytes.size() && !ec) {
            try {
                if (ReadFileBytes(target) == bytes)
                    continue;
            } catch (const fs::filesystem_error&) {
                // unreadable: write it afresh
            }
        }
        WriteFileAtomic(target, bytes);
    }
    // Reached only when no asset threw, so a non-empty path means every file is in place.
    GTermPagePath = folder / "term.html";
    GDeployed = true;
}

fs::path TermPagePath() {
    std::lock_guard lock(GDeployLock);
    return GTermPagePath;
}

fs::path IdlePagePath() {
    // Needed because TermPagePath is empty before deployment; its empty parent would yield the
    // relative path "idle.html".
    DeployWebAssets();
    return TermPagePath().parent_path() / "idle.html";
}

fs::path UsagePagePath() {
    DeployWebAssets();
    return TermPagePath().parent_path() / "usage.html";
}

fs::path GenkiWaitPagePath() {
    DeployWebAssets();
    return TermPagePath().parent_path() / "genkiwait.html";
}

std::string PageAddress(const fs::path& APath) {
    std::string s = APath.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    // A POSIX path brings its own leading slash; a drive path ("C:/...") needs the third.
    return (!s.empty() && s.front() == '/') ? "file://" + s : "file:///" + s;
}

} // namespace tsr
