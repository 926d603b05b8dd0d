// The rules behind the device wiring, without Qt: the key colours of a tab's state, the list of
// Stream Deck key assignments, the ring's buttons (debounce and what each one does), the tab
// wrap-around and the number the ring shows, the order and texts of the ring scan, and the
// hints, menu captions and warnings the window shows. The Qt side (u_devicewiring) only
// applies them.
#pragma once

#include "u_genkiwave.h"
#include "u_streamdeck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tsr {

// Tab state colours of the key dot as 0xRRGGBB; waiting wins over working.
constexpr int32_t SdColorWaiting = 0xE03030;
constexpr int32_t SdColorWorking = 0x3878FF;
constexpr int32_t SdColorIdle = 0x44CC33;
int32_t StreamDeckStateColor(bool ABusy, bool AWaiting);

// Compares device paths the way the system does: without regard to ASCII case.
bool SameDevicePath(const std::string& A, const std::string& B);

// One key of one deck shown for a tab. TOwner is the tab's terminal (not owned).
template <typename TOwner>
struct TSdAssign {
    std::string Path;
    int Key = 0;
    std::string Source; // empty: no picture (a deck without key displays)
    TOwner* Panel = nullptr;
    int32_t LastColor = StreamDeckNoColor;
};

// All key assignments in creation order; a deck path and key pair occurs at most once.
template <typename TOwner>
class TSdAssignList {
public:
    // Replaces whatever held that key (on any tab) and appends the new entry.
    void Assign(const std::string& APath, int AKey, TOwner* APanel, const std::string& ASource) {
        for (size_t i = FItems.size(); i-- > 0;)
            if (FItems[i].Key == AKey && SameDevicePath(FItems[i].Path, APath))
                FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        FItems.push_back({APath, AKey, ASource, APanel, StreamDeckNoColor});
    }
    // Every entry of that tab goes; the keys keep their last picture.
    void RemoveOwner(const TOwner* APanel) {
        for (size_t i = FItems.size(); i-- > 0;)
            if (FItems[i].Panel == APanel)
                FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The first entry for that key; nullptr when the key is not assigned.
    const TSdAssign<TOwner>* Find(const std::string& APath, int AKey) const {
        for (const auto& a : FItems)
            if (a.Key == AKey && SameDevicePath(a.Path, APath))
                return &a;
        return nullptr;
    }
    // The entries of that tab whose picture must be redrawn for AColor; their cached colour is
    // set to it (a failed write is not retried at every state tick).
    std::vector<TSdAssign<TOwner>> TakeRedraws(const TOwner* APanel, int32_t AColor) {
        std::vector<TSdAssign<TOwner>> out;
        for (auto& a : FItems)
            if (a.Panel == APanel && !a.Source.empty() && a.LastColor != AColor) {
                a.LastColor = AColor;
                out.push_back(a);
            }
        return out;
    }
    void Clear() { FItems.clear(); }
    const std::vector<TSdAssign<TOwner>>& Items() const { return FItems; }

private:
    std::vector<TSdAssign<TOwner>> FItems;
};

// The ring's buttons: only a press (action 6) counts, and the same button again within 500 ms
// of its last accepted press is a bounce.
struct TGenkiButtonTuning {
    static constexpr int PressAction = 6;
    static constexpr uint64_t DebounceMs = 500;
    static constexpr int HoldRepeatMs = 90;
    static constexpr int EnterDelayMs = 900;
    static constexpr uint32_t ScanMs = 4000;
    static constexpr int AutoCheckMs = 9000;
    static constexpr int AutoCheckMenuOpenMs = 2000;
    static constexpr int BatteryEveryMs = 900000;
    static constexpr int FirstBatteryMs = 45000;
    static constexpr int DisplayAgainMs = 2000;
};

class TGenkiButtonGate {
public:
    // True when the press counts; it is then remembered with its time.
    bool Accept(int AId, int AAction, uint64_t ANowMs);

private:
    bool FAny = false;
    int FLastId = 0;
    uint64_t FLastTick = 0;
};

enum class TGenkiCommand { gcNone, gcNextTab, gcPreviousTab, gcToggleVoice, gcToggleView };
// What an accepted button does: with voice input on, the outer buttons switch the view.
TGenkiCommand GenkiButtonCommand(int AId, bool AVoiceActive);

// The page after AActive moved by ADelta, wrapping both ways; -1 without pages.
int SwitchTabIndex(int AActive, int ADelta, int APageCount);
// The number the ring shows: the page (AIndex, or the active one when AIndex < 0) plus one;
// 0 without pages.
int GenkiTabNumber(int AIndex, int AActive, int APageCount);

// Strongest signal first; equal strengths keep the scan order.
std::vector<TGenkiFoundDevice> SortGenkiDevices(std::vector<TGenkiFoundDevice> ADevices);
std::string GenkiDeviceListText(const TGenkiFoundDevice& ADevice);
std::string GenkiScanStatusText(size_t ACount);
std::string GenkiStartupParameter(const std::string& AIdentifier);
// The dialog's status line: not connected, connected, or connected with the battery.
std::string GenkiConnectionStatus(bool AConnected, int ABattery);
std::string GenkiSignalStatus(int ARssi);

struct THintText {
    std::string Text;
    bool Bold = false;
    bool operator==(const THintText&) const = default;
};
THintText BluetoothHint(bool AConnected, int ABattery);
THintText UsbHint(size_t ADecks, size_t ASticks);

// A deck or stick in the menus: its name, then its serial in brackets when it has one.
std::string DeviceMenuCaption(const std::string& AProduct, const std::string& ASerial);
std::string StreamDeckKeyCaption(int AKey);
// The key menu's tag: deck index × 100 + key index.
constexpr int SdKeyTag(int ADeck, int AKey) { return ADeck * 100 + AKey; }
std::string StreamDeckNoDisplayWarning(const std::string& AModel, int AKey);
// The file dialog's title; a model with key displays names its size and picture format.
std::string StreamDeckImageDialogTitle(const TStreamDeckModel* AModel, int AKey);

namespace devtext {
constexpr const char* NoActiveTab =
    "Please open a session tab first - USB devices are assigned to the active tab.";
constexpr const char* StreamDeckItem = "Elgato STREAM DECK";
constexpr const char* BlinkStickItem = "BlinkStick";
constexpr const char* NoStreamDeck = "No Stream Deck found";
constexpr const char* NoBlinkStick = "No BlinkStick found";
constexpr const char* RemoveAllSticks = "Remove all from this tab";
constexpr const char* ImageFilter = "Images (PNG, SVG) (*.png *.svg)";
constexpr const char* GenkiItem = "Genki Wave";
constexpr const char* DisplayTestItem = "Display test (digits 0-9)";
constexpr const char* NoBrowser = "no browser available";
constexpr const char* Searching = "Searching...";
constexpr const char* Connecting = "Connecting...";
constexpr const char* NotFoundQuestion =
    "Genki Wave could not be found.\r\n\r\nPlease press the MIDDLE button on your Genki Wave to make it "
    "discoverable, then click OK to try again.";
constexpr const char* UsbIdleHint = "USB devices (Stream Deck, BlinkStick)";
} // namespace devtext

} // namespace tsr
