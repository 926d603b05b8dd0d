/*
 * Connects the USB devices to the Qt window. It builds the USB button's menu and assigns deck keys
 * and sticks to the tab that was active when the menu opened. It redraws a key's picture when its
 * tab's state colour changes, and brings a key's tab to the front when the key is pressed. The
 * constructor only creates timers; Start creates the deck manager and the ring driver and routes
 * their callbacks to members, and Stop tears everything down once. Between building a menu and
 * acting on the chosen entry, the enumerated devices and the menu's tab are kept in members.
 * FSdAssigns is the record of which key belongs to which tab.
 */
#include "u_devicewiring.h"
#include "u_devicewiringparts.h"

#include "u_bleqt.h"
#include "u_blinkstickqueue.h"
#include "u_genkiform.h"
#include "u_genkiwait.h"
#include "u_hidapi.h"
#include "u_sessionlookup.h"
#include "u_speech.h"
#include "u_streamdeckimage.h"
#include "u_streamdeckmanager.h"
#include "u_termpanel.h"
#include "u_uidialogs.h"
#include "u_uiqueue_qt.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace tsr {

namespace {
// Shared by every wiring instance in the process and never deleted here; nullptr means the real
// ring, pop-ups, dialogs and speech are used.
const TDeviceSeams* GSeams = nullptr;
} // namespace

namespace wiring {

const TDeviceSeams* Seams() { return GSeams; }

QString Q(const std::string& A) { return QString::fromStdString(A); }

// Milliseconds since the first call, from a function-local timer started once, plus one million: 5
// ms after the first call it returns 1,000,005.
uint64_t TickMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<uint64_t>(clock.elapsed()) + 1'000'000; // never near zero
}

// A null button is ignored. A bold hint is HTML-escaped before being wrapped in <b>, so text such
// as "a < b" stays literal. The plain text and the bold flag are also stored as dynamic properties
// on the button.
void SetHint(QToolButton* AButton, const THintText& AHint) {
    if (!AButton)
        return;
    const QString text = Q(AHint.Text);
    AButton->setToolTip(AHint.Bold ? QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()) : text);
    AButton->setProperty("tsrHint", text);
    AButton->setProperty("tsrHintBold", AHint.Bold);
}

} // namespace wiring

using namespace wiring;

// Opens no device; that waits for Start. The voice timer repeats every 90 ms to keep space held in
// the dictating tab. The auto-connect timer is single-shot and is re-armed by the ring's
// auto-connect path. The battery timer repeats every 900000 ms (15 minutes) once connected.
TDeviceWiring::TDeviceWiring(const ISessionLookup& ASessions, TDeviceWiringHost AHost)
    : FSessions(ASessions), FHost(std::move(AHost)) {
    setObjectName(QStringLiteral("FDevices"));
    // Each timer is a child of this object, so Qt deletes it with the wiring; the object name
    // makes it findable with findChild.
    const auto timer = [this](const char* AName, int AMs, bool ASingle) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromUtf8(AName));
        t->setInterval(AMs);
        t->setSingleShot(ASingle);
        return t;
    };
    FVoiceTimer = timer("FVoiceTimer", TGenkiButtonTuning::HoldRepeatMs, false);
    connect(FVoiceTimer, &QTimer::timeout, this, [this] {
        if (FVoiceActive && FVoiceTerminal)
            FVoiceTerminal->HoldSpace(true);
    });
    FGenkiAutoTimer = timer("FGenkiAutoTimer", TGenkiButtonTuning::AutoCheckMs, true);
    connect(FGenkiAutoTimer, &QTimer::timeout, this, [this] { GenkiAutoTimerTick(); });
    FGenkiBatteryTimer = timer("FGenkiBatteryTimer", TGenkiButtonTuning::BatteryEveryMs, false);
    connect(FGenkiBatteryTimer, &QTimer::timeout, this, [this] {
        if (FGenki && FGenki->Connected())
            FGenki->RequestBattery(); // the driver waits for the answer on its own thread
    });
}

