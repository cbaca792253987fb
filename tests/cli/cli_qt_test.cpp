// The picture commands where Qt reads their output or their map: an
// overview's PNG holds the pixels of its BMP, and a map that is an icon
// goes through Qt's reader as in nimbrel-cli-picture.
#include "../picture/picture_test_util.h"

#include "cli_run.h"
#include "picture_qt.h"

#include <QImage>

namespace nimbrel::testing {
namespace {

class CliQt : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        UseQtIcons();
        WriteFile(path("nastaveni.scp"), "[Sector 0,0]\nRainChance=0\n[Sector 64,0]\nRainChance=250\n"
                                         "[Sector 6080,4032]\nRainChance=70\n[Sector 320,128]\nRainChance=35\n");
    }
    QImage Read(const std::string& file) { return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32); }
};

// The same overview as PNG and as BMP, over maps of an odd and an even
// width and over no map.
TEST_F(CliQt, PngHoldsTheBmpsPixels)
{
    Image odd = Filled(769, 301, ArgbOf(30, 90, 160));
    for (int y = 0; y < 301; ++y)
        for (int x = 0; x < 769; x += 3)
            odd.setPixel(x, y, ArgbOf(x % 256, y % 256, 7));
    SavePicture(Picture::FromImage(odd), path("odd.bmp"));
    SavePicture(Picture::FromImage(Filled(768, 512, ArgbOf(120, 160, 60))), path("even.bmp"));
    for (const std::vector<std::string>& map : std::vector<std::vector<std::string>>{
             {"--map", path("odd.bmp")}, {"--map", path("even.bmp")}, {}}) {
        SCOPED_TRACE(map.empty() ? "no map" : map[1]);
        for (const char* ext : {"png", "bmp"}) {
            std::vector<std::string> args{"overview", "--settings", path("nastaveni.scp"), "-o", path("o.") + ext};
            args.insert(args.end(), map.begin(), map.end());
            const CliRun run = RunCliArgs(args);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const QImage png = Read(path("o.png"));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png, Read(path("o.bmp")));
    }
}

// An icon map, read in-process by Qt: raster refuses it as the window does,
// overview tints it.
TEST_F(CliQt, IconMaps)
{
    QImage icon(32, 16, QImage::Format_ARGB32);
    icon.fill(qRgba(200, 40, 40, 255));
    ASSERT_TRUE(icon.save(QString::fromStdString(path("map.ico")), "ICO"));
    const CliRun raster = RunCliArgs({"raster", "--map", path("map.ico"), "-o", path("r.bmp")});
    EXPECT_EQ(raster.status, 1);
    EXPECT_EQ(raster.err, "nimbrel-cli: " + path("map.ico") + ": Can only modify an image if it contains a bitmap.\n");

    const CliRun overview =
        RunCliArgs({"overview", "--settings", path("nastaveni.scp"), "--map", path("map.ico"), "-o", path("o.bmp")});
    ASSERT_EQ(overview.status, 0) << overview.err;
    const QImage shown = Read(path("o.bmp"));
    EXPECT_EQ(shown.pixel(12, 3), qRgb(255, 0, 255)) << "250 is out of range";
    EXPECT_EQ(shown.pixel(20, 10), qRgb(200, 40, 40)) << "an unset cell";
}

} // namespace
} // namespace nimbrel::testing
