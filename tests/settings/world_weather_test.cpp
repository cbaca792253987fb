// The weather a world save holds, read as the game server reads it; the
// settings file's weather by the engine's rules; import into the settings.
#include "file_errors.h"
#include "scratch.h"
#include "sector_settings.h"
#include "user_error.h"
#include "world_weather.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace nimbrel {
// Google Test finds this by argument-dependent lookup in nimbrel, so a failed comparison of
// chances prints not set, not a number or the value.
void PrintTo(const StoredChance& c, std::ostream* os)
{
    using S = StoredChance::State;
    *os << (c.state == S::NotSet ? "not set" : c.state == S::NotANumber ? "not a number" : std::to_string(c.value));
}
} // namespace nimbrel

namespace {

using S = StoredChance::State;

StoredChance Num(int32_t v) { return {S::Number, v}; }
// A value-initialized chance; the tables use it where no section set the key.
const StoredChance kUnset{};
const StoredChance kNaN{S::NotANumber, 0};


// One row of the world table: the file text, the grid column and row to look at (X and Y divided
// by 64, so 1280,704 is 20,11), and the chances expected there.
struct WorldCase {
    const char* what;
    const char* text;
    int c, r; // the sector looked at
    StoredChance rain, cold;
};

// Section words and keys match in any case, and both header forms address the same sector; in the
// key-by-key case the third section sets rain to 3 while cold keeps the first section's 2.
const WorldCase kWorldCases[] = {
    {"apply's own section", "[Sector 1280,704]\nRainchance=40\nColdchance=10\n", 20, 11, Num(40), Num(10)},
    {"server section with Z and M", "[SECTOR 1280,704,0,0]\nRAINCHANCE=40\n", 20, 11, Num(40), kUnset},
    {"server section without Z and M", "[sector 64,0]\nrainchance=7\n", 1, 0, Num(7), kUnset},
    {"Z without M is map 0", "[SECTOR 64,0,0]\nColdChance=3\n", 1, 0, kUnset, Num(3)},
    {"another map is ignored", "[SECTOR 64,0,0,1]\nRainchance=5\n", 1, 0, kUnset, kUnset},
    {"later section wins key by key",
     "[Sector 64,0]\nRainchance=1\nColdchance=2\n[WORLDITEM i_gold]\nRainchance=9\n[SECTOR 64,0,0,0]\nRainchance=3\n", 1,
     0, Num(3), Num(2)},
    {"later key in one section wins", "[Sector 64,0]\nRainchance=1\nRainchance=7\n", 1, 0, Num(7), kUnset},
    {"nothing after [EOF]", "[Sector 64,0]\nRainchance=1\n[eof]\n[Sector 64,0]\nRainchance=2\nColdchance=3\n", 1, 0,
     Num(1), kUnset},
    {"a leading 0 is hexadecimal", "[Sector 64,0]\nRainchance=010\nColdchance=0\n", 1, 0, Num(16), Num(0)},
    {"0x after the 0", "[Sector 64,0]\nRainchance=0x1F\n", 1, 0, Num(31), kUnset},
    {"negative and large numbers stay", "[Sector 64,0]\nRainchance=-5\nColdchance=250\n", 1, 0, Num(-5), Num(250)},
    {"non-numbers", "[Sector 64,0]\nRainchance=12a\nColdchance=\n", 1, 0, kNaN, kNaN},
    {"a non-number overrides a number", "[Sector 64,0]\nRainchance=40\n[Sector 64,0]\nRainchance=forty\n", 1, 0,
     kNaN, kUnset},
    {"CRLF line ends", "[Sector 64,0]\r\nRainchance=40\r\nColdchance=010\r\n", 1, 0, Num(40), Num(16)},
    {"last line without an ending", "[Sector 64,0]\nRainchance=40", 1, 0, Num(40), kUnset},
    {"blanks around names and values", "  [ Sector 64,0 ]  \n  Rainchance =  40  \n", 1, 0, Num(40), kUnset},
    {"a bracket inside a line is no section", "[WORLDITEM x]\nP=[Sector 64,0]\nRainchance=40\n", 1, 0, kUnset,
     kUnset},
    {"corner of the update grid", "[SECTOR 6144,4096,0,0]\nRainchance=4\n", 96, 64, Num(4), kUnset},
    {"keys of other sections are not weather", "[WORLDCHAR c_man]\nRainchance=5\n[Sector 64,0]\nLIGHT=3\n", 1, 0,
     kUnset, kUnset},
};

} // namespace

TEST(WorldWeather, ReadsAsTheServerLoads)
{
    for (const WorldCase& t : kWorldCases) {
        SCOPED_TRACE(t.what);
        const WeatherGrid g = WorldWeatherFromText(t.text);
        EXPECT_EQ(g.at(t.c, t.r).rain, t.rain);
        EXPECT_EQ(g.at(t.c, t.r).cold, t.cold);
        // Nothing else is set by any of these files.
        const int expected = t.rain.isSet() ? 1 : 0;
        // The expected count follows the rain value alone: in the Z-without-M case only cold is
        // set and the count is still 0.
        EXPECT_EQ(g.countSet(true), expected);
    }
}

