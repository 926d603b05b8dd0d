/*
 * Holds the video-folder rules and the shared playlist as plain state. Listing helpers filter a
 * folder's entries; TVideoPlaylist keeps the files, an order of their indexes and a position into
 * it; TDuckRamp steps a volume linearly towards a target over about one second of ticks. Load and
 * ToggleRandomOrder rebuild the order, NextVideo rebuilds it when stepping past the end, and
 * VideoEnded accepts only a token equal to the position.
 */
#include "u_videoplaylist.h"

#include "u_text.h"

#include <cmath>
#include <filesystem>
#include <utility>

namespace tsr {

namespace fs = std::filesystem;

bool IsVideoFile(std::string_view APath) {
    // The dot must come after the last separator: in "dir.v/clip" the dot belongs to the folder,
    // so it is no video, and a name without a dot is none either.
    const size_t dot = APath.rfind('.');
    const size_t slash = APath.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    const std::string ext = AsciiLower(APath.substr(dot));
    return ext == ".mp4" || ext == ".webm" || ext == ".m4v" || ext == ".mov" || ext == ".mkv";
}

namespace {

template <typename TKeep>
std::vector<std::string> ListFolder(const std::string& ADir, TKeep AKeep) {
    std::vector<std::string> out;
    std::error_code ec;
    if (ADir.empty() || !fs::is_directory(ADir, ec))
        return out;
    fs::directory_iterator it(ADir, ec);
    if (ec)
        return out;
    // increment with an error code is used instead of ++ so a failing step sets ec rather than
    // throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return {}; // a listing that breaks off yields nothing, not half a list
        if (AKeep(*it))
            out.push_back(it->path().string());
    }
    return out;
}

} // namespace

std::vector<std::string> ListVideoFiles(const std::string& ADir) {
    return ListFolder(ADir, [](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_regular_file(ec) && IsVideoFile(e.path().filename().string());
    });
}

std::vector<std::string> ListSubfolders(const std::string& ADir) {
    return ListFolder(ADir, [](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_directory(ec);
    });
}

TVideoPlaylist::TVideoPlaylist(TRandomIndex ARandom) : FRandom_(std::move(ARandom)) {}

void TVideoPlaylist::Load(std::vector<std::string> AFiles) {
    FFiles = std::move(AFiles);
    BuildPlayOrder();
}

void TVideoPlaylist::BuildPlayOrder() {
    FOrder.resize(FFiles.size());
    for (size_t i = 0; i < FOrder.size(); ++i)
        FOrder[i] = i;
    if (FRandom && FRandom_) {
        // Fisher-Yates: every order equally likely.
        for (size_t i = FOrder.size(); i-- > 1;) {
            const size_t j = FRandom_(i);
            // A source value above i is treated as i, so that element stays where it is.
            std::swap(FOrder[i], FOrder[j < i ? j : i]);
        }
    }
    FPos = 0;
}

std::string TVideoPlaylist::CurrentVideo() const {
    if (FPos < 0 || static_cast<size_t>(FPos) >= FOrder.size())
        return {};
    const size_t index = FOrder[static_cast<size_t>(FPos)];
    return index < FFiles.size() ? FFiles[index] : std::string();
}

bool TVideoPlaylist::NextVideo() {
    if (FOrder.empty())
        return false;
    ++FPos;
    // Past the end a new order is built and FPos returns to 0; in random mode the new round can
    // differ from the last.
    if (static_cast<size_t>(FPos) >= FOrder.size())
        BuildPlayOrder();
    return true;
}

bool TVideoPlaylist::PreviousVideo() {
    if (FOrder.empty())
        return false;
    --FPos;
    if (FPos < 0)
        FPos = static_cast<int>(FOrder.size()) - 1;
    return true;
}

void TVideoPlaylist::ToggleRandomOrder() {
    FRandom = !FRandom;
    BuildPlayOrder();
}

// A token from an older position leaves the list as it is.
bool TVideoPlaylist::VideoEnded(int AToken) { return AToken == FPos && NextVideo(); }

// Ticks in one second, at least 1: 50 ms gives 20, 3000 ms gives 1, and a zero or negative
// interval gives 1.
TDuckRamp::TDuckRamp(int ATickMs) : FTicksPerSecond(ATickMs > 0 ? std::max(1, 1000 / ATickMs) : 1) {}

bool TDuckRamp::Duck(bool AOn, int AUserVolume) {
    if (AOn) {
        // A running ramp, or the sound held low, goes on from where it is: no jump up first.
        if (!FRunning && !FDucked)
            FCur = static_cast<float>(AUserVolume);
        FSaved = AUserVolume;
        FTarget = DuckedVolume;
        FDucked = true;
    } else {
        if (!FRunning && !FDucked)
            return false; // never lowered: nothing to bring back
        FTarget = static_cast<float>(FSaved);
        FDucked = false;
    }
    // The step covers the distance in one second of ticks: from 80 to 5 at 20 ticks it is -3.75
    // per tick.
    FStep = (FTarget - FCur) / static_cast<float>(FTicksPerSecond);
    FRunning = true;
    return true;
}

bool TDuckRamp::Tick(int& AApply) {
    FCur += FStep;
    const bool finished = (FStep >= 0 && FCur >= FTarget) || (FStep < 0 && FCur <= FTarget) ||
                          std::fabs(FStep) < 0.0001f;
    if (finished) {
        FCur = FTarget;
        FRunning = false;
    }
    AApply = static_cast<int>(std::lround(FCur));
    return finished;
}

} // namespace tsr
