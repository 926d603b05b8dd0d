/*
 * Rules and texts for the external devices: which ring button presses count and what they do,
 * stepping and numbering tabs, sorting and labelling found rings, status and hint lines, and
 * captions for the key deck. Everything is a plain function of its arguments except
 * TGenkiButtonGate, which remembers the last press it accepted in order to drop repeats.
 */
#include "u_devicerules.h"


#include <cctype>
#include <cstdio>

namespace tsr {

namespace {
// Measures with a first snprintf on a null buffer, sizes the string to n, then writes with n+1 so
// the closing NUL lands in the string's own terminator slot: 80 with "%d%%" gives n=3 and "80%". A
// negative n gives an empty string.
std::string Format(const char* AFormat, auto... AArgs) {
    const int n = std::snprintf(nullptr, 0, AFormat, AArgs...);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(s.data(), s.size() + 1, AFormat, AArgs...);
    return s;
}

// Strips spaces, tabs, CR and LF at both ends; an all-blank name comes back empty.
std::string Trimmed(const std::string& A) {
    const auto first = A.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return A.substr(first, A.find_last_not_of(" \t\r\n") - first + 1);
}
} // namespace

int32_t StreamDeckStateColor(bool ABusy, bool AWaiting) {
    // Waiting outranks busy: with both true the waiting colour is used.
    if (AWaiting)
        return SdColorWaiting;
    if (ABusy)
        return SdColorWorking;
    return SdColorIdle;
}

bool SameDevicePath(const std::string& A, const std::string& B) {
    // Compares byte by byte, folding case so that two spellings of one device path match; paths of
    // different length never match.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool TGenkiButtonGate::Accept(int AId, int AAction, uint64_t ANowMs) {
    if (AAction != TGenkiButtonTuning::PressAction)
        return false;
    // A repeat of the same button within DebounceMs is dropped; another button is always taken.
    // Only accepted presses move FLastTick, so the window counts from the last accepted press.
    if (FAny && AId == FLastId && ANowMs - FLastTick < TGenkiButtonTuning::DebounceMs)
        return false;
    FAny = true;
    FLastId = AId;
    FLastTick = ANowMs;
    return true;
}

TGenkiCommand GenkiButtonCommand(int AId, bool AVoiceActive) {
    // Buttons 0 and 2 step to the next and previous tab, but while voice input is active both
    // toggle the view instead; button 1 toggles voice.
    switch (AId) {
    case 0:
        return AVoiceActive ? TGenkiCommand::gcToggleView : TGenkiCommand::gcNextTab;
    case 1:
        return TGenkiCommand::gcToggleVoice;
    case 2:
        return AVoiceActive ? TGenkiCommand::gcToggleView : TGenkiCommand::gcPreviousTab;
    default:
        return TGenkiCommand::gcNone;
    }
}

int SwitchTabIndex(int AActive, int ADelta, int APageCount) {
    if (APageCount <= 0)
        return -1;
    // Wraps one step each way: with 5 pages, index 0 and delta -1 gives 4, and index 4 and delta
    // +1 gives 0.
    int i = AActive + ADelta;
    if (i < 0)
        i = APageCount - 1;
    else if (i >= APageCount)
        i = 0;
    return i;
}

int GenkiTabNumber(int AIndex, int AActive, int APageCount) {
    if (APageCount <= 0)
        return 0;
    // One-based; a negative index falls back to the active tab, itself clamped to 0: index -1,
    // active -1, 3 pages gives 1.
    return (AIndex >= 0 ? AIndex : std::max(AActive, 0)) + 1;
}

std::vector<TGenkiFoundDevice> SortGenkiDevices(std::vector<TGenkiFoundDevice> ADevices) {
    // Strongest signal first (-40 dBm before -70); the stable sort keeps equal signals in the
    // order they were found.
    std::stable_sort(ADevices.begin(), ADevices.end(),
                     [](const TGenkiFoundDevice& A, const TGenkiFoundDevice& B) { return A.Rssi > B.Rssi; });
    return ADevices;
}

std::string GenkiDeviceListText(const TGenkiFoundDevice& ADevice) {
    std::string name = Trimmed(ADevice.Name);
    // A blank name gets a placeholder so the row still reads as a device.
    if (name.empty())
        name = "(ohne Namen)";
    return Format("%s   [%s]   %d dBm", name.c_str(), ADevice.Identifier.c_str(), ADevice.Rssi);
}

std::string GenkiScanStatusText(size_t ACount) {
    if (ACount == 0)
        return "Nichts gefunden - Ring einschalten und erneut scannen.";
    return Format("%d Geraete (staerkstes oben). Ring anklicken -> Connect.", static_cast<int>(ACount));
}

std::string GenkiStartupParameter(const std::string& AIdentifier) { return "/genki:" + AIdentifier; }

std::string GenkiConnectionStatus(bool AConnected, int ABattery) {
    if (!AConnected)
        return "Status: not connected";
    if (ABattery < 0)
        return "Status: Connected";
    // A negative battery means unknown, so no percentage is shown.
    return Format("Status: Connected   Battery %d%%", ABattery);
}

std::string GenkiSignalStatus(int ARssi) { return Format("Status: Connected   Signal %d dBm", ARssi); }

THintText BluetoothHint(bool AConnected, int ABattery) {
    if (!AConnected)
        return {"Genki Wave (Bluetooth)", false};
    if (ABattery < 0)
        return {"Genki Wave (connected)", true};
    return {Format("Genki Wave (%d%%)", ABattery), true};
}

THintText UsbHint(size_t ADecks, size_t ASticks) {
    if (ADecks == 0 && ASticks == 0)
        return {devtext::UsbIdleHint, false};
    std::string parts;
    // Only kinds with a count above zero are named, joined by ", "; with both at zero the idle
    // hint is returned instead.
    if (ADecks > 0)
        parts = Format("%d Stream Deck", static_cast<int>(ADecks));
    if (ASticks > 0)
        parts += (parts.empty() ? "" : ", ") + Format("%d BlinkStick", static_cast<int>(ASticks));
    return {"USB connected: " + parts, true};
}

std::string DeviceMenuCaption(const std::string& AProduct, const std::string& ASerial) {
    return ASerial.empty() ? AProduct : AProduct + " [" + ASerial + "]";
}

// Keys are shown one-based: key 0 reads "Key 1".
std::string StreamDeckKeyCaption(int AKey) { return "Key " + std::to_string(AKey + 1); }

std::string StreamDeckNoDisplayWarning(const std::string& AModel, int AKey) {
    return Format("%s has no key displays - key %d is now assigned to the active tab (no image).", AModel.c_str(),
                  AKey + 1);
}

std::string StreamDeckImageDialogTitle(const TStreamDeckModel* AModel, int AKey) {
    // Without a model the title is generic; otherwise it names the model, its image size twice and
    // whether images become JPEG or BMP.
    if (!AModel)
        return "Choose a Stream Deck key image - prefer SVG (any size)";
    return Format("%s - Key %d: prefer SVG (any size, stays sharp); PNG should be %dx%d px. Auto-converted to %s.",
                  AModel->Name, AKey + 1, AModel->ImgSize, AModel->ImgSize,
                  AModel->Format == TStreamDeckImageFormat::sdfJPEG ? "JPEG" : "BMP");
}

} // namespace tsr
