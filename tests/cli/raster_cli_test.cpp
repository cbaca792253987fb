// nimbrel-cli raster, run in-process.
#include "../picture/picture_test_util.h"

#include "cli_run.h"
#include "raster.h"

#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace nimbrel::testing {
namespace {

CliRun RunRaster(std::vector<std::string> args)
{
    args.insert(args.begin(), "raster");
    return RunCliArgs(std::move(args));
}

using RasterCli = TempDirTest;

// Draws the grid and saves in the map's format.
TEST_F(RasterCli, DrawsAndSaves)
{
    QImage map(770, 514, QImage::Format_RGB32);
    map.fill(qRgb(0, 90, 0));
    SavePicture(Picture::FromImage(map), path("map.bmp"));
    const CliRun run = RunRaster({"--map", path("map.bmp"), "-o", path("gridded.ico")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    Picture expected = Picture::FromImage(map);
    DrawGrid(expected);
    const std::string saved = ReadFile(path("gridded.ico"));
    ASSERT_EQ(saved.substr(0, 2), "BM");
    EXPECT_EQ(Argb(DecodePicture(PictureKind::Bitmap, Q(saved)).image()), Argb(expected.image()));
}

// Failures exit one with the message and write nothing.
TEST_F(RasterCli, FailuresExitOne)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(qRgb(1, 2, 3));
    SavePicture(Picture::FromImage(icon, PictureKind::Icon), path("icon.ico"));
    WriteFile(path("short.bmp"), "BM\x10");
    WriteFile(path("map.bmp"), MakeBmp(1, 1, 24, 0, {}, std::string(4, '\0')));
    struct Case {
        std::string map;
        std::string output;
        std::string err;
    };
    mkfifo(path("fifo").c_str(), 0644);
    const Case cases[] = {
        {path("none.bmp"), path("out.bmp"), "Cannot open file \"" + path("none.bmp") + "\". No such file or directory.\n"},
        {path("map.png"), path("out.bmp"), path("map.png") + ": Unknown picture file extension (.png)\n"},
        {path("short.bmp"), path("out.bmp"), path("short.bmp") + ": Stream read error.\n"},
        {path("icon.ico"), path("out.bmp"), path("icon.ico") + ": Can only modify an image if it contains a bitmap.\n"},
        {path("map.bmp"), path("no/out.bmp"), "Cannot create file \"" + path("no/out.bmp") + "\". No such file or directory.\n"},
        // A FIFO (or a device) is never swapped for a plain file.
        {path("map.bmp"), path("fifo"), "Cannot create file \"" + path("fifo") + "\". Not a regular file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        const CliRun run = RunRaster({"--map", c.map, "-o", c.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "nimbrel-cli: " + c.err);
        EXPECT_FALSE(fs::exists(path("out.bmp")));
        EXPECT_TRUE(fs::is_fifo(path("fifo")));
    }
}

// Missing or unknown arguments exit two.
TEST(RasterCliUsage, BadArgsExitTwo)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--map", "m.bmp"}, {"-o", "out.bmp"}, {"--map", "m.bmp", "-o", "out.bmp", "extra"},
             {"--map", "m.bmp", "-o", "out.bmp", "--colour", "blue"}}) {
        const CliRun run = RunRaster(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err, "");
    }
}

} // namespace
} // namespace nimbrel::testing
