// The background video's rules as plain data: which files are videos, the shared playlist
// every tab plays in step (its order, position and the token the tabs report a video's end
// with), and the ducking ramp that lowers the sound while voice input runs. No Qt, no
// timers: the caller supplies the randomness and the ticks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tsr {

// ".mp4", ".webm", ".m4v", ".mov" or ".mkv" in any letter case.
bool IsVideoFile(std::string_view APath);

// The video files directly in ADir (no subfolders) as full paths, in the order the file
// system lists them; empty when ADir is no folder or cannot be listed.
std::vector<std::string> ListVideoFiles(const std::string& ADir);
// The folders directly in ADir, full paths in listing order; empty when there are none.
std::vector<std::string> ListSubfolders(const std::string& ADir);

class TVideoPlaylist {
public:
    // A uniformly chosen index in 0..AMax (both included).
    using TRandomIndex = std::function<size_t(size_t AMax)>;
    explicit TVideoPlaylist(TRandomIndex ARandom);

    // A new list of files at position 0, in a new order.
    void Load(std::vector<std::string> AFiles);
    // The order 0..n-1, shuffled when random; position 0.
    void BuildPlayOrder();
    // The file at the current position; "" without one.
    std::string CurrentVideo() const;
    // One step on (past the end: a new order from the start) or back (before the start: the
    // last position, same order). False when there is nothing to play.
    bool NextVideo();
    bool PreviousVideo();
    // Random order on or off; the order is built anew.
    void ToggleRandomOrder();
    // A tab's report that the video with AToken ended: true when that moved the list on.
    // Every tab reports the same end; only the first carries the current token.
    bool VideoEnded(int AToken);

    bool Random() const { return FRandom; }
    void SetRandom(bool ARandom) { FRandom = ARandom; }
    bool Empty() const { return FOrder.empty(); }
    // The position in the order, which is also the token a video's end is reported with.
    int Position() const { return FPos; }
    const std::vector<std::string>& Files() const { return FFiles; }
    const std::vector<size_t>& Order() const { return FOrder; }

private:
    TRandomIndex FRandom_;
    std::vector<std::string> FFiles;
    std::vector<size_t> FOrder;
    int FPos = 0;
    bool FRandom = true;
};

// Lowers the video sound to a murmur and brings it back, each way in one second of ticks.
// The user's volume is never changed: the ramp only says what the tabs play at.
class TDuckRamp {
public:
    static constexpr float DuckedVolume = 5.0f;
    // ATickMs: the interval the caller ticks at.
    explicit TDuckRamp(int ATickMs);

    // Voice input started (AOn) or ended; AUserVolume: the user's volume now. Returns true
    // when ticks must (re)start.
    bool Duck(bool AOn, int AUserVolume);
    // One tick: the volume to apply (rounded) in AApply; returns true when the ramp has
    // reached its target and ticks can stop.
    bool Tick(int& AApply);

    bool Running() const { return FRunning; }
    float Current() const { return FCur; }
    float Target() const { return FTarget; }

private:
    int FTicksPerSecond;
    bool FRunning = false;
    bool FDucked = false;
    int FSaved = 0;
    float FCur = 0;
    float FTarget = 0;
    float FStep = 0;
};

} // namespace tsr
