// nimbrel-cli overview and import, run in-process.
#include "../picture/picture_test_util.h"

#include "cli_run.h"
#include "weather_overview.h"

#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace nimbrel {
// Google Test calls this to print an Rgb in a failed expectation; the channels are cast to int so
// that uint8_t values print as numbers rather than as characters.
void PrintTo(const Rgb& c, std::ostream* os) { *os << int(c.r) << ',' << int(c.g) << ',' << int(c.b); }
} // namespace nimbrel

namespace nimbrel::testing {
namespace {

// Runs the command line inside this process and returns its exit status together with what it
// wrote to stdout and stderr.
CliRun Cli(std::vector<std::string> args) { return RunCliArgs(std::move(args)); }

// Reads one pixel as a colour without its alpha, so the comparisons below see only red, green and
// blue.
Rgb At(const Image& img, int x, int y)
{
    const Argb p = img.pixel(x, y);
    return {uint8_t(RedOf(p)), uint8_t(GreenOf(p)), uint8_t(BlueOf(p))};
}

// Decodes the file as a bitmap whatever its extension says.
Image ReadBmp(const std::string& file) { return DecodePicture(PictureKind::Bitmap, ReadFile(file)).image(); }

class WeatherCli : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Two colours of map, so the tint is seen over land and sea.
        Image map = Filled(768, 512, ArgbOf(30, 90, 160));
        // Only the right half (x from 384) becomes land; the left half keeps the sea colour, so a
        // cell can be checked over each.
        for (int y = 0; y < 512; ++y)
            for (int x = 384; x < 768; ++x)
                map.setPixel(x, y, ArgbOf(120, 160, 60));
        SavePicture(Picture::FromImage(map), path("map.bmp"));
        // Four sectors: 1280,704 on map 0 with both chances, 3200,0 with an out-of-range 250,
        // 64,64 on map 1, and 0,0 with no map number. The WORLDITEM section carries no weather.
        WriteFile(path("world.scp"), "[WORLDITEM i_gold]\nP=1,2\n[SECTOR 1280,704,0,0]\nRainchance=40\n"
                                     "Coldchance=10\n[SECTOR 3200,0,0,0]\nRainchance=250\n[SECTOR 64,64,0,1]\n"
                                     "Rainchance=50\n[Sector 0,0]\nRainchance=100\n[EOF]\n");
    }
};