// Stop returns early once FStopped is set, so destruction after an explicit Stop does nothing
// more.
TDeviceWiring::~TDeviceWiring() { Stop(); }

void TDeviceWiring::SetSeams(const TDeviceSeams* ASeams) { GSeams = ASeams; }

THidBackend& TDeviceWiring::Hid() const { return AppHidBackend(); }

// The deck manager gets the app's UI queue, the HID backend and the key-image encoder. The ring
// comes from the seam's factory when one is set, otherwise from the Qt driver. Ends by refreshing
// the USB hint, which also refreshes the Bluetooth hint.
void TDeviceWiring::Start() {
    FStreamDeck = std::make_unique<TStreamDeckManager>(AppUiQueue(), Hid(), EncodeStreamDeckKeyImage);
    FStreamDeck->OnKeyDown = [this](const std::string& APath, int AKey) { StreamDeckKeyDown(APath, AKey); };
    FStreamDeck->Start();

    FGenki = GSeams && GSeams->MakeRing ? GSeams->MakeRing() : MakeQtGenkiWave();
    FGenki->OnButton = [this](int AId, int AAction) { GenkiButton(AId, AAction); };
    FGenki->OnDevices = [this](const std::vector<TGenkiFoundDevice>& ADevices) { GenkiDevicesFound(ADevices); };
    FGenki->OnConnected = [this] { GenkiConnected(); };
    FGenki->OnDisconnected = [this] { GenkiDisconnected(); };
    FGenki->OnBattery = [this](int APercent) { GenkiBattery(APercent); };
    FGenki->OnRssi = [this](int ARssi) { GenkiRssi(ARssi); };
    // Gestures and MIDI notes are not used: the gesture gate stays closed.
    FGenki->OnMidi = [](uint8_t, uint8_t, uint8_t) {};
    UpdateUsbStatus();
}

// Runs only once. Timers stop and the wait page closes before the devices are destroyed; the
// single-shot callbacks elsewhere check FStopped for the same reason. The deck manager is stopped
// before it is reset, and every page's sticks are cleared before the stick queue is flushed.
void TDeviceWiring::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    FVoiceTimer->stop();
    FGenkiAutoTimer->stop();
    FGenkiBatteryTimer->stop();
    CloseGenkiWait();
    if (FStreamDeck)
        FStreamDeck->Stop();
    FStreamDeck.reset();
    FSdAssigns.Clear();
    FGenki.reset();
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (TTerminalPanel* t = FSessions.TerminalAt(i))
            t->ClearBlinkSticks();
    // The sticks go dark before the program ends, not with the colours still queued.
    AppBlinkStickQueue().Flush();
    // FGenkiForm is a QPointer, so it is already null if the window destroyed the dialog; deleting
    // null does nothing.
    delete FGenkiForm;
}

// Linear search over the current pages. Returns -1 for null or for a terminal no longer on any
// page, which is how keys whose tab has closed are recognised.
int TDeviceWiring::IndexOfTerminal(const TTerminalPanel* ATerminal) const {
    if (!ATerminal)
        return -1;
    for (int i = 0; i < FSessions.PageCount(); ++i)
        if (FSessions.TerminalAt(i) == ATerminal)
            return i;
    return -1;
}

// -1 when no tab is active; SwitchTabIndex and GenkiTabNumber take that value as it is.
int TDeviceWiring::ActiveIndex() const { return IndexOfTerminal(FSessions.ActiveTerminal()); }

// The window's focus handling is paused while the menu is up, and FPopupActive is true for that
// whole time. The auto-connect tick reads that flag and postpones its not-found question instead
// of stacking a dialog on an open menu.
QAction* TDeviceWiring::Popup(QMenu& AMenu) {
    if (FHost.PauseFocus)
        FHost.PauseFocus();
    FPopupActive = true;
    QAction* chosen = GSeams && GSeams->Popup ? GSeams->Popup(AMenu) : AMenu.exec(QCursor::pos());
    FPopupActive = false;
    if (FHost.ResumeFocus)
        FHost.ResumeFocus();
    return chosen;
}

