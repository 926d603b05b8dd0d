// The ring's LED matrix: the number it shows, sent from the display thread in bursts (single
// writes to the matrix get lost), refreshed now and then, held while blinking, and the digit
// test. Part of TGenkiWave, kept in a file of its own.
#include "u_genkiwave.h"

#include "u_genkiproto.h"

#include <chrono>

namespace tsr {

namespace {
using TT = TGenkiTiming;
} // namespace

void TGenkiWave::SetDisplayBlink(bool AOn) {
    {
        std::lock_guard<std::mutex> g(FDispLock);
        FBlink = AOn;
        FShownDisplay = -999;
    }
    FDispWake.notify_all();
}

void TGenkiWave::SendDisplayNumber(int ANumber) {
    {
        std::lock_guard<std::mutex> g(FDispLock);
        FDispCurrent = ANumber;
    }
    FDispWake.notify_all();
}

void TGenkiWave::StartDisplayDiag() {
    if (!FConnected || !HasApiChar())
        return;
    Log(GenkiLogText::DigitTestStart());
    {
        std::lock_guard<std::mutex> g(FDispLock);
        for (int d = 0; d <= 9; ++d)
            FDispTest.push_back(d);
    }
    FDispWake.notify_all();
}

void TGenkiWave::SendDigits(int ANumber) {
    bool logIt;
    {
        std::lock_guard<std::mutex> g(FDispLock);
        logIt = FShownDisplay != ANumber;
    }
    WriteApi(GenkiDisplayCommand(ANumber), GenkiLogText::DisplayLabel(ANumber), logIt);
    std::lock_guard<std::mutex> g(FDispLock);
    FShownDisplay = ANumber;
}

void TGenkiWave::DisplayLoop() {
    uint64_t shownAt = Now();
    while (!FStopping) {
        try {
            DisplayPass(shownAt);
        } catch (...) {
        }
        ++FDisplayPasses;
    }
}

void TGenkiWave::DisplayPass(uint64_t& AShownAt) {
    int cur = -1;
    std::optional<int> test;
    {
        std::unique_lock<std::mutex> l(FDispLock);
        if (FDispTest.empty()) {
            if (FStopping)
                return;
            // Without a ring nothing is due: the thread sleeps until a ring connects, a
            // number or the digit test is set, or the driver goes away. With one, it wakes
            // now and then for the refresh.
            if (FConnected)
                FDispWake.wait_for(l, std::chrono::milliseconds(TT::DisplayIdleWaitMs));
            else
                FDispWake.wait(l);
            cur = FDispCurrent;
        } else {
            test = FDispTest.front();
            FDispTest.pop_front();
        }
    }
    if (FStopping || !FConnected || !HasApiChar())
        return;

    if (test) {
        for (int i = 0; i < TT::DisplayTestRepeats; ++i) {
            if (i > 0 && !Pause(TT::DisplayTestRepeatMs))
                break;
            SendDigits(*test);
        }
        {
            std::lock_guard<std::mutex> g(FDispLock);
            FShownDisplay = *test;
            FDispSent = -999;
        }
        Pause(TT::DisplayTestPauseMs);
        return;
    }
    if (cur < 0)
        return;

    bool alreadySent;
    {
        std::lock_guard<std::mutex> g(FDispLock);
        alreadySent = cur == FDispSent;
        if (!alreadySent)
            FDispSent = cur;
    }
    if (alreadySent) {
        if (Now() - AShownAt < TT::DisplayRefreshMs)
            return;
        SendDigits(cur);
    } else {
        // Repeated for a while because single writes to the matrix get lost; a blinking
        // display keeps its contents until the next refresh.
        const uint64_t until = Now() + TT::DisplayBurstMs;
        std::unique_lock<std::mutex> l(FDispLock);
        while (!FStopping && !FBlink && FDispCurrent == cur && Now() < until) {
            l.unlock();
            SendDigits(cur);
            l.lock();
            if (FStopping)
                break;
            FDispWake.wait_for(l, std::chrono::milliseconds(TT::DisplayRepeatWaitMs));
        }
    }
    // What the ring shows was recorded by each send; a burst held back by blinking sent
    // nothing, so the refresh still logs the number it finally shows.
    AShownAt = Now();
}

} // namespace tsr
