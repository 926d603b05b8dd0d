// The main window's background video, volume, watermark, colour and summary note with real
// tabs, real pages playing real (generated) clips and the scripted Claude behind TSR_COMMAND;
// dialogs are answered through the dialog seam.
#include "u_errorlog.h"
#include "u_formprobe.h"
#include "u_guitestenv.h"
#include "u_main.h"
#include "u_panelprobe.h"
#include "u_settingskeys.h"
#include "u_summarytext.h"
#include "u_termpanel.h"
#include "u_testenv.h"
#include "u_uidialogs.h"
#include "u_videovolume.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cstdlib>
#include <deque>
#include <set>
#include <tuple>
#include <gtest/gtest.h>

using namespace tsr;
using test::WaitUntil;
namespace fs = std::filesystem;

namespace {

// A small clip made by ffmpeg (a Debian package of the set-up): ASeconds of test picture and
// a tone, encoded as ACodecArgs say.
void MakeClip(const fs::path& APath, double ASeconds, const char* ACodecArgs = "-c:v libvpx -b:v 100k -an") {
    // A 64x48 test pattern at 10 frames a second and a 440 Hz tone for ASeconds; the default
    // arguments make VP8 video and drop the tone (-an), and the single quotes keep the path one
    // shell argument.
    const std::string d = std::to_string(ASeconds);
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=" + d +
                            " -f lavfi -i sine=frequency=440:duration=" + d + " " + ACodecArgs + " '" +
                            APath.string() + "'";
    // A non-zero exit or a missing file stops here with a hint to install ffmpeg.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg could not make " << APath << " (is ffmpeg installed?)";
    ASSERT_TRUE(fs::exists(APath));
}

// Runs AScript in the tab's browser and waits up to 5 s for its value as text; strings come back
// with their quotes, hence the comparisons with "\"function\"" and endsWith(name + "\"") below.
QString Eval(TTerminalPanel* ATerminal, const QString& AScript) {
    return Probe(ATerminal).Browser()->ExecuteScriptWait(AScript, 5000);
}

// The three scripts read the page's bgvideo element: its src attribute, its play position in
// seconds and its volume from 0 to 1.
const QString kVideoSrc = QStringLiteral("document.getElementById('bgvideo').getAttribute('src')");
const QString kVideoTime = QStringLiteral("document.getElementById('bgvideo').currentTime");
const QString kVideoVolume = QStringLiteral("document.getElementById('bgvideo').volume");

// Read from disk on every call, so a check sees what has actually been written.
std::string SettingsText() { return test::ReadAll(SettingsFileName()); }

// Builds on TFormTest, whose Answers queue, Asked list and PausedDuringDialog counts the tests
// use; SetUp adds the folder the clips are made in.
class TVideoWindowTest : public test::TFormTest {
protected:
    void SetUp() override {
        TFormTest::SetUp();
        fs::create_directories(Dir / "videos");
    }
    // AVideoFolder: the settings' background video folder ("" = none).
    void Open(const std::string& AVideoFolder = "", bool ARandom = false, int AVolume = 100) {
        // Written before the window is built, so it starts with this folder, order and volume;
        // random order is off unless asked, so the playlist follows the listing.
        test::WriteAll(SettingsFileName(), std::string("[") + TSettingsKeys::UiSection + "]\n" +
                                               "BackgroundVideoFolder=" + AVideoFolder + "\n" +
                                               "VideoRandomOrder=" + (ARandom ? "1" : "0") + "\n" +
                                               "VideoVolume=" + std::to_string(AVolume) + "\n");
        Form = std::make_unique<TFormMain>(QStringList{});
        Form->show();
        // Lets the shown window run its first events before a test goes on.
        QApplication::processEvents();
    }
    // A tab counts as up once it has a session and its page defines __setBgVideo, the point from
    // which it can be given a video.
    bool PageUp(int AIndex) {
        return WaitUntil([&] {
            TTerminalPanel* t = Form->TerminalAt(AIndex);
            return t && Probe(t).Session() != nullptr && Eval(t, "typeof window.__setBgVideo") == "\"function\"";
        });
    }
    // Folders under Dir by name; "a" and "b" serve as the tabs' session folders.
    QString D(const char* ASub) const { return QString::fromStdString((Dir / ASub).string()); }

};

} // namespace

// ---- playlist in the pages -------------------------------------------------------------