// -1 makes the ring show the active page's number.
void TDeviceWiring::ToolbarUpdated() {
    const TTerminalPanel* t = FSessions.ActiveTerminal();
    UpdateUsbButtonColor(t && t->HasBlinkStick());
    ShowGenkiTabNumber(-1);
}

// Closed tabs are collected first and removed afterwards, because RemoveStreamDeckKeys erases from
// the list being walked. A tab with several keys is collected several times; the later removals
// find nothing.
void TDeviceWiring::PagesChanged() {
    std::vector<TTerminalPanel*> gone;
    for (const auto& a : FSdAssigns.Items())
        if (IndexOfTerminal(a.Panel) < 0)
            gone.push_back(a.Panel);
    for (TTerminalPanel* t : gone)
        RemoveStreamDeckKeys(t);
}

// The USB menu.

void TDeviceWiring::ShowUsbMenu() {
    TTerminalPanel* t = FSessions.ActiveTerminal();
    // Keys and sticks are always assigned to the active tab, so with no active tab only a warning
    // is shown.
    if (!t) {
        TUiDialogs::ShowWarning(QString::fromUtf8(devtext::NoActiveTab));
        return;
    }
    if (!FUsbMenu)
        FUsbMenu = std::make_unique<QMenu>();
    FUsbMenu->clear();
    QMenu* decks = FUsbMenu->addMenu(QString::fromUtf8(devtext::StreamDeckItem));
    decks->setObjectName(QStringLiteral("FSdMenu"));
    BuildStreamDeckMenu(*decks, t);
    QMenu* sticks = FUsbMenu->addMenu(QString::fromUtf8(devtext::BlinkStickItem));
    sticks->setObjectName(QStringLiteral("FBlinkMenu"));
    BuildBlinkStickMenu(*sticks, t);
    QAction* chosen = Popup(*FUsbMenu);
    if (!chosen)
        return;
    // tsrKind says which builder made the action, and its data is that builder's tag: deck×100+key
    // for a key, a stick index, or -1 for clearing all sticks.
    const QString kind = chosen->property("tsrKind").toString();
    if (kind == QLatin1String("deck"))
        StreamDeckKeyClick(chosen->data().toInt());
    else if (kind == QLatin1String("stick"))
        BlinkStickClick(chosen->data().toInt());
}

// The tab and the decks are captured at build time because the chosen tag is only an index into
// FSdMenuDecks. FSdMenuTerminal is a QPointer, so it turns null if the tab closes before the
// choice is handled.
void TDeviceWiring::BuildStreamDeckMenu(QMenu& AMenu, TTerminalPanel* ATerminal) {
    FSdMenuTerminal = ATerminal;
    FSdMenuDecks.clear();
    EnumerateStreamDecks(Hid(), FSdMenuDecks);
    if (FSdMenuDecks.empty()) {
        AMenu.addAction(QString::fromUtf8(devtext::NoStreamDeck))->setEnabled(false);
        return;
    }
    for (size_t d = 0; d < FSdMenuDecks.size(); ++d) {
        const TStreamDeckInfo& deck = FSdMenuDecks[d];
        QMenu* keys = AMenu.addMenu(Q(DeviceMenuCaption(deck.ProductName, deck.Serial)));
        for (int k = 0; k < deck.KeyCount; ++k) {
            QAction* a = keys->addAction(Q(StreamDeckKeyCaption(k)));
            // For example, deck 1, key 7 gives tag 107, which StreamDeckKeyClick splits back with
            // /100 and %100; the split holds only while keys stay below 100.
            a->setData(SdKeyTag(static_cast<int>(d), k));
            a->setProperty("tsrKind", QStringLiteral("deck"));
        }
    }
}

