// Output into the terminal page under flow control, both ends of it in one place. What is
// handed to the page counts as unacknowledged until the page reports that its terminal has
// parsed it, and no more is handed over while a window's worth is unacknowledged. An idle
// page gets output at once; a busy one gets what gathered meanwhile with its next
// acknowledgement, as one piece, so a flood costs a few large deliveries instead of one per
// read. When much has gathered the session is asked to stop reading its terminal (the child
// then waits, as on any terminal), so memory stays bounded. Nothing is dropped or reordered
// here, except on Reset: a page that went away is owed nothing.
// No Qt, no threads: everything runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tsr {

struct TOutputFlowTuning {
    // Most bytes handed to the page and not yet reported parsed; no new delivery starts
    // beyond it. Several deliveries fit, so the page always has the next one queued while
    // an acknowledgement travels back: a busy page takes each delivery and each
    // acknowledgement only between its slices of parsing and drawing, so a round trip lasts
    // tens of milliseconds, and a smaller window leaves the page idle (1 MB made a flood
    // 40 % slower). It stays far below the page terminal's discard limit (tens of MB), so
    // nothing is ever thrown away there. The price: after Ctrl+C in a flood, what was
    // handed over still scrolls by, a quarter of a second at most.
    static constexpr size_t WindowBytes = 8 * 1024 * 1024;
    // Most bytes in one delivery: every delivery costs the page a fixed share of work, so a
    // flood goes in a few large ones; the page's terminal parses them in slices anyway.
    static constexpr size_t MaxDeliveryBytes = 2 * 1024 * 1024;
    // Output kept back for a busy page at which the session stops reading its terminal, and
    // the level at or below which it reads again: the gap makes it read in large bursts
    // instead of starting and stopping with every delivery.
    static constexpr size_t HighWaterBytes = 4 * 1024 * 1024;
    static constexpr size_t LowWaterBytes = 2 * 1024 * 1024;
    // The page acknowledges parsed bytes in batches of at least this many (or when it has
    // nothing left to parse), so a flood costs one message back per batch.
    static constexpr size_t AckBytes = 64 * 1024;

    static_assert(LowWaterBytes < HighWaterBytes);
    static_assert(MaxDeliveryBytes * 2 <= WindowBytes, "room for the next delivery while one is parsed");
    static_assert(MaxDeliveryBytes <= HighWaterBytes - LowWaterBytes,
                  "one delivery from a paused queue does not end the pause on its own");
    static_assert(AckBytes <= MaxDeliveryBytes, "a delivery is acknowledged once it is parsed, not later");
};

class TOutputFlow {
public:
    // Hands bytes to the page (at most MaxDeliveryBytes at once).
    std::function<void(std::string_view ABytes)> OnDeliver;
    // The session should stop (true) or start again (false) reading its terminal.
    std::function<void(bool APaused)> OnPauseChanged;

    // Bytes for the page, in order.
    void Push(std::string_view ABytes);
    // The page reports this many more bytes parsed. More than is outstanding counts as all.
    void Ack(uint64_t ABytes);
    // The page is gone or a new one loads: nothing is outstanding, what waited is dropped
    // (a new page is repainted by the session), the session may read again, and output is
    // kept until the page opens.
    void Reset();
    // The page can take output now (its terminal exists).
    void Open();

    bool Paused() const { return FPaused; }
    uint64_t Unacked() const { return FUnacked; }
    size_t Waiting() const { return FWaiting.size() - FWaitingFrom; }

private:
    void Pump();
    void SetPaused(bool APaused);

    bool FOpen = false;
    uint64_t FUnacked = 0;
    bool FPaused = false;
    // Bytes kept for the page; the part before FWaitingFrom has been delivered already.
    std::string FWaiting;
    size_t FWaitingFrom = 0;
};

} // namespace tsr
