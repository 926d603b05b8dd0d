// The main window's timing numbers in one place, each with the reason for its value. Numbers
// only: the parts that use them decide what they time.
#pragma once

namespace tsr {

struct TMainTuning {
    // Often enough that the keyboard never stays astray for long, rarely enough that the
    // keeper never fights the user.
    static constexpr int FocusKeeperMs = 1000;
    static constexpr int ToastMs = 1400;
    // A prompt typed into a session is submitted this much later: long enough for Claude's
    // input box to take the whole text as typed, not as a paste that swallows the Enter.
    static constexpr int PromptEnterMs = 900;
    // Closing fades the video sound out in this many steps of this length (about a second).
    static constexpr int FadeSteps = 20;
    static constexpr int FadeStepMs = 50;
};
static_assert(TMainTuning::FadeSteps * TMainTuning::FadeStepMs <= 1500, "closing waits about a second, not more");

} // namespace tsr