// Overview tints cells over the map.
TEST_F(WeatherCli, TintsCells)
{
    const CliRun run = Cli({"overview", "--world", path("world.scp"), "--map", path("map.bmp"), "-o", path("o.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image img = ReadBmp(path("o.bmp"));
    // The overview keeps the map's 768 by 512 and adds kLegendHeight rows of legend below it.
    ASSERT_EQ(img.size(), (Size{768, 512 + kLegendHeight}));
    const Rgb sea{30, 90, 160}, land{120, 160, 60};
    // Every pixel of a set cell, none of its neighbours.
    for (int d = 0; d < 8; ++d) {
        // Coordinates shrink by 8 here (1280/8 = 160, 704/8 = 88), so a 64-unit sector fills an 8
        // by 8 cell at x 160..167, y 88..95. d walks that cell's anti-diagonal, and the next line
        // walks the diagonal of sector 0,0.
        EXPECT_EQ(At(img, 160 + d, 88 + 7 - d), TintedPixel(sea, {StoredChance::State::Number, 40}));
        EXPECT_EQ(At(img, d, d), TintedPixel(sea, {StoredChance::State::Number, 100}));
    }
    // Just left of the cell, and just past its bottom-right corner, the map shows untinted.
    EXPECT_EQ(At(img, 159, 88), sea);
    EXPECT_EQ(At(img, 168, 96), sea);
    // Sector 3200,0 lands at x 400..407, past 384, so its tint is drawn over land.
    EXPECT_EQ(At(img, 404, 3), TintedPixel(land, {StoredChance::State::Number, 100})) << "250 over land: read as 100";
    // Sector 64,64 would fill 8..15, but it belongs to map 1, and the overview is of map 0.
    EXPECT_EQ(At(img, 12, 12), sea) << "map 1 is not this map";
    // Without this, a tint equal to plain sea would let the cell and neighbour checks pass for
    // nothing.
    EXPECT_NE(TintedPixel(sea, {StoredChance::State::Number, 40}), sea);
    EXPECT_EQ(At(img, 700, 300), land);
}

// Overview of cold from settings in bmp without map.
TEST_F(WeatherCli, ColdBmpNoMap)
{
    // Cold is set to 0 in sector 64,0 and left unset in 0,64; a set 0 is still tinted, while an
    // unset value is not.
    WriteFile(path("nastaveni.scp"), "[Sector 64,0]\nRainChance=5\nColdChance=0\n[Sector 0,64]\nRainChance=9\n");
    const CliRun run =
        Cli({"overview", "--settings", path("nastaveni.scp"), "--value", "cold", "-o", path("o.BMP")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(path("o.BMP"));
    // The uppercase .BMP extension still produces a bitmap, as its leading "BM" bytes show.
    ASSERT_EQ(bytes.substr(0, 2), "BM");
    const Image img = DecodePicture(PictureKind::Bitmap, bytes).image();
    // Without --map the cells are drawn on a plain background of the same 768 by 512.
    ASSERT_EQ(img.size(), (Size{768, 512 + kLegendHeight}));
    EXPECT_EQ(At(img, 8 + 3, 3), TintedPixel(kPlainBackground, {StoredChance::State::Number, 0}));
    EXPECT_EQ(At(img, 3, 8 + 3), kPlainBackground) << "rain only: no cold tint";
}

// Another map, at the size the server declares, from its own sections; a
// map the server does not declare is refused.
TEST_F(WeatherCli, OverviewOfAnotherMap)
{
    // Map 2 is declared 2304 by 1600, so at one eighth its overview is 288 by 200.
    WriteFile(path("sphere.ini"), "[SPHERE]\nMAP0=7168,4096,-1,0,0\nMAP2=2304,1600,64,2,2\nNoWeather=0\n");
    // The section without a map number is on map 0; its 90 must not appear at 8,0 of map 2.
    WriteFile(path("nastaveni.scp"), "[Sector 64,0,0,2]\nRainChance=40\n[Sector 64,0]\nRainChance=90\n"
                                     "[Sector 2240,1536,0,2]\nRainChance=100\n");
    const CliRun run = Cli({"overview", "--settings", path("nastaveni.scp"), "--map-number", "2", "-o", path("o.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image img = ReadBmp(path("o.bmp"));
    ASSERT_EQ(img.height(), 200 + kLegendHeight);
    EXPECT_EQ(At(img, 8 + 3, 3), TintedPixel(kPlainBackground, {StoredChance::State::Number, 40}));
    // 2240,1536 is the last 64-unit sector inside 2304 by 1600 and lands at 280,192.
    EXPECT_EQ(At(img, 280 + 3, 192 + 3), TintedPixel(kPlainBackground, {StoredChance::State::Number, 100}))
        << "the last sector of the map";
    // No section sets sector 0,0 of map 2.
    EXPECT_EQ(At(img, 3, 3), kPlainBackground);
    // Map 0 at its declared width.
    ASSERT_EQ(Cli({"overview", "--settings", path("nastaveni.scp"), "-o", path("o0.bmp")}).status, 0);
    // MAP0's declared 7168 by 4096 gives 896 by 512.
    EXPECT_EQ(ReadBmp(path("o0.bmp")).size(), (Size{896, 512 + kLegendHeight}));
    const CliRun undeclared =
        Cli({"overview", "--settings", path("nastaveni.scp"), "--map-number", "3", "-o", path("o3.png")});
    EXPECT_EQ(undeclared.status, 1);
    // rfind(prefix, 0) == 0 holds only when err begins with the prefix.
    EXPECT_EQ(undeclared.err.rfind("nimbrel-cli: Map 3 is not declared", 0), 0u) << undeclared.err;
}

TEST_F(WeatherCli, OverviewUsageAndFailures)
{
    const std::string w = path("world.scp");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // start of the message on stderr, for status 1
    };
    // Status 2 is for misuse: no source, both sources, an unknown value, an unsupported output
    // extension, or import with no options. Status 1 is for a file that cannot be opened or
    // created, and its message is checked.
    const Case cases[] = {
        {{"overview", "-o", path("o.png")}, 2, ""},
        {{"overview", "--world", w, "--settings", w, "-o", path("o.png")}, 2, ""},
        {{"overview", "--world", w, "--value", "snow", "-o", path("o.png")}, 2, ""},
        {{"overview", "--world", w, "-o", path("o.jpg")}, 2, ""},
        {{"overview", "--world", path("none.scp"), "-o", path("o.png")}, 1,
         "Cannot open file \"" + path("none.scp") + "\". No such file or directory."},
        {{"overview", "--world", w, "--map", path("none.bmp"), "-o", path("o.png")}, 1, "Cannot open file"},
        {{"overview", "--world", w, "-o", path("no/such/dir/o.png")}, 1, "Cannot create file"},
        {{"import"}, 2, ""},
    };
    for (const Case& c : cases) {
        // The last argument labels each case in failure output.
        SCOPED_TRACE(c.args.back());
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            EXPECT_EQ(run.err.rfind("nimbrel-cli: " + c.err, 0), 0u) << run.err;
        }
    }
    // None of the runs, not even those that failed after their arguments were accepted, left o.png
    // behind.
    EXPECT_FALSE(fs::exists(path("o.png")));
}

// Import then show gives the values the server reads.
TEST_F(WeatherCli, ImportThenShow)
{
    const std::string settings = path("nastaveni.scp");
    // Only the three map 0 sectors are imported. The map 1 sector at 64,64 is not, as the last
    // show confirms.
    const CliRun run = Cli({"import", "--world", path("world.scp"), "--settings", settings});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Imported 3 sectors into " + settings + "\n");
    // show accepts any point and reports the sector that holds it: 1300,710 falls in 1280,704.
    EXPECT_EQ(Cli({"show", "--settings", settings, "1300,710"}).out, "Sector 1280,704\nRainchance: 40\nColdchance: 10\n");
    // As the server reads it: 250 is 100.
    EXPECT_EQ(Cli({"show", "--settings", settings, "3200,0"}).out, "Sector 3200,0\nRainchance: 100\nColdchance: NOT SET\n");
    EXPECT_EQ(Cli({"show", "--settings", settings, "64,64"}).out, "Sector 64,64\nRainchance: NOT SET\nColdchance: NOT SET\n");

    const CliRun missing = Cli({"import", "--world", path("none.scp"), "--settings", settings});
    EXPECT_EQ(missing.status, 1);
}

// An import that finds nothing on its map writes nothing and says where
// the save's weather is instead, by map, as the server reads it (a sector
// holding no number, or named after [EOF], is none).
TEST_F(WeatherCli, ImportOfAnEmptyMapSaysWhereTheWeatherIs)
{
    // x runs over 96 columns (0 to 6080) and y moves down 64 every 96 sectors, all on map 1.
    std::string many; // 1,234 sectors of map 1
    for (int i = 0; i < 1234; ++i)
        many += "[SECTOR " + std::to_string(i % 96 * 64) + "," + std::to_string(i / 96 * 64) + ",0,1]\nRainchance=5\n";
    WriteFile(path("sphere.ini"), "MAP0=6144,4096\nMAP1=6144,4096\nMAP2=768,512\nNoWeather=0\n");
    // In the second row, map 0 and map 2 hold one sector each. The map 1 sector holds "x" rather
    // than a number, and the map 3 one comes after [EOF], so neither counts. In the third row, a
    // sector with only LIGHT counts as none.
    const struct {
        std::string world;
        int map;
        std::string out;
    } rows[] = {
        {many + "[EOF]\n", 0, "on map 0 (map 1: 1,234 sectors)"},
        {"[SECTOR 0,0,0,2]\nColdchance=1\n[Sector 64,0]\nRainchance=7\n[SECTOR 0,0,0,1]\nRainchance=x\n"
         "[EOF]\n[SECTOR 64,0,0,3]\nRainchance=1\n",
         1, "on map 1 (map 0: 1 sector; map 2: 1 sector)"},
        {"[WORLDITEM 1]\n[SECTOR 0,0,0,0]\nLIGHT=1\n[EOF]\n", 2, "on map 2 (nor on any other map)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.out);
        WriteFile(path("sphereworld.scp"), r.world);
        const CliRun run = Cli({"import", "--world", path("sphereworld.scp"), "--settings", path("i.scp"),
                                "--map-number", std::to_string(r.map)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Imported 0 sectors: the world save holds no weather " + r.out + "\n");
        // An import that finds nothing does not even create the settings file.
        EXPECT_FALSE(fs::exists(path("i.scp")));
    }
}

// What overview refuses before it costs memory: a tiny RLE bitmap declaring
// a huge map (the picture's own message), a settings file past the cap, and
// a FIFO.
TEST_F(WeatherCli, OverviewRefusals)
{
    // These two bytes end an RLE bitmap at once, so the files stay tiny while their headers
    // declare 8192 by 8192 and 67,108,864 by 1 pixels.
    const std::string endOfBitmap("\x00\x01", 2);
    WriteFile(path("square.bmp"), MakeBmp(8192, 8192, 8, 1, {ArgbOf(0, 0, 0)}, endOfBitmap));
    WriteFile(path("line.bmp"), MakeBmp(67'108'864, 1, 8, 1, {ArgbOf(0, 0, 0)}, endOfBitmap));
    for (const char* map : {"square.bmp", "line.bmp"}) {
        const CliRun run = Cli({"overview", "--world", path("world.scp"), "--map", path(map), "-o", path("o.png")});
        EXPECT_EQ(run.status, 1) << map;
        EXPECT_EQ(run.err, "nimbrel-cli: " + path(map) +
                               ": Bitmap image is not valid. (the overview would be larger than any picture that is "
                               "read)\n");
    }
    std::string big = "[Sector 0,0]\nRainChance=5\n";
    // (16 << 20) + 1 is 16,777,217 bytes, one byte past 16 MiB.
    big.resize((size_t(16) << 20) + 1, ';');
    WriteFile(path("big.scp"), big);
#ifndef _WIN32 // Windows has no FIFOs in folders
    mkfifo(path("fifo.scp").c_str(), 0644);
#endif
    const std::pair<std::string, std::string> files[] = {
        {"big.scp", "File too large"},
#ifndef _WIN32
        {"fifo.scp", "Not a regular file"},
#endif
    };
    for (const auto& [name, reason] : files) {
        const CliRun run = Cli({"overview", "--settings", path(name), "-o", path("o.png")});
        EXPECT_EQ(run.status, 1) << name;
        // The whole of stderr is compared, so the file's path and its reason must both appear
        // exactly once.
        EXPECT_EQ(run.err, "nimbrel-cli: Cannot open file \"" + path(name) + "\". " + reason + ".\n");
    }
    // No refusal wrote an output file.
    EXPECT_FALSE(fs::exists(path("o.png")));
}

} // namespace
} // namespace nimbrel::testing
