// The program's own pages and the libraries they load, carried inside the program as Qt
// resources and written into <app data>/term once per run, so the browser can load them
// as plain files. It neither loads pages nor knows who talks to them.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace tsr {

// One deployed file: the resource it comes from and the name it gets in the asset folder.
struct TWebAsset {
    const char* ResourceName;
    const char* FileName;
};

// The deployed files, in the order they are written.
std::span<const TWebAsset> WebAssets();

// The Qt resource path of an asset ("TERM_HTML" -> ":/web/TERM_HTML").
std::string WebAssetResourcePath(const char* AResourceName);

// Writes every asset into AppDataFolder()/"term", replacing what is there. Runs once per
// process; a failure (missing resource, unwritable folder) raises and leaves the deployment
// undone, so the next caller tries again.
void DeployWebAssets();

// The asset folder's "term.html"; empty until the first deployment has succeeded.
std::filesystem::path TermPagePath();
// Deploy when needed, then the asset folder's "idle.html" / "genkiwait.html" / "usage.html".
std::filesystem::path IdlePagePath();
std::filesystem::path GenkiWaitPagePath();
std::filesystem::path UsagePagePath();

// The browser address of a page file: "file://" + the path with forward slashes, with a
// third slash in front of a drive letter ("C:/x/term.html" -> "file:///C:/x/term.html",
// "/home/u/term.html" -> "file:///home/u/term.html"). No other character is escaped.
std::string PageAddress(const std::filesystem::path& APath);

} // namespace tsr