TEST_F(TVideoWindowTest, VideoANewTabJoinsTheRunningVideoAtTheSharedPosition) {
    // A 30-second clip keeps playing for the whole test, so the second tab joins the same file.
    MakeClip(Dir / "videos" / "long.webm", 30);
    Open((Dir / "videos").string());
    Form->OpenSession(D("a"));
    ASSERT_TRUE(PageUp(0));
    TTerminalPanel* first = Form->TerminalAt(0);
    ASSERT_TRUE(WaitUntil([&] { return Eval(first, kVideoTime).toDouble() > 0; })) << "the first tab plays";
    // Let the shared clock run on, then open the second tab.
    ASSERT_TRUE(WaitUntil([&] { return Eval(first, kVideoTime).toDouble() >= 3.0; }, 20000));
    // Seconds since the shared start of this video; if 3.4 s have passed, the second tab must be
    // at 2.4 s or later, one second of slack.
    const double startedAfter =
        std::chrono::duration<double>(std::chrono::system_clock::now() - Form->Video().VideoEpoch()).count();
    Form->OpenSession(D("b"));
    ASSERT_TRUE(PageUp(1));
    TTerminalPanel* second = Form->TerminalAt(1);
    ASSERT_TRUE(WaitUntil([&] { return Eval(second, kVideoTime).toDouble() > 0; }));
    EXPECT_EQ(Eval(second, kVideoSrc), Eval(first, kVideoSrc)) << "the same file";
    EXPECT_GE(Eval(second, kVideoTime).toDouble(), startedAfter - 1.0)
        << "joined at the shared position, not from the start";
    // The new tab carries the playlist's current order position as its token.
    EXPECT_EQ(second->VideoToken(), Form->Video().OrderPos());
}

TEST_F(TVideoWindowTest, VolumeOnlyTheTabInFrontIsHeardAndSwitchingMovesTheSound) {
    MakeClip(Dir / "videos" / "clip.webm", 30);
    // Volume 80 in the settings is 0.8 in the page; the tab opened last, index 1, is in front, so
    // only it is heard at first.
    Open((Dir / "videos").string(), false, 80);
    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    ASSERT_TRUE(PageUp(0));
    ASSERT_TRUE(PageUp(1));
    const auto heard = [&](int AIndex) { return Eval(Form->TerminalAt(AIndex), kVideoVolume).toDouble(); };
    // 1e-6 allows for the page's floating-point volume; the tab behind must be exactly 0.
    ASSERT_TRUE(WaitUntil([&] { return std::abs(heard(1) - 0.8) < 1e-6 && heard(0) == 0; }))
        << heard(0) << " " << heard(1);
    test::PageControl(*Form)->SetActiveIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(heard(0) - 0.8) < 1e-6 && heard(1) == 0; }))
        << heard(0) << " " << heard(1);
    EXPECT_TRUE(Form->TerminalAt(0)->AudioActive());
    EXPECT_FALSE(Form->TerminalAt(1)->AudioActive());
    // Closing the tab in front hands the sound to the one that takes its place.
    Answers.push_back({true, ""});
    // With tab 0 gone the other tab becomes index 0 and takes over the sound.
    Form->CloseTab(0);
    ASSERT_EQ(Form->PageCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(heard(0) - 0.8) < 1e-6; })) << heard(0);
}

