// The key picture pipeline on Qt's image classes: where a picture's corner lands for each
// model, the state dot, SVG, stretching, the encodings, and a broken file through the manager.
#include "u_errorlog.h"
#include "u_hidfake.h"
#include "u_streamdeckimage.h"
#include "u_streamdeckmanager.h"
#include "u_testenv.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tsr;
using test::TFakeHid;
using test::TSentReport;
using ::testing::HasSubstr;

namespace {

TStreamDeckModel Model(uint16_t APid) {
    TStreamDeckModel m;
    EXPECT_TRUE(FindStreamDeckModel(APid, m));
    return m;
}

// Red top-left quadrant, green top-right, the bottom half blue.
std::string QuadrantPng(const test::TTempDir& ADir) {
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QPainter p(&img);
    p.fillRect(0, 0, 32, 32, Qt::red);
    p.fillRect(32, 0, 32, 32, Qt::green);
    p.end();
    const std::string path = (ADir / "quadrants.png").string();
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
}

// The colour at a fraction of the key's edge, as a name for readable failures.
std::string At(const QImage& AKey, double AX, double AY) {
    const int n = AKey.width();
    const QColor c = AKey.pixelColor(static_cast<int>(AX * n), static_cast<int>(AY * n));
    auto near = [](int v, int t) { return std::abs(v - t) < 40; };
    if (near(c.red(), 255) && near(c.green(), 0) && near(c.blue(), 0))
        return "red";
    if (near(c.red(), 0) && near(c.green(), 255) && near(c.blue(), 0))
        return "green";
    if (near(c.red(), 0) && near(c.green(), 0) && near(c.blue(), 255))
        return "blue";
    if (near(c.red(), 0) && near(c.green(), 0) && near(c.blue(), 0))
        return "black";
    if (near(c.red(), 255) && near(c.green(), 255) && near(c.blue(), 0))
        return "yellow";
    return c.name().toStdString();
}

// The four corners: top-left, top-right, bottom-left, bottom-right.
std::vector<std::string> Corners(const QImage& AKey) {
    return {At(AKey, 0.1, 0.1), At(AKey, 0.9, 0.1), At(AKey, 0.1, 0.9), At(AKey, 0.9, 0.9)};
}

} // namespace

TEST(StreamDeckImage, PictureCornersLandWhereEachModelTurnsThem) {
    test::TTempDir dir;
    const std::string png = QuadrantPng(dir);
    struct TRow {
        uint16_t Pid;
        std::vector<std::string> Corners;
    };
    const TRow rows[] = {
        // Turned half-way round (both mirrors): red to the bottom right, green to the bottom left.
        {0x0060, {"blue", "blue", "green", "red"}},
        {0x0080, {"blue", "blue", "green", "red"}},
        {0x006C, {"blue", "blue", "green", "red"}},
        // The Minis: a quarter turn and a mirror, that is a transpose: green to the bottom left.
        {0x0063, {"red", "blue", "green", "blue"}},
        // The +: as drawn, red still top left.
        {0x0084, {"red", "green", "blue", "blue"}},
    };
    for (const TRow& r : rows) {
        const TStreamDeckModel m = Model(r.Pid);
        const QImage key = RenderStreamDeckKeyPicture(png, m, false, StreamDeckNoColor);
        ASSERT_EQ(key.size(), QSize(m.ImgSize, m.ImgSize));
        EXPECT_EQ(Corners(key), r.Corners) << m.Name;
    }
}

TEST(StreamDeckImage, StateDotInTheTopRightCornerWithItsColourOnlyWhenAsked) {
    test::TTempDir dir;
    QImage black(10, 10, QImage::Format_RGB32);
    black.fill(Qt::black);
    const std::string png = (dir / "black.png").string();
    ASSERT_TRUE(black.save(QString::fromStdString(png)));
    const TStreamDeckModel mk2 = Model(0x0080);
    const QImage dot = RenderStreamDeckKeyPicture(png, mk2, true, 0xFFFF00);
    // Centre (213, 75) of the 288 square is (53, 18) on the key; radius 14.5 key pixels.
    EXPECT_EQ(At(dot, 53.0 / 72, 18.0 / 72), "yellow");
    EXPECT_EQ(At(dot, 60.0 / 72, 12.0 / 72), "yellow");
    EXPECT_EQ(At(dot, 18.0 / 72, 18.0 / 72), "black") << "not top-left";
    EXPECT_EQ(At(dot, 53.0 / 72, 53.0 / 72), "black") << "not bottom-right";
    EXPECT_EQ(At(dot, 53.0 / 72, 35.0 / 72), "black") << "the outline ends the dot";
    EXPECT_EQ(At(RenderStreamDeckKeyPicture(png, mk2, true, StreamDeckNoColor), 53.0 / 72, 18.0 / 72), "black");
    EXPECT_EQ(At(RenderStreamDeckKeyPicture(png, mk2, false, 0xFFFF00), 53.0 / 72, 18.0 / 72), "black");
    // The Mini's dot is in the same corner of the sent picture.
    const QImage mini = RenderStreamDeckKeyPicture(png, Model(0x0063), true, 0x00FF00);
    EXPECT_EQ(At(mini, 59.0 / 80, 21.0 / 80), "green");
}

