// The main window's timing numbers in one place, each with the reason for its value. Numbers
// only: the parts that use them decide what they time.
#pragma once

namespace tsr {

struct TMainTuning {
    // Often enough that the keyboard never stays astray for long, rarely enough that the
    // keeper never fights the user.
    static constexpr int FocusKeeperMs = 1000;
    static constexpr int ToastMs = 1400;
    // Closing fades the video sound out in this many steps of this length (about a second).
    static constexpr int FadeSteps = 20;
    static constexpr int FadeStepMs = 50;
};
static_assert(TMainTuning::FadeSteps * TMainTuning::FadeStepMs <= 1500, "closing waits about a second, not more");

} // namespace tsr