// The page says when a clip has ended (the list moves on) and when it cannot play a file
// (skipped, logged once even though every tab reports it).
TEST_F(TVideoWindowTest, VideoRealPlaybackAdvancesAndSkipsAnUnplayableFileWithOneLogLine) {
    // Two good one-second clips, a file of 4000 'x' bytes that is no video, and a clip deleted
    // once it is listed.
    MakeClip(Dir / "videos" / "first.webm", 1);
    MakeClip(Dir / "videos" / "two.mkv", 1);
    test::WriteAll(Dir / "videos" / "broken.mp4", std::string(4000, 'x'));
    MakeClip(Dir / "videos" / "gone.webm", 1);
    const fs::path log = AppDataFolder() / "video.log";
    fs::remove(log);
    Open((Dir / "videos").string());
    // The list is read before gone.webm is deleted, so it still holds four files.
    const std::vector<std::string> files = Form->Video().Playlist().Files();
    ASSERT_EQ(files.size(), 4u);
    fs::remove(Dir / "videos" / "gone.webm"); // deleted after the list was made
    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    ASSERT_TRUE(PageUp(0));
    ASSERT_TRUE(PageUp(1));
    // Follow the list until it has moved on often enough to have gone all the way round,
    // remembering what the tab in front showed.
    std::set<TWallTime> starts{Form->Video().VideoEpoch()};
    std::set<QString> shown;
    const auto showed = [&](const char* AName) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString& s) { return s.endsWith(QString::fromUtf8(AName) + "\""); });
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The tab in front is asked; "null" is the text of a missing src and is not kept.
            const QString src = Eval(Form->TerminalAt(1), kVideoSrc);
            if (src != "null" && !src.isEmpty())
                shown.insert(src);
            starts.insert(Form->Video().VideoEpoch());
            return starts.size() >= 6 && showed("first.webm") && showed("two.mkv");
        },
        40000))
        << "the list did not move on; starts seen: " << starts.size();
    EXPECT_FALSE(Form->Video().CurrentVideo().endsWith("broken.mp4"));
    const std::string text = test::ReadAll(log);
    size_t lines = 0;
    // Counts every occurrence of broken.mp4 in the log: both tabs report it, yet only one line may
    // name it.
    for (size_t at = text.find("broken.mp4"); at != std::string::npos; at = text.find("broken.mp4", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("gone.webm"), std::string::npos) << text;
    // find equal to rfind means gone.webm occurs exactly once.
    EXPECT_EQ(text.find("gone.webm"), text.rfind("gone.webm")) << text;
    // The playable clips never appear in the log.
    EXPECT_EQ(text.find("first.webm"), std::string::npos) << text;
    EXPECT_EQ(text.find("two.mkv"), std::string::npos) << text;
}

// Which of the five kinds of file this build's browser plays, each with the codecs such files
// usually carry: every one must end normally, none may be reported as unplayable.
TEST_F(TVideoWindowTest, VideoEveryKindOfFilePlaysInThisBuild) {
    // Each extension is made with the codecs such files usually carry, libx264 with yuv420p for
    // the three MP4-family names.
    const struct {
        const char* Name;
        const char* Codecs;
    } kinds[] = {
        {"vp8.webm", "-c:v libvpx -b:v 100k -c:a libvorbis"},
        {"vp9.mkv", "-c:v libvpx-vp9 -b:v 100k -c:a libopus"},
        {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"h264.m4v", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
        {"h264.mov", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    };
    for (const auto& k : kinds)
        MakeClip(Dir / "videos" / k.Name, 1, k.Codecs);
    const fs::path log = AppDataFolder() / "video.log";
    fs::remove(log);
    Open((Dir / "videos").string());
    // All five names pass the extension filter.
    ASSERT_EQ(Form->Video().Playlist().Files().size(), 5u);
    Form->OpenSession(D("a"));
    ASSERT_TRUE(PageUp(0));
    std::set<TWallTime> starts{Form->Video().VideoEpoch()};
    std::set<QString> shown;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QString src = Eval(Form->TerminalAt(0), kVideoSrc);
            if (src != "null" && !src.isEmpty())
                shown.insert(src);
            starts.insert(Form->Video().VideoEpoch());
            // In listing order, six starts take the list through all five files at least once.
            return starts.size() >= 6;
        },
        40000))
        << "the list did not get round; starts seen: " << starts.size();
    // An empty log means no file was reported as unplayable; then each name must have been the
    // front tab's src at some point.
    EXPECT_EQ(test::ReadAll(log), "") << "reported as unplayable";
    for (const auto& k : kinds)
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [&](const QString& s) { return s.endsWith(QString::fromUtf8(k.Name) + "\""); }))
            << k.Name;
}

