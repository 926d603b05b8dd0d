#include "u_outputflow.h"

#include <algorithm>

namespace tsr {

void TOutputFlow::Push(std::string_view ABytes) {
    if (ABytes.empty())
        return;
    if (FOpen && FUnacked == 0 && Waiting() == 0 && ABytes.size() <= TOutputFlowTuning::MaxDeliveryBytes) {
        // An idle page: straight through, no copy kept (typing and its echo take this path).
        FUnacked = ABytes.size();
        if (OnDeliver)
            OnDeliver(ABytes);
        return;
    }
    FWaiting.append(ABytes);
    // A busy page gets this with its next acknowledgement, together with whatever else comes.
    if (FOpen && FUnacked == 0)
        Pump();
    else
        SetPaused(FPaused ? Waiting() > TOutputFlowTuning::LowWaterBytes
                          : Waiting() >= TOutputFlowTuning::HighWaterBytes);
}

void TOutputFlow::Ack(uint64_t ABytes) {
    FUnacked -= std::min(ABytes, FUnacked);
    Pump();
}

void TOutputFlow::Reset() {
    FOpen = false;
    FUnacked = 0;
    FWaiting.clear();
    FWaitingFrom = 0;
    SetPaused(false);
}

void TOutputFlow::Open() {
    FOpen = true;
    Pump();
}

void TOutputFlow::Pump() {
    while (FOpen && Waiting() > 0 && FUnacked < TOutputFlowTuning::WindowBytes) {
        const size_t n = std::min(Waiting(), TOutputFlowTuning::MaxDeliveryBytes);
        const std::string_view piece(FWaiting.data() + FWaitingFrom, n);
        FWaitingFrom += n;
        FUnacked += n;
        if (OnDeliver)
            OnDeliver(piece);
    }
    if (Waiting() == 0) {
        FWaiting.clear();
        FWaitingFrom = 0;
    } else if (FWaitingFrom > FWaiting.size() / 2) {
        // What was sent must not pile up in front of what still waits.
        FWaiting.erase(0, FWaitingFrom);
        FWaitingFrom = 0;
    }
    SetPaused(FPaused ? Waiting() > TOutputFlowTuning::LowWaterBytes : Waiting() >= TOutputFlowTuning::HighWaterBytes);
}

void TOutputFlow::SetPaused(bool APaused) {
    if (APaused == FPaused)
        return;
    FPaused = APaused;
    if (OnPauseChanged)
        OnPauseChanged(APaused);
}

} // namespace tsr