// Sections off the grid count for nothing.
TEST(WorldWeather, OffGridIgnored)
{
    // Rejected in turn: X past the grid, an X of 65 between sector edges, a negative X, five
    // numbers, a misspelt section word and a single number.
    const WeatherGrid g = WorldWeatherFromText("[Sector 6208,0]\nRainchance=1\n[Sector 65,0]\nRainchance=1\n"
                                               "[Sector -64,0]\nRainchance=1\n[Sector 64,0,0,0,0]\nRainchance=1\n"
                                               "[Sectors 64,0]\nRainchance=1\n[Sector 64]\nRainchance=1\n");
    EXPECT_EQ(g.countSet(true), 0);
}

TEST(WorldWeather, AnyChunkingReadsTheSame)
{
    std::string text;
    // The EOF case is left out, since its [eof] would end the reading of every case after it.
    for (const WorldCase& t : kWorldCases)
        if (std::string_view(t.what) != "nothing after [EOF]")
            text += std::string("\n[WORLDITEM i_log]\nSERIAL=04001\n") + t.text + "\n";
    // A CRLF sector just before [EOF] and one after it check that the end marker still stops
    // reading in the long text.
    text += "[SECTOR 128,64,0,0]\r\nColdchance=30\r\n[EOF]\n[Sector 0,0]\nRainchance=1\n";
    const WeatherGrid whole = WorldWeatherFromText(text);
    EXPECT_EQ(whole.at(2, 1).cold, Num(30));
    EXPECT_EQ(whole.at(0, 0).rain, kUnset) << "after [EOF]";
    // Chunks as small as 1 byte and odd sizes such as 7 and 61 split CRLF pairs, headers and
    // values across feed calls, so the reader must carry a partial line over.
    for (size_t chunk : {1, 2, 3, 7, 16, 61}) {
        WorldWeatherReader reader;
        for (size_t i = 0; i < text.size(); i += chunk)
            reader.feed(std::string_view(text).substr(i, chunk));
        const WeatherGrid g = reader.finish();
        for (int c = 0; c < WeatherGrid::kColumns; ++c)
            for (int r = 0; r < WeatherGrid::kRows; ++r)
                ASSERT_EQ(g.at(c, r), whole.at(c, r)) << "chunk " << chunk << " sector " << c << "," << r;
    }
}

TEST(WorldWeather, ServerNumbers)
{
    // A leading 0 switches to hexadecimal, so 0ff gives 255; a sign and outer blanks are allowed,
    // while an inner blank, an exponent, a bare 0x or sign, empty text or a value too large for
    // int32_t give no number.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"40", 40},  {" 40 ", 40},  {"010", 16},   {"0", 0},           {"0ff", 255},
        {"-7", -7},  {"+7", 7},     {"0x10", 16},  {"", std::nullopt}, {"4 0", std::nullopt},
        {"1e2", std::nullopt}, {"99999999999", std::nullopt}, {"0x", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ServerNumber(text), want) << '"' << text << '"';
}

// First occurrence wins and non numbers show.
TEST(SettingsWeather, FirstWins)
{
    const WeatherGrid g = SettingsWeatherFromText("[Sector 64,0]\nRainChance=10\nRainChance=20\n[Sector 64,0]\n"
                                                  "ColdChance=30\n[Sector 128,0]\nColdChance=abc\nRainChance=$1F\n"
                                                  "[SECTOR 192,0,0,0]\nRainChance=5\n");
    // Only the first of the two RainChance lines counts, unlike the world save where the later one
    // wins.
    EXPECT_EQ(g.at(1, 0).rain, Num(10));
    EXPECT_EQ(g.at(1, 0).cold, kUnset) << "a second section of the same name is not read";
    EXPECT_EQ(g.at(2, 0).cold, kNaN);
    // The $ prefix marks hexadecimal here: 1F is 31.
    EXPECT_EQ(g.at(2, 0).rain, Num(31));
    EXPECT_EQ(g.at(3, 0).rain, kUnset) << "the server's section form is not a settings section";
}

class WeatherFileTest : public TempDirTest {};

// Missing and unreadable files read as empty.
TEST_F(WeatherFileTest, MissingReadsEmpty)
{
    const WeatherRead missing = ReadWorldWeather(path("none.scp"));
    EXPECT_EQ(missing.outcome, ini::ReadOutcome::Missing);
    // Reading a directory as a file is the unreadable case, and it leaves the grid empty.
    const WeatherRead dir = ReadWorldWeather(dir_.string());
    EXPECT_EQ(dir.outcome, ini::ReadOutcome::Unreadable);
    EXPECT_EQ(dir.grid.countSet(true), 0);
    EXPECT_EQ(ReadSettingsWeather(path("none.scp")).outcome, ini::ReadOutcome::Missing);
    const WeatherRead settingsDir = ReadSettingsWeather(dir_.string());
    EXPECT_EQ(settingsDir.outcome, ini::ReadOutcome::Unreadable);
    // The error kept in the result is the errno of the failed open, here the one whose text is Is
    // a directory.
    EXPECT_EQ(std::string(CannotOpenFile(dir_.string(), std::strerror(settingsDir.error)).what()),
              "Cannot open file \"" + dir_.string() + "\". Is a directory");
}