TEST_F(TVideoWindowTest, VideoMenuEntriesCheckMarkAndBundledFolders) {
    MakeClip(Dir / "videos" / "clip.webm", 1);
    // Folders of videos next to the program are offered by name.
    const fs::path bundled = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "Backgroundvideos";
    fs::remove_all(bundled);
    fs::create_directories(bundled / "Sea & Sky");
    // TCleanUp removes the bundled folder when the test ends, even after a failed assertion
    // returns early.
    struct TCleanUp {
        fs::path P;
        ~TCleanUp() { fs::remove_all(P); }
    } cleanUp{bundled};
    Open("");
    std::vector<std::tuple<QString, bool, bool, bool>> items; // text, enabled, checked, separator
    std::vector<int> paused;
    // The click returns only after the menu closes, so the inspection is scheduled 200 ms ahead:
    // it records each entry and the focus keeper's pause count while open, closes the menu and
    // only then triggers the entry named ATrigger.
    const auto openMenu = [&](const QString& ATrigger) {
        items.clear();
        QTimer::singleShot(200, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            paused.push_back(test::FocusPauseCount(*Form));
            QAction* hit = nullptr;
            for (QAction* a : menu->actions()) {
                items.emplace_back(a->text(), a->isEnabled(), a->isChecked(), a->isSeparator());
                if (a->text() == ATrigger)
                    hit = a;
            }
            menu->close();
            if (hit)
                hit->trigger();
        });
        test::Button(*Form, "FBtnVideo")->click();
    };
    openMenu("Random order");
    // Seven entries: next, previous, random order, a separator, choose folder, a separator and the
    // one bundled folder.
    ASSERT_EQ(items.size(), 7u);
    using T = std::tuple<QString, bool, bool, bool>;
    EXPECT_EQ(items[0], (T{"Next video", false, false, false})) << "nothing to play yet";
    EXPECT_EQ(items[1], (T{"Previous video", false, false, false}));
    EXPECT_EQ(items[2], (T{"Random order", true, false, false}));
    EXPECT_TRUE(std::get<3>(items[3]));
    EXPECT_EQ(items[4], (T{"Choose folder...", true, false, false}));
    EXPECT_TRUE(std::get<3>(items[5]));
    // In Qt menu text "&&" stands for a literal "&", so the name's & is shown and not taken as a
    // shortcut mark.
    EXPECT_EQ(items[6], (T{"Sea && Sky", true, false, false})) << "an & in a name is no shortcut";
    EXPECT_GT(paused.at(0), 0) << "the focus keeper rests while the menu is open";
    // Once the menu is closed the pause count is back to 0.
    EXPECT_EQ(test::FocusPauseCount(*Form), 0);
    EXPECT_TRUE(Form->Video().Playlist().Random()) << "the entry toggled random order";
    EXPECT_NE(SettingsText().find("VideoRandomOrder=1"), std::string::npos) << "and it was saved";

    // Choosing a folder: the dialog's title and start, then the list plays from it.
    Answers.push_back({true, D("videos")});
    openMenu("Choose folder...");
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.back().Kind, TDialogKind::PickFolder);
    EXPECT_EQ(Asked.back().Caption, "Choose background video folder");
    // The only clip there becomes the current video, by its full path.
    EXPECT_EQ(Form->Video().CurrentVideo(), D("videos") + "/clip.webm");
    EXPECT_NE(SettingsText().find("BackgroundVideoFolder=" + (Dir / "videos").string()), std::string::npos);
    // The bundled folder holds no videos, so after choosing it the list is empty and nothing
    // plays; random order stays checked from the first toggle.
    openMenu("Sea && Sky");
    EXPECT_EQ(items[0], (T{"Next video", true, false, false})) << "a list to play now";
    EXPECT_EQ(items[2], (T{"Random order", true, true, false}));
    EXPECT_EQ(Form->Video().VideoDirs(), QStringList{QString::fromStdString((bundled / "Sea & Sky").string())});
    EXPECT_NE(SettingsText().find("BackgroundVideoFolder=" + (bundled / "Sea & Sky").string()), std::string::npos);
    EXPECT_TRUE(Form->Video().Playlist().Empty()) << "no videos in that folder";
    EXPECT_EQ(Form->Video().CurrentVideo(), "");
}

// ---- volume ----------------------------------------------------------------------------

