// The weather a world save holds, read as the game server reads it.
#include "chances.h"
#include "world_weather.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

using namespace nimbrel;

namespace {

using namespace nimbrel::testing;

// One table row: a world save as text, the sector to read in the grid, and the rain and cold
// chances the server's reading rules should leave there.
struct WorldCase {
    const char* what;
    // The save is kept byte for byte as written, because CRLF line ends, a last line with no
    // newline and blanks around brackets are themselves cases.
    const char* text;
    int c, r; // the sector looked at
    StoredChance rain, cold;
};

// Traced rules: "010" reads as 16 and "0x65" as 101, which is capped to 100. A negative value
// leaves both chances unset. In the empty-value row, the blank Coldchance clears the earlier rain
// of 12, and the later Rainchance=3 sets rain again.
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
    {"above 100 is 100", "[Sector 64,0]\nRainchance=250\nColdchance=0x65\n", 1, 0, Num(100), Num(100)},
    {"a negative value resets both", "[Sector 64,0]\nColdchance=5\nRainchance=-5\n", 1, 0, kUnset, kUnset},
    {"an empty value resets both", "[Sector 64,0]\nRainchance=12\nColdchance= \nRainchance=3\n", 1, 0, Num(3),
     kUnset},
    {"non-numbers", "[Sector 64,0]\nRainchance=12a\nColdchance=- 5\n", 1, 0, kNaN, kNaN},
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

// Each row is parsed on its own with the default map bounds. The scoped trace names the row that
// fails.
TEST(WorldWeather, ReadsAsTheServerLoads)
{
    for (const WorldCase& t : kWorldCases) {
        SCOPED_TRACE(t.what);
        const WeatherGrid g = WorldWeatherFromText(t.text);
        EXPECT_EQ(g.at(t.c, t.r).rain, t.rain);
        EXPECT_EQ(g.at(t.c, t.r).cold, t.cold);
        // Nothing else is set by any of these files.
        const int expected = t.rain.isSet() ? 1 : 0;
        // The expected count follows rain alone. For example, the "Z without M is map 0" row has
        // cold 3 and no rain, so it expects 0.
        EXPECT_EQ(g.countSet(true), expected);
    }
}

// A section names a position: the sector holding it, or sector 0,0 of the
// map where the position lies outside it; names of no sector count for
// nothing.
TEST(WorldWeather, SectionsCountWhereTheServerFilesThem)
{
    // With these bounds, position 6144,4096 lies outside the map and is filed at 0,0, while
    // 6143,4095 lands in cell 95,63.
    const MapBounds declared{0, 96, 64, 6144, 4096};
    const struct {
        const char* name;
        MapBounds map;
        // Cells come from dividing the position by 64. For example, 1300,710 gives 1300/64 = 20
        // and 710/64 = 11, so cell 20,11. When the value is nullopt, no cell may hold a value.
        std::optional<std::pair<int, int>> cell; // where the value lands, on the map's grid
    } cases[] = {
        {"Sector 65,0", {}, {{1, 0}}},
        {"SECTOR 1300,710,0,0", {}, {{20, 11}}},
        {"Sector 0x82,0x46", {}, {{2, 1}}},
        {"Sector -64,0", {}, {{0, 0}}},
        {"Sector 6208,0", {}, std::nullopt}, // beyond the grid, perhaps on the map: left alone
        {"Sector 70000,0", {}, {{0, 0}}},    // outside any map a server may declare
        {"Sector 6144,4096", declared, {{0, 0}}},
        {"Sector 6143,4095", declared, {{95, 63}}},
        {"Sector 64,0,0,1", {}, std::nullopt},
        {"Sector 64,0,0,0,0", {}, std::nullopt},
        {"Sectors 64,0", {}, std::nullopt},
        {"Sector 64", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each name becomes a save with one section and a single rain key of 7. Exactly one cell,
        // or none, can then be set.
        const WeatherGrid g = WorldWeatherFromText("[" + std::string(c.name) + "]\nRainchance=7\n", c.map);
        EXPECT_EQ(g.countSet(true), c.cell ? 1 : 0) << c.name;
        if (c.cell) {
            EXPECT_EQ(g.at(c.cell->first, c.cell->second).rain, Num(7)) << c.name;
        }
    }
}

// The chunked reader must match the one-shot parse for the same text.
TEST(WorldWeather, AnyChunkingReadsTheSame)
{
    std::string text;
    for (const WorldCase& t : kWorldCases)
        if (std::string_view(t.what) != "nothing after [EOF]")
            text += std::string("\n[WORLDITEM i_log]\nSERIAL=04001\n") + t.text + "\n";
    // The tail checks that a CRLF server section still lands at 2,1 and that the rain after [EOF]
    // stays unset at 0,0.
    text += "[SECTOR 128,64,0,0]\r\nColdchance=30\r\n[EOF]\n[Sector 0,0]\nRainchance=1\n";
    const WeatherGrid whole = WorldWeatherFromText(text);
    EXPECT_EQ(whole.at(2, 1).cold, Num(30));
    EXPECT_EQ(whole.at(0, 0).rain, kUnset) << "after [EOF]";
    // Chunks of 1 and of odd sizes split brackets, CR/LF pairs and keys across feed calls. Every
    // cell must equal the whole-text result, and the ASSERT stops at the first cell that differs.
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
    // A leading 0 makes the number hexadecimal, so "0ff" is 255. Blanks may surround a number but
    // not split it. "99999999999" is past the int32 range and gives no value.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"40", 40},  {" 40 ", 40},  {"010", 16},   {"0", 0},           {"0ff", 255},
        {"-7", -7},  {"+7", 7},     {"0x10", 16},  {"", std::nullopt}, {"4 0", std::nullopt},
        {"1e2", std::nullopt}, {"99999999999", std::nullopt}, {"0x", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ServerNumber(text), want) << '"' << text << '"';
}

// The map and position a section stands for: the server has maps 0 to 255,
// and no sector of any other.
TEST(WorldWeather, SectionNames)
{
    // For example, "sector 0x80,0x40,0,5" gives map 5 at 128,64; the third number is not part of
    // the result. Positions are not rounded to a sector, so 65,0 stays 65,0.
    struct Case {
        const char* name;
        std::optional<std::tuple<int32_t, int32_t, int32_t>> want; // map, X, Y
    };
    const Case cases[] = {
        {"Sector 64,0", {{0, 64, 0}}},          {"SECTOR 64,0,0", {{0, 64, 0}}},
        {"sector 0x80,0x40,0,5", {{5, 128, 64}}}, {"SECTOR 0,0,0,255", {{255, 0, 0}}},
        {"SECTOR 0,0,0,256", std::nullopt},     {"SECTOR 0,0,0,-1", std::nullopt},
        {"SECTOR 0,0,0,0x100", std::nullopt},   {"SECTOR 64,0,0,0,0", std::nullopt},
        {"SECTOR 65,0", {{0, 65, 0}}},          {"SECTOR -64,0", {{0, -64, 0}}},
        {"SECTOR 20,11,0,0", {{0, 20, 11}}},
    };
    for (const Case& c : cases) {
        const auto got = ServerSectionOf(c.name);
        std::optional<std::tuple<int32_t, int32_t, int32_t>> seen;
        // Turning the result into a tuple lets one EXPECT_EQ catch both a missing section and a
        // wrong field.
        if (got)
            seen = std::make_tuple(got->map, got->position.x, got->position.y);
        EXPECT_EQ(seen, c.want) << c.name;
    }
}