// Cache reads again only when the file changed.
TEST_F(WeatherFileTest, CacheRereadsOnChange)
{
    const std::string world = path("sphereworld.scp");
    WriteFile(world, "[SECTOR 64,0,0,0]\nRainchance=40\n");
    // A file changed within the time stamps' granularity is read on every
    // call; past that window an unchanged one is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // revision() is compared to tell whether get read the file again or gave back the kept
    // reading.
    WeatherCache cache;
    EXPECT_EQ(cache.get(world, WeatherSource::WorldSave).grid.at(1, 0).rain, Num(40));
    const uint64_t first = cache.revision();
    cache.get(world, WeatherSource::WorldSave);
    EXPECT_EQ(cache.revision(), first) << "an unchanged file is not read again";

    WriteFile(world, "[SECTOR 64,0,0,0]\nRainchance=41\n");
    EXPECT_EQ(cache.get(world, WeatherSource::WorldSave).grid.at(1, 0).rain, Num(41));
    EXPECT_NE(cache.revision(), first);
    // The same file read by the settings rules is another reading.
    EXPECT_EQ(cache.get(world, WeatherSource::Settings).grid.at(1, 0).rain, kUnset);
}

// Import then show gives the world saves values.
TEST_F(WeatherFileTest, ImportThenShow)
{
    const std::string world = path("sphereworld.scp");
    const std::string settings = path("nastaveni.scp");
    // 1280,704 appears twice: the later Rainchance=45 wins over RAINCHANCE=40 and Coldchance=010
    // reads as 16; 128,0 holds only a non-number, and the Sector 0,0 after [EOF] is not read.
    WriteFile(world, "[WORLDITEM i_gold]\nP=1,2\n[SECTOR 1280,704,0,0]\nRAINCHANCE=40\nColdchance=010\n"
                     "[SECTOR 64,0,0,0]\nColdchance=5\n[SECTOR 128,0,0,0]\nRainchance=x\n"
                     "[SECTOR 1280,704,0,0]\nRainchance=45\n[EOF]\n[Sector 0,0]\nRainchance=1\n");
    WriteFile(settings, "; kept\n[Sector 64,0]\nRainChance=90\nColdChance=90\n[Sector 640,640]\nRainChance=1\n");

    // The 2 matches the sectors 1280,704 and 64,0, the ones that hold a number.
    EXPECT_EQ(ImportFromWorldSave(world, settings), 2);

    SectorInspector show;
    EXPECT_EQ(show.StoredValueTexts(settings, {1280, 704}), (StoredTexts{"45", "16"}));
    // 64,0 keeps the settings' RainChance=90, since the world sets only its cold chance, which
    // replaces 90 with 5.
    EXPECT_EQ(show.StoredValueTexts(settings, {64, 0}), (StoredTexts{"90", "5"})) << "only keys the world holds";
    EXPECT_EQ(show.StoredValueTexts(settings, {128, 0}), (StoredTexts{"NOT SET", "NOT SET"})) << "not a number";
    EXPECT_EQ(show.StoredValueTexts(settings, {0, 0}), (StoredTexts{"NOT SET", "NOT SET"})) << "after [EOF]";
    EXPECT_EQ(show.StoredValueTexts(settings, {640, 640}), (StoredTexts{"1", "NOT SET"}));
    const std::string text = ReadFile(settings);
    EXPECT_EQ(text.rfind("; kept\n", 0), 0u);
    // A sector new to the settings is written in the settings form, [Sector X,Y] with RainChance
    // and ColdChance spelt that way.
    EXPECT_NE(text.find("[Sector 1280,704]\nRainChance=45\nColdChance=16\n"), std::string::npos) << text;
}

TEST_F(WeatherFileTest, ImportFailures)
{
    try {
        // The world file does not exist, so the import fails before anything is written.
        ImportFromWorldSave(path("none.scp"), path("nastaveni.scp"));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path("none.scp") + "\". No such file or directory");
    }
    EXPECT_FALSE(fs::exists(path("nastaveni.scp")));

    WriteFile(path("w.scp"), "[Sector 0,0]\nRainchance=3\n");
    // The injected failure table names a sync step with EIO, and the import must then report that
    // it could not write the settings file.
    InjectedFailures::Install();
    InjectedFailures::steps = {{"sync", EIO}};
    try {
        ImportFromWorldSave(path("w.scp"), path("nastaveni.scp"));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path("nastaveni.scp"));
    }
}