TEST_F(TVideoWindowTest, VolumePopupOpensAboveTheSpeakerAndASecondClickClosesIt) {
    Open("", false, 40);
    QToolButton* speaker = test::Button(*Form, "FBtnSpeaker");
    speaker->click();
    auto* popup = Form->findChild<QWidget*>("FVolumeForm");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    // The pop-up is 120 by 20 pixels, with its left edge at the button's and its bottom 4 pixels
    // above the button's top, so its top is button.y() - 24.
    EXPECT_EQ(popup->size(), QSize(120, 20));
    const QPoint button = speaker->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popup->geometry().left(), button.x());
    EXPECT_EQ(popup->geometry().top(), button.y() - 20 - 4);
    auto* bar = popup->findChild<QSlider*>("FVolumeBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 40);
    // The slider leaves 8 pixels left and right and 3 above and below: 8 + 104 + 8 = 120 and 3 +
    // 14 + 3 = 20.
    EXPECT_EQ(bar->geometry(), QRect(8, 3, 104, 14));
    EXPECT_EQ((std::pair{bar->minimum(), bar->maximum()}), (std::pair{0, 100}));
    // Clicking the speaker while open: the click outside closes the pop-up first (Qt does
    // that for a pop-up), then reaches the button, which must not open it again.
    popup->hide();
    speaker->click();
    EXPECT_FALSE(popup->isVisible()) << "reopened by the click that closed it";
    // Later, a click opens it again, and a click on the open pop-up's button closes it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            speaker->click();
            return popup->isVisible();
        },
        3000));
    speaker->click();
    EXPECT_FALSE(popup->isVisible());
    // Moving the window closes it too.
    ASSERT_TRUE(WaitUntil(
        [&] {
            speaker->click();
            return popup->isVisible();
        },
        3000));
    // A move of 5 pixels is enough to close the open pop-up.
    Form->move(Form->pos() + QPoint(5, 5));
    EXPECT_TRUE(WaitUntil([&] { return !popup->isVisible(); }, 3000));
}

TEST_F(TVideoWindowTest, VolumeDraggingIsHeardAtOnceAndWrittenOnlyOnRelease) {
    Open("", false, 40);
    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    test::Button(*Form, "FBtnSpeaker")->click();
    auto* bar = Form->findChild<QSlider*>("FVolumeBar");
    ASSERT_NE(bar, nullptr);
    const std::string before = SettingsText();
    // setSliderDown marks a drag in progress; each value set while held goes to every tab at once.
    bar->setSliderDown(true);
    bar->setValue(65);
    bar->setValue(70);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Form->TerminalAt(i)->VideoVolume(), 70);
    EXPECT_EQ(SettingsText(), before) << "nothing written while the slider is held";
    // The release is what writes the volume.
    bar->setSliderDown(false); // let go
    EXPECT_NE(SettingsText().find("VideoVolume=70"), std::string::npos) << SettingsText();
    // A new tab gets the new volume.
    Form->OpenSession(D("a"));
    // The third tab, index 2, takes the volume as it is now.
    EXPECT_EQ(Form->TerminalAt(2)->VideoVolume(), 70);
}

TEST_F(TVideoWindowTest, VolumeDuckingLowersEveryTabToFiveAndBackKeepingTheStoredVolume) {
    Open("", false, 80);
    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    const auto all = [&](int AVolume) {
        return Form->TerminalAt(0)->VideoVolume() == AVolume && Form->TerminalAt(1)->VideoVolume() == AVolume;
    };
    // Duck(true) ramps both tabs down to 5; the values seen on tab 0 on the way tell a ramp from a
    // jump.
    Form->Duck(true);
    std::set<int> seen;
    ASSERT_TRUE(WaitUntil([&] {
        seen.insert(Form->TerminalAt(0)->VideoVolume());
        return all(5);
    }, 5000));
    EXPECT_GT(seen.size(), 3u) << "a ramp, not a jump";
    // Ducking only changes what the tabs play at; the stored volume stays 80 throughout.
    EXPECT_NE(SettingsText().find("VideoVolume=80"), std::string::npos);
    Form->Duck(false);
    ASSERT_TRUE(WaitUntil([&] { return all(80); }, 5000));
    EXPECT_NE(SettingsText().find("VideoVolume=80"), std::string::npos);
    EXPECT_FALSE(Form->findChild<QTimer*>("FDuckTimer")->isActive()) << "the ramp stopped when done";
}

// ---- watermark and colour --------------------------------------------------------------

