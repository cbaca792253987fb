// nimbrel-cli raster, run in-process.
#include "../picture/picture_test_util.h"

#include "cli_run.h"
#include "raster.h"

#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace nimbrel::testing {
namespace {

// Prepends the command name so each test passes only raster's own options; args is taken by value,
// so the caller's vector is left unchanged.
CliRun RunRaster(std::vector<std::string> args)
{
    args.insert(args.begin(), "raster");
    return RunCliArgs(std::move(args));
}

using RasterCli = TempDirTest;

// Draws the grid and saves in the map's format.
TEST_F(RasterCli, DrawsAndSaves)
{
    const Image map = Filled(770, 514, ArgbOf(0, 90, 0));
    SavePicture(Picture::FromImage(map), path("map.bmp"));
    // The output is named .ico, yet the test expects a bitmap, so the saved format follows the
    // map's type rather than the output's extension.
    const CliRun run = RunRaster({"--map", path("map.bmp"), "-o", path("gridded.ico")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    Picture expected = Picture::FromImage(map);
    DrawGrid(expected);
    const std::string saved = ReadFile(path("gridded.ico"));
    // ASSERT rather than EXPECT: if the file is not a bitmap, the test stops before decoding it as
    // one.
    ASSERT_EQ(saved.substr(0, 2), "BM");
    EXPECT_EQ(Argb32(DecodePicture(PictureKind::Bitmap, saved).image()), Argb32(expected.image()));
}

// Failures exit one with the message and write nothing.
TEST_F(RasterCli, FailuresExitOne)
{
    // A file that begins like a bitmap but ends after three bytes, so reading it fails with a
    // stream read error rather than an unknown-format error.
    WriteFile(path("short.bmp"), "BM\x10");
    // A 1×1 24-bit bitmap that loads, so the output-path cases can fail only on where they write.
    WriteFile(path("map.bmp"), MakeBmp(1, 1, 24, 0, {}, std::string(4, '\0')));
    struct Case {
        std::string map;
        std::string output;
        std::string err;
    };
    // The folder "no" is never created, so creating the output must fail.
    const std::string inNoFolder = path((fs::path("no") / "out.bmp").string()); // as the message names it
#ifndef _WIN32 // Windows has no FIFOs in folders
    // The FIFO case checks that the output path is refused and that the FIFO is not replaced.
    mkfifo(path("fifo").c_str(), 0644);
#endif
    const Case cases[] = {
        {path("none.bmp"), path("out.bmp"), "Cannot open file \"" + path("none.bmp") + "\". No such file or directory.\n"},
        {path("map.png"), path("out.bmp"), path("map.png") + ": Unknown picture file extension (.png)\n"},
        {path("short.bmp"), path("out.bmp"), path("short.bmp") + ": Stream read error.\n"},
        {path("map.bmp"), inNoFolder, "Cannot create file \"" + inNoFolder + "\". No such file or directory.\n"},
        // A FIFO (or a device) is never swapped for a plain file.
#ifndef _WIN32
        {path("map.bmp"), path("fifo"), "Cannot create file \"" + path("fifo") + "\". Not a regular file.\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        const CliRun run = RunRaster({"--map", c.map, "-o", c.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "nimbrel-cli: " + c.err);
        // No case may leave out.bmp behind, not even one whose only error is on the map side.
        EXPECT_FALSE(fs::exists(path("out.bmp")));
#ifndef _WIN32
        EXPECT_TRUE(fs::is_fifo(path("fifo")));
#endif
    }
}

// A map that is an icon is handed over before anything is read, by raster
// and overview alike; any other map, and any other command, is not.
TEST_F(RasterCli, IconsHandedOver)
{
    std::vector<std::string> handed;
    // Records the map and throws, so the run stops at the hand-over and its error text shows that
    // the hand-over happened.
    auto handOver = [&handed](const std::string& map) {
        handed.push_back(map);
        throw UserError("handed over");
    };
    const std::string missing = path("none.scp");
    // Neither icon exists, so an error about the hand-over, not about a missing file, shows
    // nothing was read first; "m.ICO" checks the extension match ignores case.
    const CliRun raster = RunCliArgs({"raster", "--map", path("m.ICO"), "-o", path("out.bmp")}, handOver);
    const CliRun overview =
        RunCliArgs({"overview", "--settings", missing, "--map", path("m.ico"), "-o", path("o.png")}, handOver);
    EXPECT_EQ(raster.err, "nimbrel-cli: handed over.\n");
    // The settings file is missing, so reaching the hand-over proves it came before settings were
    // read.
    EXPECT_EQ(overview.err, "nimbrel-cli: handed over.\n") << "before the settings file is read";
    EXPECT_EQ(handed, (std::vector<std::string>{path("m.ICO"), path("m.ico")}));

    handed.clear();
    // Each case must not hand over: ".ico" is not the last extension, there is no --map, or the
    // command is "show".
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"raster", "--map", path("m.bmp"), "-o", path("out.bmp")},
             {"raster", "--map", path("m.ico.bmp"), "-o", path("out.ico")},
             {"overview", "--settings", missing, "--map", path("m.wmf"), "-o", path("o.png")},
             {"overview", "--settings", missing, "-o", path("m.ico.png")},
             {"show", "--settings", missing, "0,0"}}) {
        // Compared with NE, since these runs fail in differing ways on files that do not exist.
        EXPECT_NE(RunCliArgs(args, handOver).err, "nimbrel-cli: handed over.\n") << args[2];
    }
    EXPECT_TRUE(handed.empty());
}

// Missing or unknown arguments exit two.
TEST(RasterCliUsage, BadArgsExitTwo)
{
    // Each case is a usage error: no arguments, -o missing, --map missing, an extra word, or an
    // unknown option.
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
