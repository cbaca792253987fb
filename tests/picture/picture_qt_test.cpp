// Where our pictures meet Qt: the adapter keeps every pixel, our format
// conversions are the ones Qt made before, Qt reads the PNG we write, and
// icons go through Qt's reader.
#include "picture_test_util.h"

#include "formats.h"
#include "picture_qt.h"

#include <QBuffer>
#include <QImageWriter>

#include <random>

namespace nimbrel::testing {
namespace {

// Pixels of every kind: random colours and alpha, one wholly transparent,
// with flat runs between them (a writer's filters treat the two
// differently).
QImage Noise(int w, int h, QImage::Format format, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, (x / 3 + y) % 4 == 0 ? qRgba(10, 200, 30, 255) : QRgb(random()));
    image.setPixel(w / 2, h / 2, qRgba(90, 80, 70, 0)); // a colour no one sees, kept all the same
    if (format == QImage::Format_Indexed8) {
        QImage indexed(w, h, QImage::Format_Indexed8);
        QList<QRgb> palette;
        for (int i = 0; i < 37; ++i)
            palette.push_back(QRgb(random()) | (i % 2 ? 0xff000000u : 0u));
        indexed.setColorTable(palette);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                indexed.scanLine(y)[x] = uchar(random() % 37);
        return indexed;
    }
    return image.convertToFormat(format);
}

// Every Qt format a picture can come in keeps its pixels through the
// adapter, and converting it as the overview and the BMP writer do gives
// exactly what Qt's own conversion gave.
TEST(PictureQt, ConversionsAreQts)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Indexed8,
                                        QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_RGB888}) {
        SCOPED_TRACE(::testing::Message() << "QImage format " << int(format));
        const QImage qt = Noise(7, 5, format, unsigned(format));
        const Image ours = FromQImage(qt);
        EXPECT_EQ(ToQImage(ours).convertToFormat(QImage::Format_ARGB32), qt.convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(ours.hasAlphaChannel(), qt.hasAlphaChannel());
        for (const auto& [to, qtTo] : {std::pair{Image::Format::Rgb32, QImage::Format_RGB32},
                                       std::pair{Image::Format::Argb32, QImage::Format_ARGB32}}) {
            const QImage expected = qt.convertToFormat(qtTo);
            const Image converted = ours.convertToFormat(to);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(reinterpret_cast<const Argb*>(converted.constScanLine(y))[x],
                              reinterpret_cast<const QRgb*>(expected.constScanLine(y))[x])
                        << x << "," << y << " to " << int(to);
        }
    }
}

// The window paints our pixels where they are.
TEST(PictureQt, ViewSharesPixels)
{
    const Image image = FromQImage(Noise(5, 3, QImage::Format_Indexed8, 1));
    const QImage view = QtView(image);
    EXPECT_EQ(view.constBits(), image.constBits());
    EXPECT_EQ(view.convertToFormat(QImage::Format_ARGB32), ToQImage(image).convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(QtView(Image()).isNull());
}

// Qt reads our PNG back to the same pixels: RGB and RGBA, odd widths,
// one pixel, and rows wider than a filter's reach.
TEST(PictureQt, PngReadsBackInQt)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32})
        for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {7, 5}, {769, 13}, {1, 40}}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << ", format " << int(format));
            const Image image = FromQImage(Noise(w, h, format, unsigned(w * h)));
            const std::string png = EncodePng(image);
            QImage read;
            ASSERT_TRUE(read.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG"));
            EXPECT_EQ(read.hasAlphaChannel(), format == QImage::Format_ARGB32);
            EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), ToQImage(image).convertToFormat(QImage::Format_ARGB32));
        }
    EXPECT_EQ(EncodePng(Image()), "");
}

std::string SmallIcon()
{
    QImage image(16, 8, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, "ico").write(image));
    return bytes.toStdString();
}

using PictureQtFiles = TempDirTest;

// Icons load through Qt and save back unchanged; one made in memory is
// written by Qt's writer.
TEST_F(PictureQtFiles, IconsRoundTrip)
{
    UseQtIcons();
    const std::string icon = SmallIcon();
    WriteFile(path("a.ico"), icon);
    const Picture p = LoadPicture(path("a.ico"));
    EXPECT_EQ(p.kind(), PictureKind::Icon);
    EXPECT_EQ(p.width(), 16);
    EXPECT_EQ(p.height(), 8);
    EXPECT_EQ(p.displayImage().pixel(3, 3), ArgbOf(10, 20, 30));
    SavePicture(p, path("copy.bmp")); // its own format, whatever the name
    EXPECT_EQ(ReadFile(path("copy.bmp")), icon);

    SavePicture(Picture::FromImage(Filled(24, 12, ArgbOf(1, 2, 3)), PictureKind::Icon), path("made.ico"));
    const Picture made = LoadPicture(path("made.ico"));
    EXPECT_EQ(made.displayImage().size(), (Size{24, 12}));
    EXPECT_EQ(made.displayImage().pixel(23, 11), ArgbOf(1, 2, 3));

    // Refused quietly: Qt's reader would trust a directory count of 65535
    // and warn once for every entry past the end.
    static int qtMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++qtMessages; });
    const std::string bmp = MakeBmp(1, 1, 24, 0, {}, std::string(4, '\0'));
    for (const std::string& bad : {std::string(), bmp, icon.substr(0, 30), std::string("\0\0\1\0\xFF\xFF", 6),
                                   icon.substr(0, 4) + "\xFF\xFF" + icon.substr(6)}) {
        WriteFile(path("bad.ico"), bad);
        EXPECT_EQ(ErrorOf([&] { LoadPicture(path("bad.ico")); }), "Icon image is not valid") << bad.size();
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(qtMessages, 0);
}

} // namespace
} // namespace nimbrel::testing