TEST_F(TVideoWindowTest, WatermarkNeedsATabAndGoesToTheTabInFrontOnly) {
    Open();
    // Without a tab, choosing a watermark only warns.
    Form->Video().ChooseWatermark();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::Warning);
    EXPECT_EQ(Asked[0].Text, "Please open a session tab first - the watermark is applied to the active tab.");

    Form->OpenSession(D("a"));
    Form->OpenSession(D("b"));
    ASSERT_TRUE(PageUp(1));
    const fs::path mark = Dir / "marks" / "logo.svg";
    fs::create_directories(mark.parent_path());
    // A 4 by 2 SVG is enough for the page to show an image.
    test::WriteAll(mark, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 2\"><rect width=\"4\" height=\"2\"/></svg>");
    // The queued answer picks this file in the file dialog.
    Answers.push_back({true, QString::fromStdString(mark.string())});
    test::Button(*Form, "FBtnWatermark")->click();
    ASSERT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Asked[1].Kind, TDialogKind::PickFile);
    EXPECT_EQ(Asked[1].Caption, "Choose watermark (PNG, SVG or Lottie)");
    EXPECT_EQ(Asked[1].Filter, "Watermark (PNG / SVG / Lottie) (*.png *.svg *.json);;All files (*)");
    EXPECT_EQ(Asked[1].Initial, "") << "no earlier watermark: the dialog's own start";
    // The focus keeper was paused while the file dialog was open.
    EXPECT_GT(PausedDuringDialog[1], 0);
    EXPECT_EQ(Form->TerminalAt(1)->Watermark().toStdString(), mark.string());
    EXPECT_EQ(Form->TerminalAt(0)->Watermark(), "") << "the tab behind keeps its own";
    ASSERT_TRUE(WaitUntil([&] { return Eval(Form->TerminalAt(1), "!!document.querySelector('#watermark img')") == "true"; }, 5000));
    EXPECT_EQ(Eval(Form->TerminalAt(0), "document.getElementById('watermark').children.length"), "0");
    // The next choice starts in the last one's folder; cancel changes nothing.
    test::Button(*Form, "FBtnWatermark")->click();
    // No answer is queued this time and the watermark stays, while the dialog starts in the folder
    // of the last one.
    EXPECT_EQ(Asked.back().Initial.toStdString(), mark.parent_path().string());
    EXPECT_EQ(Form->TerminalAt(1)->Watermark().toStdString(), mark.string());
    // A tab opened later starts without one.
    Form->OpenSession(D("a"));
    EXPECT_EQ(Form->TerminalAt(2)->Watermark(), "");
}

TEST_F(TVideoWindowTest, WatermarkAndColourTheColourDialogRecoloursTheBarAndIsSaved) {
    Open();
    Answers.push_back({true, "#336699"});
    // The colour dialog is answered with #336699.
    test::Button(*Form, "FBtnColor")->click();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::PickColor);
    EXPECT_GT(PausedDuringDialog[0], 0);
    auto* bar = Form->findChild<QWidget*>("FUsageBar");
    ASSERT_NE(bar, nullptr);
    // The bar's window colour is the picked one; 0x996633, searched for below, is 10053171 in
    // decimal.
    EXPECT_EQ(bar->palette().color(QPalette::Window).name(), "#336699");
    // Stored as settings.ini keeps colours: blue, green, red from the high byte down.
    EXPECT_NE(SettingsText().find("BackColor=" + std::to_string(0x996633)), std::string::npos) << SettingsText();
    // The next dialog starts at that colour; cancel keeps it.
    test::Button(*Form, "FBtnColor")->click();
    // With no answer queued the second dialog changes nothing; it was started at the current
    // colour.
    EXPECT_EQ(Asked.back().Initial, "#336699");
    EXPECT_EQ(bar->palette().color(QPalette::Window).name(), "#336699");
    // The volume pop-up takes the colour when it opens.
    test::Button(*Form, "FBtnSpeaker")->click();
    auto* popup = Form->findChild<QWidget*>("FVolumeForm");
    ASSERT_NE(popup, nullptr);
    // The volume pop-up picks up the bar colour when it opens.
    EXPECT_EQ(popup->palette().color(QPalette::Window).name(), "#336699");
}

// ---- summary note ----------------------------------------------------------------------

namespace {

// OpenTab opens a window with default settings and one tab for folder a, then waits for the page
// and for "ready" from the program in it; that tab's summary file is Dir/a/.summary.
class TSummaryNoteTest : public TVideoWindowTest {
protected:
    TTerminalPanel* OpenTab() {
        Open();
        Form->OpenSession(D("a"));
        EXPECT_TRUE(PageUp(0));
        EXPECT_TRUE(WaitUntil([&] { return test::ReadAll(Dir / "report.txt").find("ready\n") != std::string::npos; }));
        return Form->TerminalAt(0);
    }
    QPlainTextEdit* Overlay(TTerminalPanel* ATerminal) {
        return ATerminal->findChild<QPlainTextEdit*>("FSummaryView");
    }
    std::string Report() { return test::ReadAll(Dir / "report.txt"); }
    // Builds a std::tm from the local time now, years from 1900 and months from 0, so
    // SummaryTimeStamp gives the stamp the window would give this minute.
    static std::string StampNow() {
        const QDateTime n = QDateTime::currentDateTime();
        std::tm t{};
        t.tm_year = n.date().year() - 1900;
        t.tm_mon = n.date().month() - 1;
        t.tm_mday = n.date().day();
        t.tm_hour = n.time().hour();
        t.tm_min = n.time().minute();
        return SummaryTimeStamp(t);
    }
    // The shared timer that submits typed prompts later.
    QTimer* EnterTimer() { return Form->findChild<QTimer*>("FEnterTimer"); }
};

} // namespace