TEST(StreamDeckImage, SvgWithCapitalExtensionRendersOnBlack) {
    test::TTempDir dir;
    const std::string svg = (dir / "left.SVG").string();
    test::WriteAll(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20' viewBox='0 0 20 20'>"
                        "<rect x='0' y='0' width='10' height='20' fill='#ff0000'/></svg>");
    // Turned half-way round: the red left half shows on the right, the empty half black.
    const QImage key = RenderStreamDeckKeyPicture(svg, Model(0x0080), false, StreamDeckNoColor);
    EXPECT_EQ(Corners(key), (std::vector<std::string>{"black", "red", "black", "red"}));
}

TEST(StreamDeckImage, NonSquarePictureFillsTheWholeKey) {
    test::TTempDir dir;
    QImage wide(200, 50, QImage::Format_RGB32);
    wide.fill(Qt::green);
    const std::string png = (dir / "wide.png").string();
    ASSERT_TRUE(wide.save(QString::fromStdString(png)));
    const QImage key = RenderStreamDeckKeyPicture(png, Model(0x006C), false, StreamDeckNoColor);
    EXPECT_EQ(Corners(key), (std::vector<std::string>{"green", "green", "green", "green"}));
    EXPECT_EQ(At(key, 0.0, 0.0), "green");
    EXPECT_EQ(At(key, 0.99, 0.99), "green");
}

TEST(StreamDeckImage, EncodedAsTheModelWantsIt) {
    test::TTempDir dir;
    const std::string png = QuadrantPng(dir);
    const std::vector<uint8_t> bmp = EncodeStreamDeckKeyImage(png, Model(0x0063), false, StreamDeckNoColor);
    ASSERT_EQ(bmp.size(), 54u + 80 * 80 * 3);
    EXPECT_EQ(bmp[0], 'B');
    const std::vector<uint8_t> jpeg = EncodeStreamDeckKeyImage(png, Model(0x0080), false, StreamDeckNoColor);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // Both decode to the picture that was drawn.
    for (const auto& [bytes, pid] : {std::pair{bmp, uint16_t{0x0063}}, std::pair{jpeg, uint16_t{0x0080}}}) {
        QImage back;
        ASSERT_TRUE(back.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
        const TStreamDeckModel m = Model(pid);
        EXPECT_EQ(back.size(), QSize(m.ImgSize, m.ImgSize));
        EXPECT_EQ(Corners(back), Corners(RenderStreamDeckKeyPicture(png, m, false, StreamDeckNoColor))) << m.Name;
    }
}

TEST(StreamDeckImage, BrokenFilesAreLoggedAndNothingIsSent) {
    test::TTempDir dir;
    const std::string corrupt = (dir / "corrupt.png").string();
    test::WriteAll(corrupt, std::string("\x89PNG\r\n\x1a\n", 8) + "this is no picture");
    const std::string badSvg = (dir / "bad.svg").string();
    test::WriteAll(badSvg, "<svg><rect");
    TFakeHid hid;
    hid.Add(TFakeHid::Device("/dev/hidraw1", 0x0FD9, 0x0080));
    TManualUiQueue queue;
    TStreamDeckManager m(queue, hid, EncodeStreamDeckKeyImage);
    const size_t start = test::ReadAll(AppDataFolder() / "streamdeck.log").size();
    EXPECT_FALSE(m.SetKeyImage("/dev/hidraw1", 0, corrupt, false, StreamDeckNoColor));
    EXPECT_FALSE(m.SetKeyImage("/dev/hidraw1", 0, (dir / "missing.jpg").string(), false, StreamDeckNoColor));
    EXPECT_FALSE(m.SetKeyImage("/dev/hidraw1", 0, badSvg, false, StreamDeckNoColor));
    EXPECT_TRUE(hid.Sent().empty());
    const std::string log = test::ReadAll(AppDataFolder() / "streamdeck.log").substr(start);
    EXPECT_THAT(log, HasSubstr("SETIMG encode error: cannot decode " + corrupt));
    EXPECT_THAT(log, HasSubstr("SETIMG encode error: cannot decode " + (dir / "missing.jpg").string()));
    EXPECT_THAT(log, HasSubstr("SETIMG encode error: SVG parse failed: " + badSvg));
    // And a good picture goes out whole.
    EXPECT_TRUE(m.SetKeyImage("/dev/hidraw1", 2, QuadrantPng(dir), true, 0xFF0000));
    EXPECT_FALSE(hid.Sent().empty());
}