// Each stick is a checkable entry, checked when this tab already lights it; the last entry carries
// tag -1 and clears all of the tab's sticks.
void TDeviceWiring::BuildBlinkStickMenu(QMenu& AMenu, TTerminalPanel* ATerminal) {
    FBlinkMenuTerminal = ATerminal;
    FBlinkMenuSticks.clear();
    EnumerateBlinkSticks(Hid(), FBlinkMenuSticks);
    if (FBlinkMenuSticks.empty()) {
        AMenu.addAction(QString::fromUtf8(devtext::NoBlinkStick))->setEnabled(false);
        return;
    }
    for (size_t i = 0; i < FBlinkMenuSticks.size(); ++i) {
        const TBlinkStickInfo& s = FBlinkMenuSticks[i];
        QAction* a = AMenu.addAction(Q(DeviceMenuCaption(s.ProductName, s.Serial)));
        a->setCheckable(true);
        a->setChecked(ATerminal->HasBlinkStickPath(Q(s.Path)));
        a->setData(static_cast<int>(i));
        a->setProperty("tsrKind", QStringLiteral("stick"));
    }
    AMenu.addSeparator();
    QAction* off = AMenu.addAction(QString::fromUtf8(devtext::RemoveAllSticks));
    off->setData(-1);
    off->setProperty("tsrKind", QStringLiteral("stick"));
}

void TDeviceWiring::BlinkStickClick(int ATag) {
    TTerminalPanel* t = FBlinkMenuTerminal;
    if (!t)
        return;
    if (ATag == -1) {
        t->ClearBlinkSticks();
    } else if (ATag >= 0 && ATag < static_cast<int>(FBlinkMenuSticks.size())) {
        const QString path = Q(FBlinkMenuSticks[static_cast<size_t>(ATag)].Path);
        if (t->HasBlinkStickPath(path)) {
            t->RemoveBlinkStick(path);
        } else {
            // A stick shows one tab at a time.
            for (int i = 0; i < FSessions.PageCount(); ++i)
                if (TTerminalPanel* other = FSessions.TerminalAt(i); other && other != t)
                    other->RemoveBlinkStick(path);
            t->AddBlinkStick(path);
        }
    } else {
        return;
    }
    // The USB glyph reflects only the active tab.
    if (t == FSessions.ActiveTerminal())
        UpdateUsbButtonColor(t->HasBlinkStick());
}

// For example, tag 205 is deck 2, key 5. A model known to have no key display (image size 0) is
// assigned without a picture and a warning is shown. Any other model gets a file picker; an
// unknown model gets a title that names no size.
void TDeviceWiring::StreamDeckKeyClick(int ATag) {
    TTerminalPanel* t = FSdMenuTerminal;
    const int deckIndex = ATag / 100;
    const int key = ATag % 100;
    if (!t || !FStreamDeck || ATag < 0 || deckIndex >= static_cast<int>(FSdMenuDecks.size()))
        return;
    const TStreamDeckInfo deck = FSdMenuDecks[static_cast<size_t>(deckIndex)];
    TStreamDeckModel model;
    const bool known = FindStreamDeckModel(deck.Pid, model);
    if (known && model.ImgSize == 0) {
        AssignStreamDeckKey(deck.Path, key, t, std::string());
        TUiDialogs::ShowWarning(Q(StreamDeckNoDisplayWarning(model.Name, key)));
        return;
    }
    QString file;
    bool ok = false;
    // ok and file are read right after this call, so a dismissed picker, or a callback that has
    // not run yet, leaves ok false and nothing is assigned.
    TUiDialogs::PickFile(QString(), Q(StreamDeckImageDialogTitle(known ? &model : nullptr, key)),
                         QString::fromUtf8(devtext::ImageFilter), [&](bool AOk, const QString& AFile) {
                             ok = AOk;
                             file = AFile;
                         });
    // The QPointer is checked again because the tab may have closed while the picker was open.
    if (ok && t == FSdMenuTerminal)
        AssignStreamDeckKey(deck.Path, key, t, file.toStdString());
}