TEST_F(TSummaryNoteTest, SummaryFirstClickAsksClaudeToWriteItSecondClickBringsTheTerminalBack) {
    TTerminalPanel* t = OpenTab();
    // Stamps taken before and after the click: if the minute turns during it, the prompt still
    // matches one of the two.
    const std::string before = StampNow();
    test::Button(*Form, "FBtnNote")->click();
    const std::string after = StampNow();
    // Typed at once, submitted later by the shared Enter.
    ASSERT_NE(EnterTimer(), nullptr);
    EXPECT_TRUE(EnterTimer()->isActive());
    // The text is typed at once and submitted 900 ms later; until then no submitted line of it is
    // in the report.
    EXPECT_EQ(EnterTimer()->interval(), 900);
    EXPECT_EQ(Report().find("line Fasse"), std::string::npos) << "not submitted yet";
    ASSERT_TRUE(WaitUntil([&] { return Report().find("line Fasse") != std::string::npos; }, 8000)) << Report();
    const std::string report = Report();
    const bool exact = report.find("line " + SummaryCreatePrompt(before) + "\n") != std::string::npos ||
                       report.find("line " + SummaryCreatePrompt(after) + "\n") != std::string::npos;
    EXPECT_TRUE(exact) << report;
    // The timer is stopped once the Enter has gone out.
    EXPECT_FALSE(EnterTimer()->isActive());

    QPlainTextEdit* note = Overlay(t);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(t->SummaryVisible());
    EXPECT_TRUE(note->isVisible());
    // The CR LF pairs of SummaryCreatingText show as single line feeds in the note.
    EXPECT_EQ(note->toPlainText(), "Die Zusammenfassung wird gerade von Claude erstellt ...\n\n"
                                   "Bitte gleich erneut auf das Notiz-Icon klicken, sobald Claude fertig ist.");
    // The note fills the tab's rectangle, yellow with dark text at 14 points, and cannot be
    // edited.
    EXPECT_EQ(note->geometry(), t->rect()) << "the sheet covers the tab";
    EXPECT_EQ(note->palette().color(QPalette::Base).name(), "#fff590");
    EXPECT_EQ(note->palette().color(QPalette::Text).name(), "#303030");
    EXPECT_EQ(note->font().pointSize(), 14);
    EXPECT_TRUE(note->isReadOnly());
    EXPECT_FALSE(Probe(t).Browser()->isVisible()) << "the terminal is hidden under the sheet";
    EXPECT_EQ(Form->focusWidget(), note) << "the keyboard is with the note (to scroll it)";

    // Activating the window first lets the focus return to a widget in it once the note is hidden.
    Form->activateWindow();
    test::Button(*Form, "FBtnNote")->click();
    EXPECT_FALSE(t->SummaryVisible());
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(Probe(t).Browser()->isVisible());
    ASSERT_TRUE(WaitUntil([&] {
        QWidget* f = Form->focusWidget();
        return f && Probe(t).Browser()->isAncestorOf(f);
    }, 3000)) << "the terminal has the keyboard again";
    // Claude really is in the session underneath: typing reaches it.
    t->InsertText("/rename Z\r");
    EXPECT_TRUE(WaitUntil([&] { return Report().find("line /rename Z\n") != std::string::npos; }, 5000));
}

