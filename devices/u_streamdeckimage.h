// The key picture of a Stream Deck, drawn with Qt's image classes: any picture Qt decodes (SVG
// through Qt SVG), stretched onto a black square at four times the key size, turned and
// mirrored as the model needs, the state dot, reduced by averaging 4 x 4 pixels, and encoded
// as the model wants it (JPEG at quality 90, or a 24-bit BMP file). Sends nothing.
#pragma once

#include "u_streamdeck.h"

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

namespace tsr {

struct TStreamDeckImageTuning {
    static constexpr int JpegQuality = 90;
};

// The finished key picture, ImgSize x ImgSize in RGB888, as it is encoded. Raises TError with
// the message for the device log when the file cannot be read or decoded.
QImage RenderStreamDeckKeyPicture(const std::string& AImageFile, const TStreamDeckModel& AModel, bool ADrawCircle,
                                  int32_t ACircleColor);
// The picture encoded for the model: the encoder the program gives TStreamDeckManager.
std::vector<uint8_t> EncodeStreamDeckKeyImage(const std::string& AImageFile, const TStreamDeckModel& AModel,
                                              bool ADrawCircle, int32_t ACircleColor);

} // namespace tsr
