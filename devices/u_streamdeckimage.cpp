/*
 * Turns an image file into the bytes a Stream Deck key shows. RenderStreamDeckKeyPicture chains
 * the steps: LoadStretched paints the file onto a black square at StreamDeckDrawScale times the
 * key edge, TurnAndMirror remaps it through StreamDeckSourcePixel, DrawDot may add the state dot,
 * and Reduce averages it down to ImgSize. EncodeStreamDeckKeyImage then packs that picture as a
 * BMP file through StreamDeckBmpFile or as an in-memory JPEG. Failures reach the caller as TError.
 */
#include "u_streamdeckimage.h"

#include "u_error.h"

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

namespace tsr {

namespace {

// RGB888 holds three bytes per pixel, which TurnAndMirror and Reduce rely on when they index a
// scan line at x * 3.
QImage BlackSquare(int AS) {
    QImage img(AS, AS, QImage::Format_RGB888);
    img.fill(Qt::black);
    return img;
}

// The picture stretched onto the black square (the aspect ratio is not kept: keys are
// square and the user's picture fills the key).
QImage LoadStretched(const std::string& AFile, int AS) {
    const QString file = QString::fromStdString(AFile);
    QImage square = BlackSquare(AS);
    // The suffix alone picks the path: "svg" in any case goes through QSvgRenderer, drawn straight
    // at AS x AS; any other file goes through QImageReader.
    if (QFileInfo(file).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgRenderer svg(file);
        if (!svg.isValid())
            throw TError("SVG parse failed: " + AFile);
        QPainter p(&square);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, AS, AS));
        return square;
    }
    QImageReader reader(file);
    QImage picture = reader.read();
    if (picture.isNull())
        throw TError("cannot decode " + AFile + ": " + reader.errorString().toStdString());
    // Transparent parts end up black, as on the rest of the key.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&square);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, AS, AS), picture);
    return square;
}

// ASource must be an s x s RGB888 square, as LoadStretched returns. Each output pixel pulls its
// source pixel; for the Mini (turn 90, vertical mirror, s = 320) this is a transpose: output (1,
// 0) reads source (0, 1).
QImage TurnAndMirror(const QImage& ASource, const TStreamDeckModel& AModel) {
    const int s = ASource.width();
    QImage out(s, s, QImage::Format_RGB888);
    for (int y = 0; y < s; ++y) {
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < s; ++x) {
            const TPixelPos from = StreamDeckSourcePixel(AModel, s, x, y);
            const uchar* src = ASource.constScanLine(from.Y) + from.X * 3;
            dst[x * 3] = src[0];
            dst[x * 3 + 1] = src[1];
            dst[x * 3 + 2] = src[2];
        }
    }
    return out;
}

// Drawn after turning, so the dot sits top right on the picture as sent. For S = 288: radius
// round(57.6) = 58, margin round(17.28) = 17, centre (213, 75), pen 288 / 40 + 1 = 8. Only the low
// 24 bits of AColor count.
void DrawDot(QImage& APicture, int32_t AColor) {
    const TStreamDeckDot dot = StreamDeckDotGeometry(APicture.width());
    QPainter p(&APicture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, dot.PenWidth));
    p.setBrush(QColor::fromRgb(static_cast<QRgb>(AColor) & 0xFFFFFFu));
    p.drawEllipse(QPoint(dot.CentreX, dot.CentreY), dot.Radius, dot.Radius);
}

// Each key pixel is the average of the 4 x 4 drawn pixels it covers: the one smoothing step.
QImage Reduce(const QImage& ASource, int ASize) {
    // ASource must be ASize * 4 pixels on each side. The + k * k / 2 rounds to nearest: sixteen
    // values summing to 2008 give (2008 + 8) / 16 = 126.
    QImage out(ASize, ASize, QImage::Format_RGB888);
    constexpr int k = StreamDeckDrawScale;
    for (int y = 0; y < ASize; ++y) {
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < ASize; ++x) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < k; ++dy) {
                const uchar* src = ASource.constScanLine(y * k + dy) + x * k * 3;
                for (int dx = 0; dx < k; ++dx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += src[dx * 3 + c];
            }
            for (int c = 0; c < 3; ++c)
                dst[x * 3 + c] = static_cast<uchar>((sum[c] + k * k / 2) / (k * k));
        }
    }
    return out;
}

} // namespace

QImage RenderStreamDeckKeyPicture(const std::string& AImageFile, const TStreamDeckModel& AModel, bool ADrawCircle,
                                  int32_t ACircleColor) {
    // Models with ImgSize 0, such as the Pedal, stop here before any file is read.
    if (AModel.ImgSize <= 0)
        throw TError(std::string(AModel.Name) + " has no key displays");
    // A 72-pixel key is drawn on a 288 x 288 square.
    const int s = StreamDeckDrawScale * AModel.ImgSize;
    QImage turned = TurnAndMirror(LoadStretched(AImageFile, s), AModel);
    if (ADrawCircle && ACircleColor != StreamDeckNoColor)
        DrawDot(turned, ACircleColor);
    return Reduce(turned, AModel.ImgSize);
}

std::vector<uint8_t> EncodeStreamDeckKeyImage(const std::string& AImageFile, const TStreamDeckModel& AModel,
                                              bool ADrawCircle, int32_t ACircleColor) {
    const QImage key = RenderStreamDeckKeyPicture(AImageFile, AModel, ADrawCircle, ACircleColor);
    if (AModel.Format == TStreamDeckImageFormat::sdfBMP) {
        // Rows are copied one by one because RGB888 scan lines may be padded, while
        // StreamDeckBmpFile expects tightly packed top-down triples.
        const int n = key.width();
        std::vector<uint8_t> rgb(static_cast<size_t>(n) * n * 3);
        for (int y = 0; y < n; ++y)
            std::copy_n(key.constScanLine(y), n * 3, rgb.begin() + static_cast<std::ptrdiff_t>(y) * n * 3);
        return StreamDeckBmpFile(n, n, rgb);
    }
    // The JPEG is written into memory through a QBuffer over bytes, then copied out.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(TStreamDeckImageTuning::JpegQuality);
    if (!writer.write(key))
        throw TError("JPEG encode failed: " + writer.errorString().toStdString());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace tsr
