// The running side of the Stream Decks: one reader thread per deck found at start that turns
// input reports into key presses on the UI thread, and the writing of key pictures. Pictures
// are made by an injected encoder (the Qt pipeline in the program, anything in tests), and the
// devices are reached through a THidBackend; this unit itself draws nothing and links no Qt.
#pragma once

#include "u_hid.h"
#include "u_streamdeck.h"
#include "u_uiqueue.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tsr {

class TStreamDeckManager;

// A key press: the deck's path and the zero-based position of the key's state byte.
using TStreamDeckKeyEvent = std::function<void(const std::string& APath, int AKey)>;

// The encoded key picture for a model (BMP or JPEG file bytes): the image file drawn at the
// model's size, turned and mirrored, with the state dot when ADrawCircle and the colour is not
// StreamDeckNoColor. Raises (std::exception) with a message for the device log on failure.
using TStreamDeckImageEncoder = std::function<std::vector<uint8_t>(
    const std::string& AImageFile, const TStreamDeckModel& AModel, bool ADrawCircle, int32_t ACircleColor)>;

// One deck's reader thread. Runs from its creation until the device fails, cannot be opened,
// or Stop; the manager joins it.
class TStreamDeckReader {
public:
    TStreamDeckReader(TStreamDeckManager& AManager, std::string APath, bool AGen2, int AKeyCount);
    ~TStreamDeckReader();
    TStreamDeckReader(const TStreamDeckReader&) = delete;
    TStreamDeckReader& operator=(const TStreamDeckReader&) = delete;

    // Asks the thread to end; returns at once.
    void Stop();
    // Waits for the thread to end.
    void Join();
    // The thread has left its loop (for any reason).
    bool Finished() const { return FFinished.load(); }
    const std::string& Path() const { return FPath; }

private:
    void Execute();

    TStreamDeckManager& FManager;
    std::string FPath;
    bool FGen2;
    int FKeyCount;
    THidStop FStopEvent;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

class TStreamDeckManager {
public:
    TStreamDeckManager(TUiQueue& AQueue, THidBackend& ABackend, TStreamDeckImageEncoder AEncoder);
    // Stops every reader and waits for them; no key event arrives afterwards.
    ~TStreamDeckManager();
    TStreamDeckManager(const TStreamDeckManager&) = delete;
    TStreamDeckManager& operator=(const TStreamDeckManager&) = delete;

    // Once, at program start: brightness for every deck found and a reader per deck.
    void Start();
    // Ends every reader (all at once, then waits for each); key presses not yet delivered are
    // dropped. Also done by the destructor.
    void Stop();
    // Draws AImageFile into key AKey of the deck at APath; true only when every page was written.
    bool SetKeyImage(const std::string& APath, int AKey, const std::string& AImageFile, bool ADrawCircle,
                     int32_t ACircleColor);

    // Runs on the UI thread.
    TStreamDeckKeyEvent OnKeyDown;

    // For tests and diagnostics: the readers created by Start.
    size_t ReaderCount() const { return FReaders.size(); }
    const TStreamDeckReader& Reader(size_t AIndex) const { return *FReaders[AIndex]; }

private:
    friend class TStreamDeckReader;
    void SetBrightness(THidDevice& ADevice, bool AGen2, int APercent);
    void FireKey(const std::string& APath, int AKey);
    void DoKeyDown(const std::string& APath, int AKey);

    TUiQueue& FQueue;
    THidBackend& FBackend;
    TStreamDeckImageEncoder FEncoder;
    std::vector<std::unique_ptr<TStreamDeckReader>> FReaders;
    TLiveness FAlive;
};

} // namespace tsr
