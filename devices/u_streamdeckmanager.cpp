/*
 * TStreamDeckManager::Start enumerates the decks, sends each one its start brightness over a
 * short-lived handle and starts one TStreamDeckReader thread per deck. Each reader opens its own
 * handle, feeds input reports through TStreamDeckKeyState and hands new presses to FireKey, which
 * posts them onto the UI queue, where DoKeyDown calls OnKeyDown. SetKeyImage runs on the caller's
 * thread with a fresh handle: it encodes through the injected encoder, cuts the result into pages
 * and writes them in order. Stop ends all readers; the destructor calls it.
 */
#include "u_streamdeckmanager.h"

#include "u_errorlog.h"

#include <exception>

namespace tsr {

TStreamDeckReader::TStreamDeckReader(TStreamDeckManager& AManager, std::string APath, bool AGen2, int AKeyCount)
    : FManager(AManager), FPath(std::move(APath)), FGen2(AGen2), FKeyCount(AKeyCount) {
    // Started in the body, after the initialiser list has set FPath, FGen2 and FKeyCount, which
    // Execute reads.
    FThread = std::thread([this] { Execute(); });
}

// Stop comes first because the reader's Read only returns early through FStopEvent; a Join alone
// could wait on a blocked read.
TStreamDeckReader::~TStreamDeckReader() {
    Stop();
    Join();
}

void TStreamDeckReader::Stop() { FStopEvent.Set(); }

void TStreamDeckReader::Join() {
    if (FThread.joinable())
        FThread.join();
}

// Runs on the reader thread; every exit path sets FFinished.
void TStreamDeckReader::Execute() {
    THidError error;
    std::unique_ptr<THidDevice> device = FManager.FBackend.Open(FPath, error);
    if (!device) {
        StreamDeckLog(StreamDeckReaderOpenFailedLine(error.Code, FPath));
        if (const std::string advice = HidOpenAdvice(error); !advice.empty())
            StreamDeckLog(advice);
        FFinished = true;
        return;
    }
    // Key state lives only as long as this handle, so each new reader starts with every key
    // released.
    TStreamDeckKeyState keys(FGen2, FKeyCount);
    std::vector<uint8_t> buffer(TStreamDeckTuning::InputReportSize);
    while (!FStopEvent.IsSet()) {
        const int n = device->Read(buffer, FStopEvent);
        if (n == 0)
            continue; // stopped: the loop condition ends it
        if (n < 0) {
            // Unplugged, most likely: a failed read never succeeds again on this handle.
            if (!FStopEvent.IsSet())
                StreamDeckLog(StreamDeckReaderReadFailedLine(device->LastError().Code, FPath,
                                                             device->LastError().Text));
            break;
        }
        // Called from the reader thread; FireKey only posts, so OnKeyDown runs on the UI queue.
        for (const int key : keys.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))))
            FManager.FireKey(FPath, key);
    }
    FFinished = true;
}

TStreamDeckManager::TStreamDeckManager(TUiQueue& AQueue, THidBackend& ABackend, TStreamDeckImageEncoder AEncoder)
    : FQueue(AQueue), FBackend(ABackend), FEncoder(std::move(AEncoder)) {}

TStreamDeckManager::~TStreamDeckManager() { Stop(); }

void TStreamDeckManager::Start() {
    std::vector<TStreamDeckInfo> decks;
    EnumerateStreamDecks(FBackend, decks);
    for (const TStreamDeckInfo& d : decks) {
        TStreamDeckModel model;
        // EnumerateStreamDecks returns only known models, so this lookup just fetches Gen2 and
        // KeyCount for the reader.
        if (!FindStreamDeckModel(d.Pid, model))
            continue;
        THidError error;
        // A deck that cannot be opened here gets no brightness; its reader logs why.
        if (std::unique_ptr<THidDevice> device = FBackend.Open(d.Path, error))
            SetBrightness(*device, model.Gen2, TStreamDeckTuning::StartBrightness);
        FReaders.push_back(std::make_unique<TStreamDeckReader>(*this, d.Path, model.Gen2, model.KeyCount));
    }
}

void TStreamDeckManager::Stop() {
    // Killed first, so key presses already queued but not yet run find the token false and do
    // nothing.
    FAlive.Kill();
    // All at once, so they end in parallel, then each is waited for.
    for (auto& r : FReaders)
        r->Stop();
    for (auto& r : FReaders)
        r->Join();
}

void TStreamDeckManager::SetBrightness(THidDevice& ADevice, bool AGen2, int APercent) {
    const std::vector<uint8_t> report = StreamDeckBrightnessReport(AGen2, APercent);
    // A deck that refuses it keeps its own brightness; nothing else depends on it.
    ADevice.SendFeatureReport(report);
}

void TStreamDeckManager::FireKey(const std::string& APath, int AKey) {
    // The closure copies the path and the alive token; this is touched only while the token still
    // reads true.
    FQueue.Post([alive = FAlive.Token(), this, APath, AKey] {
        if (alive->load())
            DoKeyDown(APath, AKey);
    });
}

void TStreamDeckManager::DoKeyDown(const std::string& APath, int AKey) {
    if (OnKeyDown)
        OnKeyDown(APath, AKey);
}

bool TStreamDeckManager::SetKeyImage(const std::string& APath, int AKey, const std::string& AImageFile,
                                     bool ADrawCircle, int32_t ACircleColor) {
    THidError error;
    std::unique_ptr<THidDevice> device = FBackend.Open(APath, error);
    if (!device) {
        StreamDeckLog(StreamDeckSetImageOpenFailedLine(error.Code, APath));
        if (const std::string advice = HidOpenAdvice(error); !advice.empty())
            StreamDeckLog(advice);
        return false;
    }
    TStreamDeckModel model;
    // The model is taken from the opened device's own ids, so a path that now names another
    // device, or a model without displays, gives false without a log line.
    if (device->Info().VendorId != StreamDeckVendorId || !FindStreamDeckModel(device->Info().ProductId, model) ||
        model.ImgSize <= 0)
        return false;
    std::vector<uint8_t> image;
    try {
        image = FEncoder(AImageFile, model, ADrawCircle, ACircleColor);
    } catch (const std::exception& e) {
        StreamDeckLog(StreamDeckEncodeErrorLine(e.what()));
        return false;
    }
    if (image.empty())
        return false;
    // For the original deck, a 15,606-byte BMP with two equal parts gives a payload of min(8175,
    // 7803) = 7803: two pages, numbered 1 and 2.
    const std::vector<std::vector<uint8_t>> pages = StreamDeckImagePages(model, AKey, image);
    int written = 0;
    bool ok = true;
    for (const std::vector<uint8_t>& page : pages) {
        if (!device->Write(page)) {
            // written counts the pages already sent, so the log names the zero-based index of the
            // failed page.
            StreamDeckLog(StreamDeckWriteFailedLine(device->LastError().Code, written));
            ok = false;
            break;
        }
        ++written;
    }
    // Logged on success and on failure alike, with the pages that went out.
    StreamDeckLog(StreamDeckSetImageLine(model.Name, AKey, image.size(), written, ok));
    return ok;
}

} // namespace tsr
