// The Stream Deck's protocol as pure functions over bytes: the model table, the brightness
// feature report, key image pages for both generations, the key-state diff of input reports,
// the turn-and-mirror and state-dot geometry of key pictures, the BMP file of a key picture,
// enumeration through a THidBackend and the device-log texts. No threads, no pictures, no Qt:
// the manager (u_streamdeckmanager) and the Qt image pipeline build on this.
#pragma once

#include "u_hid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tsr {

enum class TStreamDeckImageFormat { sdfBMP, sdfJPEG };

struct TStreamDeckModel {
    uint16_t Pid = 0;
    const char* Name = "";
    int KeyCount = 0;
    // Key image edge in pixels; 0: the model has no key displays.
    int ImgSize = 0;
    TStreamDeckImageFormat Format = TStreamDeckImageFormat::sdfBMP;
    int Rotation = 0;
    bool FlipH = false;
    bool FlipV = false;
    bool Gen2 = false;
};

constexpr uint16_t StreamDeckVendorId = 0x0FD9;
extern const std::array<TStreamDeckModel, 10> StreamDeckModels;

// The first row with that product id; false and an empty record when there is none.
bool FindStreamDeckModel(uint16_t APid, TStreamDeckModel& AModel);

struct TStreamDeckInfo {
    std::string Path;
    std::string Serial;
    // The model's name, not a string read from the device.
    std::string ProductName;
    uint16_t Pid = 0;
    int KeyCount = 0;
};

// Every present deck of a known model, in the system's order; one "ENUM" line each.
void EnumerateStreamDecks(THidBackend& ABackend, std::vector<TStreamDeckInfo>& ADecks);

struct TStreamDeckTuning {
    // Brightness set once per deck at start, in percent.
    static constexpr int StartBrightness = 80;
    // Input reports are read into a buffer this large (the longest any deck sends).
    static constexpr int InputReportSize = 1024;
};

// The brightness feature report at its exact length: 17 bytes on the first generation, 32 on
// the second.
std::vector<uint8_t> StreamDeckBrightnessReport(bool AGen2, int APercent);

// How key images are cut into output reports.
struct TStreamDeckPageLayout {
    int ReportSize = 1024;
    int HeaderSize = 8;
    // The first page's number (the original 15-key deck counts from 1).
    int FirstPage = 0;
    // When set, the image is cut into this many equal parts (the last one shorter by what
    // does not divide), each at most PayloadSize; 0: pages are filled.
    int EqualParts = 0;
    int PayloadSize() const { return ReportSize - HeaderSize; }
};
TStreamDeckPageLayout StreamDeckPageLayout(const TStreamDeckModel& AModel);

// The output reports that carry AImage into key AKey (zero-based), each of the layout's full
// report size; the last one carries the last-page flag. No page for an empty image.
std::vector<std::vector<uint8_t>> StreamDeckImagePages(const TStreamDeckModel& AModel, int AKey,
                                                       std::span<const uint8_t> AImage);

// Turns input reports into key presses: a key counts when its state byte goes from zero to
// non-zero; all keys start released, so a key held at the first report counts once.
class TStreamDeckKeyState {
public:
    TStreamDeckKeyState(bool AGen2, int AKeyCount);
    // The keys newly pressed by this report, lower index first. Short reports, and reports of
    // dials and touch areas (second generation, report type other than 0), change nothing.
    std::vector<int> Feed(std::span<const uint8_t> AReport);

private:
    bool FGen2;
    std::vector<uint8_t> FPrevious;
};

// Key pictures are drawn on an S x S square, S = four times the key edge.
constexpr int StreamDeckDrawScale = 4;

// The source pixel that lands at (AX, AY) of the turned and mirrored S x S picture.
struct TPixelPos {
    int X = 0;
    int Y = 0;
    bool operator==(const TPixelPos&) const = default;
};
TPixelPos StreamDeckSourcePixel(const TStreamDeckModel& AModel, int AS, int AX, int AY);

// The state dot on the turned S x S picture: a filled circle in the top-right corner.
struct TStreamDeckDot {
    int CentreX = 0;
    int CentreY = 0;
    int Radius = 0;
    int PenWidth = 0;
    bool operator==(const TStreamDeckDot&) const = default;
};
TStreamDeckDot StreamDeckDotGeometry(int AS);
// No dot is drawn with this colour (colours are 0xRRGGBB otherwise).
constexpr int32_t StreamDeckNoColor = -1;

// A complete 24-bit BMP file (bottom-up rows, padded to four bytes) of an AWidth x AHeight
// picture given as top-down RGB triples.
std::vector<uint8_t> StreamDeckBmpFile(int AWidth, int AHeight, std::span<const uint8_t> ARgb);

// Device-log texts of streamdeck.log.
std::string StreamDeckEnumLine(const TStreamDeckInfo& AInfo);
std::string StreamDeckReaderOpenFailedLine(int AErr, const std::string& APath);
std::string StreamDeckReaderReadFailedLine(int AErr, const std::string& APath, const std::string& AWhy);
std::string StreamDeckSetImageOpenFailedLine(int AErr, const std::string& APath);
std::string StreamDeckEncodeErrorLine(const std::string& AMessage);
std::string StreamDeckWriteFailedLine(int AErr, int APage);
std::string StreamDeckSetImageLine(const std::string& AModel, int AKey, size_t ABytes, int APages, bool AOk);

} // namespace tsr
