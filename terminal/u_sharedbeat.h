// A repeating timer shared by every owner of one kind (all tabs' drop-target checks, all
// waiting tabs' blink): one wake-up per period for all of them, and no timer at all while
// nobody watches. What a tick does is each owner's business; this unit only keeps the beat.
#pragma once

#include <QPointer>
#include <functional>
#include <map>

class QTimer;

namespace tsr {

class TSharedBeat {
public:
    TSharedBeat(int AIntervalMs, const char* AName);
    TSharedBeat(const TSharedBeat&) = delete;
    TSharedBeat& operator=(const TSharedBeat&) = delete;

    // ATick runs on every beat from now until Unwatch(AOwner). A new owner starts the period
    // afresh, so its first tick is a whole period away; watching again only replaces ATick.
    void Watch(const void* AOwner, std::function<void()> ATick);
    void Unwatch(const void* AOwner);
    // The timer runs (tests).
    bool Running() const;

private:
    QTimer* Timer();

    int FIntervalMs;
    const char* FName;
    QPointer<QTimer> FTimer;
    std::map<const void*, std::function<void()>> FWatchers;
};

} // namespace tsr