void TDeviceWiring::AssignStreamDeckKey(const std::string& APath, int AKey, TTerminalPanel* ATerminal,
                                        const std::string& AImageFile) {
    // The new entry starts with StreamDeckNoColor as its cached colour, which the refresh below
    // compares with the tab's state colour.
    FSdAssigns.Assign(APath, AKey, ATerminal, AImageFile);
    RefreshStreamDeckKeys(ATerminal);
}

void TDeviceWiring::RefreshStreamDeckKeys(TTerminalPanel* ATerminal) {
    if (!FStreamDeck || !ATerminal)
        return;
    // For example, a tab going from idle to waiting writes its keys with 0xE03030; the next blink
    // tick reports waiting again and writes nothing. Keys without a picture are never drawn here.
    const int32_t colour = StreamDeckStateColor(ATerminal->Busy(), ATerminal->Waiting());
    // Only keys whose colour changed are written: a waiting tab reports every blink tick.
    for (const auto& a : FSdAssigns.TakeRedraws(ATerminal, colour))
        FStreamDeck->SetKeyImage(a.Path, a.Key, a.Source, true, colour);
}

// Only the mapping goes; the keys keep their last picture on the device, and presses on them are
// then ignored.
void TDeviceWiring::RemoveStreamDeckKeys(TTerminalPanel* ATerminal) { FSdAssigns.RemoveOwner(ATerminal); }

void TDeviceWiring::StreamDeckKeyDown(const std::string& APath, int AKey) {
    const auto* a = FSdAssigns.Find(APath, AKey);
    if (!a)
        return;
    TTerminalPanel* t = a->Panel;
    const int page = IndexOfTerminal(t);
    // The entry's tab is no longer on a page, so all of that tab's entries are dropped on first
    // use instead of activating a dead page.
    if (page < 0) {
        RemoveStreamDeckKeys(t);
        return;
    }
    if (FHost.ActivatePage)
        FHost.ActivatePage(page);
    if (QWidget* w = FHost.Window) {
        // showNormal restores a minimized window; raise and activateWindow then bring it forward,
        // as far as the window system allows.
        if (w->isMinimized())
            w->showNormal();
        w->show();
        w->raise();
        w->activateWindow();
    }
    t->FocusTerminal();
}

void TDeviceWiring::UpdateUsbButtonColor(bool AHasStick) {
    QToolButton* b = FHost.UsbButton;
    if (!b)
        return;
    // The style sheet as it was before the first call is kept in tsrBaseStyle. Each call therefore
    // appends one colour rule to the original rather than piling up rules. Orange marks a tab with
    // a stick, light grey a tab without one.
    if (!b->property("tsrBaseStyle").isValid())
        b->setProperty("tsrBaseStyle", b->styleSheet());
    const QColor colour = AHasStick ? QColor(255, 149, 10) : QColor(212, 212, 212);
    b->setProperty("tsrGlyphColor", colour);
    // The hover look of the bar still wins; only the resting glyph changes colour.
    b->setStyleSheet(b->property("tsrBaseStyle").toString() +
                     QStringLiteral("QToolButton:enabled:!hover { color: %1; }").arg(colour.name()));
}

// Enumerates the decks and sticks present at each call (each usage tick), so the hint follows
// plugging without device events.
void TDeviceWiring::UpdateUsbStatus() {
    std::vector<TStreamDeckInfo> decks;
    std::vector<TBlinkStickInfo> sticks;
    EnumerateStreamDecks(Hid(), decks);
    EnumerateBlinkSticks(Hid(), sticks);
    SetHint(FHost.UsbButton, UsbHint(decks.size(), sticks.size()));
    UpdateBluetoothHint();
}

} // namespace tsr