TEST_F(TSummaryNoteTest, SummaryAnExistingFileIsShownAndUpdatedOnlyWhenAsked) {
    TTerminalPanel* t = OpenTab();
    // UTF-8 with a byte-order mark, CR LF line breaks as an editor may leave them.
    test::WriteAll(Dir / "a" / ".summary", "\xEF\xBB\xBF\xC3\x9C" "berblick\r\n[2025-03-07 09:05] Start\r\n");
    // No to the update question: the file is shown as it is, and nothing is typed.
    Answers.push_back({false, ""});
    test::Button(*Form, "FBtnNote")->click();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Kind, TDialogKind::Confirm);
    EXPECT_EQ(Asked[0].Text, "Zusammenfassung aktualisieren?");
    EXPECT_GT(PausedDuringDialog[0], 0);
    EXPECT_EQ(test::FocusPauseCount(*Form), 0);
    ASSERT_NE(Overlay(t), nullptr);
    // The byte-order mark is dropped and each CR LF becomes LF.
    EXPECT_EQ(Overlay(t)->toPlainText(), QString::fromUtf8("\xC3\x9C" "berblick\n[2025-03-07 09:05] Start\n"));
    EXPECT_FALSE(EnterTimer()->isActive()) << "No types nothing";

    test::Button(*Form, "FBtnNote")->click(); // hide
    EXPECT_FALSE(t->SummaryVisible());
    EXPECT_EQ(Asked.size(), 1u) << "hiding asks nothing";
    // Yes this time: the file's own last break plus the two of SummaryWithUpdateNote give three
    // line feeds before the running-update line.
    Answers.push_back({true, ""});
    const std::string before = StampNow();
    test::Button(*Form, "FBtnNote")->click();
    const std::string after = StampNow();
    EXPECT_EQ(Overlay(t)->toPlainText(),
              QString::fromUtf8("\xC3\x9C" "berblick\n[2025-03-07 09:05] Start\n\n\n"
                                "(Aktualisierung durch Claude laeuft - beim naechsten Oeffnen aktualisiert.)"));
    ASSERT_TRUE(WaitUntil([&] { return Report().find("line Aktualisiere") != std::string::npos; }, 8000));
    const std::string report = Report();
    EXPECT_TRUE(report.find("line " + SummaryUpdatePrompt(before) + "\n") != std::string::npos ||
                report.find("line " + SummaryUpdatePrompt(after) + "\n") != std::string::npos)
        << report;
    // With a summary there, only the update prompt goes out.
    EXPECT_EQ(report.find("line Fasse"), std::string::npos) << "no creation prompt with a summary there";
}

TEST_F(TSummaryNoteTest, SummaryOfOnlyBlanksCountsAsNoneAndALaterPromptMovesTheEnter) {
    TTerminalPanel* t = OpenTab();
    // Spaces, tabs and line breaks only count as no summary, so the creation prompt goes out
    // without a question.
    test::WriteAll(Dir / "a" / ".summary", "  \r\n\t\n   \n");
    test::Button(*Form, "FBtnNote")->click();
    EXPECT_TRUE(Asked.empty()) << "nothing to update: no question";
    EXPECT_TRUE(Overlay(t)->toPlainText().startsWith("Die Zusammenfassung wird gerade"));
    // A second prompt within the wait takes the Enter with it: one submit, after both texts.
    Form->SendPrompt(t, "/rename X");
    ASSERT_TRUE(WaitUntil([&] { return Report().find("line Fasse") != std::string::npos; }, 8000));
    const std::string report = Report();
    const size_t line = report.find("line Fasse");
    EXPECT_NE(report.find("Reiner Text./rename X\n", line), std::string::npos)
        << "both texts in one line, submitted once: " << report.substr(line);
    size_t submits = 0;
    // Counts the "\nline " entries: only one submit may have happened.
    for (size_t at = report.find("\nline "); at != std::string::npos; at = report.find("\nline ", at + 1))
        ++submits;
    EXPECT_EQ(submits, 1u) << report;

    // With a web page in front before the note, taking the note away brings the terminal.
    test::Button(*Form, "FBtnNote")->click();
    t->NavigateSessionBrowser("about:blank");
    ASSERT_TRUE(t->BrowserViewVisible());
    test::WriteAll(Dir / "a" / ".summary", "Stand");
    // No to the update: the note shows "Stand" over the page and its address bar.
    Answers.push_back({false, ""});
    test::Button(*Form, "FBtnNote")->click();
    ASSERT_TRUE(t->SummaryVisible());
    auto* bar = t->findChild<QWidget*>("FBrowserBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible()) << "the address bar is hidden under the note";
    // Hiding the note brings back the terminal, not the page that was in front before.
    test::Button(*Form, "FBtnNote")->click();
    EXPECT_FALSE(t->BrowserViewVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(Probe(t).Browser()->isVisible());
}
