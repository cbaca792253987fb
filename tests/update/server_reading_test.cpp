// Small world saves read as the game server reads them: positions inside a
// sector and on its corner, outside the map, hexadecimal, above 100,
// negative and empty values, short and long section names, and saves in
// sector numbers (and one that only looks like it), through the reader,
// through import, and through apply, whose result the server then reads
// with the settings' values and everything else as before.
#include "chances.h"
#include "scratch.h"
#include "apply.h"
#include "import.h"
#include "sector_names.h"
#include "sector_settings.h"
#include "server_update_rule.h"
#include "settings_weather.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

const MapBounds kUnknown{};                        // no server settings file: the update grid
const MapBounds kClassic{0, 96, 64, 6144, 4096};   // MAP0=6144,4096
const MapBounds kWide{0, 112, 64, 7168, 4096};     // MAP0=7168,4096

struct Read {
    int c, r;
    StoredChance rain, cold;
};

struct SaveCase {
    const char* what;
    MapBounds map;
    std::string save;
    std::vector<Read> reads; // every sector that holds a value
    bool numbers = false;    // named by sector number
    std::vector<std::string> notes;
};

std::vector<SaveCase> SaveCases()
{
    // Column 100 lies within a map 7168 wide (112 columns), 90 within the
    // update grid (97).
    auto nums = [](int column) {
        return "[SECTOR 20,11,0,0]\nRainchance=40\n[SECTOR 21,11,0,0]\nRainchance=50\n[SECTOR " +
               std::to_string(column) + ",3,0,0]\nColdchance=5\n";
    };
    return {
        {"a corner", kUnknown, "[SECTOR 1280,704,0,0]\nRainchance=40\nColdchance=10\n",
         {{20, 11, Num(40), Num(10)}}, false, {}},
        {"a position inside a sector", kUnknown, "[SECTOR 1300,710]\nRainchance=40\n",
         {{20, 11, Num(40), kUnset}}, false, {}},
        {"short and long names of one sector", kUnknown,
         "[Sector 1300,710]\nRainchance=40\n[SECTOR 1343,767,5,0]\nColdchance=7\n[SECTOR 1280,704,0]\nRainchance=41\n",
         {{20, 11, Num(41), Num(7)}}, false, {}},
        {"a position in hexadecimal", kUnknown, "[SECTOR 0x514,0x2C6]\nRainchance=1\n",
         {{20, 11, Num(1), kUnset}}, false, {}},
        {"outside the declared map", kClassic, "[SECTOR 6144,4096]\nRainchance=7\n[SECTOR 64,0]\nColdchance=3\n",
         {{0, 0, Num(7), kUnset}, {1, 0, kUnset, Num(3)}}, false,
         {"SECTOR 6144,4096 lies outside map 0 (6144 \u00d7 4096): the server puts it on sector 0,0"}},
        {"outside any map", kUnknown, "[Sector -1,5,0,0]\nRainchance=8\n", {{0, 0, Num(8), kUnset}}, false,
         {"Sector -1,5,0,0 lies outside map 0: the server puts it on sector 0,0"}},
        {"beyond the update grid, map size not known", kUnknown, "[SECTOR 6300,0]\nRainchance=8\n", {}, false,
         {"SECTOR 6300,0 lies beyond the update grid: without the server's settings file it is not known whether "
          "the server puts it on sector 0,0 (map 0 being smaller) or on a sector of its own; it is left as it is"}},
        {"on a wider declared map", kWide, "[SECTOR 7100,0]\nRainchance=9\n", {{110, 0, Num(9), kUnset}}, false, {}},
        {"hexadecimal values", kUnknown, "[Sector 64,0]\nRainchance=012\nColdchance=0x1F\n",
         {{1, 0, Num(18), Num(31)}}, false, {}},
        {"above 100", kUnknown, "[Sector 64,0]\nRainchance=150\nColdchance=0101\n",
         {{1, 0, Num(100), Num(100)}}, false, {}},
        {"a negative value resets both", kUnknown, "[Sector 64,0]\nRainchance=30\nColdchance=-5\n",
         {{1, 0, kUnset, kUnset}}, false, {}},
        {"an empty value in a later section resets both", kUnknown,
         "[Sector 64,0]\nRainchance=30\nColdchance=20\n[SECTOR 100,10]\nColdchance=\nRainchance=9\n",
         {{1, 0, Num(9), kUnset}}, false, {}},
        {"sector numbers", kWide, nums(100), {{0, 0, Num(50), kUnset}, {1, 0, kUnset, Num(5)}}, true, {}},
        {"sector numbers on the update grid", kUnknown, nums(90), {{0, 0, Num(50), kUnset}, {1, 0, kUnset, Num(5)}},
         true, {}},
        {"corners that only look like numbers", kWide, "[SECTOR 0,0]\nRainchance=1\n[SECTOR 64,0,0,0]\nRainchance=2\n",
         {{0, 0, Num(1), kUnset}, {1, 0, Num(2), kUnset}}, false, {}},
        {"numbers and positions mixed", kWide, nums(100) + "[SECTOR 1280,704]\nRainchance=3\n",
         {{0, 0, Num(50), kUnset}, {1, 0, kUnset, Num(5)}, {20, 11, Num(3), kUnset}}, false, {}},
        {"nothing after [EOF]", kUnknown, "[Sector 64,0]\nRainchance=4\n[EOF]\n[Sector 64,0]\nRainchance=5\n",
         {{1, 0, Num(4), kUnset}}, false, {}},
    };
}

class ServerReading : public SettingsFilesTest {
protected:
    // The server's settings file that declares the case's map, if it does.
    void Declare(const MapBounds& map)
    {
        if (map.declared())
            WriteFile(path("sphere.ini"), "[SPHERE]\nMAP0=" + std::to_string(map.width) + "," +
                                              std::to_string(map.height) + "\nNoWeather=0\n");
        else
            std::filesystem::remove(path("sphere.ini"));
    }
};

// The reader and import take each sector as the server files it, with the
// values it reads; import writes nothing for a reset sector and a value
// above 100 as 100; both warn of a save in sector numbers.
TEST_F(ServerReading, ReaderAndImport)
{
    for (const SaveCase& c : SaveCases()) {
        SCOPED_TRACE(c.what);
        Declare(c.map);
        WriteFile(world_, c.save);
        std::filesystem::remove(settings_);
        const WeatherRead read = ReadWorldWeather(world_, c.map);
        std::vector<std::string> warnings, notes;
        const int imported = ImportFromWorldSave(world_, settings_, c.map, &warnings, &notes);
        const WeatherGrid settings =
            imported > 0 ? SettingsWeatherFromText(ReadFile(settings_), 0, c.map.columns, c.map.rows) : WeatherGrid();
        int set = 0;
        for (const Read& want : c.reads) {
            EXPECT_EQ(read.grid.at(want.c, want.r), (SectorWeather{want.rain, want.cold})) << want.c << "," << want.r;
            EXPECT_EQ(settings.at(want.c, want.r), (SectorWeather{want.rain, want.cold})) << want.c << "," << want.r;
            set += want.rain.isSet() || want.cold.isSet();
        }
        EXPECT_EQ(read.grid.countSet(true) + read.grid.countSet(false),
                  settings.countSet(true) + settings.countSet(false));
        EXPECT_EQ(imported, set);
        const std::vector<std::string> numbers = {SectorNumbersWarning("sphereworld.scp")};
        EXPECT_EQ(read.warnings, c.numbers ? numbers : std::vector<std::string>{});
        EXPECT_EQ(warnings, read.warnings);
        EXPECT_EQ(read.notes, c.notes);
        EXPECT_EQ(notes, c.notes);
    }
}

// Apply on each save sets a sector that a section of it counts for, and
// sector 0,0; the server then reads the settings' values there and every
// other value as before, and a second apply changes nothing.
TEST_F(ServerReading, ApplyReadBack)
{
    for (const SaveCase& c : SaveCases()) {
        SCOPED_TRACE(c.what);
        Declare(c.map);
        WriteFile(world_, c.save);
        const int col = c.reads.empty() ? 1 : c.reads.front().c, row = c.reads.empty() ? 0 : c.reads.front().r;
        const Sector target{col * kSectorSize, row * kSectorSize};
        const bool origin = target == Sector{0, 0};
        WriteFile(settings_, (origin ? std::string() : "[" + SectorSectionName(target) + "]\nRainChance=60\n") +
                                 "[Sector 0,0]\n" + (origin ? "RainChance=60\n" : "") + "ColdChance=70\n");
        ApplyOptions preview;
        preview.dryRun = true;
        const ApplyReport dry = ApplyToWorldSave(settings_, world_, [](int) {}, preview);
        const bool warned = std::find(dry.warnings.begin(), dry.warnings.end(),
                                      SectorNumbersWarning("sphereworld.scp")) != dry.warnings.end();
        EXPECT_EQ(warned, c.numbers);
        ApplyToWorldSave(settings_, world_, [](int) {});
        const std::string after = ReadFile(world_);
        const WeatherGrid before = WorldWeatherFromText(c.save, c.map);
        for (int col2 = 0; col2 < c.map.columns; ++col2)
            for (int row2 = 0; row2 < c.map.rows; ++row2) {
                const Sector s{col2 * kSectorSize, row2 * kSectorSize};
                SectorWeather want = before.at(col2, row2);
                if (s == target)
                    want.rain = Num(60);
                if (s == Sector{0, 0})
                    want.cold = Num(70);
                ASSERT_EQ(ServerReadsSector(after, c.map, s), want) << SectorKey(s) << "\n" << after;
            }
        EXPECT_EQ(after.substr(after.find("[EOF]") == std::string::npos ? after.size() : after.find("[EOF]")),
                  c.save.substr(c.save.find("[EOF]") == std::string::npos ? c.save.size() : c.save.find("[EOF]")));
        const ApplyReport again = ApplyToWorldSave(settings_, world_, [](int) {}, preview);
        EXPECT_EQ(again.summary.alreadyAsServer, origin ? 1 : 2);
    }
}

// Where apply writes when the section the server reads last for a sector
// is not its own, or a later reset would undo what it writes; and a key the
// settings do not set keeps what the server reads for it.
TEST_F(ServerReading, ApplyWritesWhereTheServerReadsLast)
{
    const struct {
        const char* what;
        std::string save, settings, result;
    } cases[] = {
        {"the server's section of a position, after the own one",
         "[Sector 128,64]\nRainchance=1\n[SECTOR 130,70]\nRainchance=2\n", "[Sector 128,64]\nRainChance=50\n",
         "[Sector 128,64]\nRainchance=1\n[SECTOR 130,70]\nRainchance=50\n"},
        {"a reset in a later section: the key goes after it, the other stays reset",
         "[Sector 128,64]\nRainchance=1\nColdchance=2\n[SECTOR 130,70]\nColdchance=-1\nLIGHT=3\n\n[WORLDITEM i]\n",
         "[Sector 128,64]\nRainChance=50\n",
         "[Sector 128,64]\nRainchance=1\nColdchance=2\n[SECTOR 130,70]\nColdchance=-1\nLIGHT=3\nRainchance=50\n\n"
         "[WORLDITEM i]\n"},
        {"a reset in the own section: added after it",
         "[Sector 128,64]\nRainchance=1\nColdchance=\nP=1\n", "[Sector 128,64]\nRainChance=50\nColdChance=5\n",
         "[Sector 128,64]\nRainchance=1\nColdchance=\nP=1\nRainchance=50\nColdchance=5\n"},
        {"a value set after the reset is rewritten there",
         "[Sector 128,64]\nRainchance=1\n[SECTOR 130,70]\nRainchance=-1\nRainchance=7\n",
         "[Sector 128,64]\nRainChance=50\n",
         "[Sector 128,64]\nRainchance=1\n[SECTOR 130,70]\nRainchance=-1\nRainchance=50\n"},
        {"no own section: a new one at the end, before [EOF]",
         "[SECTOR 130,70,0,0]\nRainchance=012\n[EOF]\n", "[Sector 128,64]\nRainChance=50\n",
         "[SECTOR 130,70,0,0]\nRainchance=012\n[Sector 128,64]\nRainchance=50\n[EOF]\n"},
        {"already read so: 0x32 is 50, 150 is 100", "[SECTOR 130,70]\nRainchance=0x32\nColdchance=150\n",
         "[Sector 128,64]\nRainChance=50\nColdChance=100\n", "[SECTOR 130,70]\nRainchance=0x32\nColdchance=150\n"},
        {"CRLF kept", "[Sector 128,64]\r\nColdchance=-1\r\n", "[Sector 128,64]\nRainChance=50\n",
         "[Sector 128,64]\r\nColdchance=-1\r\nRainchance=50\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(world_, c.save);
        WriteFile(settings_, c.settings);
        ApplyToWorldSave(settings_, world_, [](int) {});
        EXPECT_EQ(ReadFile(world_), c.result);
    }
}

// The preview shows the value the server reads, and how it is written where
// that differs; a section outside the map is named, with where the server
// puts it; a value that is no chance is not copied.
TEST_F(ServerReading, PreviewLines)
{
    WriteFile(path("sphere.ini"), "[SPHERE]\nMAP0=6144,4096\nNoWeather=0\n");
    WriteFile(world_, "[Sector 1280,704]\nRainchance=012\nColdchance=150\n[SECTOR 6144,4096]\nRainchance=7\n"
                      "[Sector 64,0]\nRainchance=0" + std::string(100, '0') + "1\n[EOF]\n");
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=50\nColdChance=30\n[Sector 0,0]\nRainChance=9\n"
                         "[Sector 64,0]\nRainChance=2\nColdChance=-1\n[Sector 128,0]\nColdChance=101\n");
    ApplyOptions preview;
    preview.dryRun = true;
    const ApplyReport r = ApplyToWorldSave(settings_, world_, [](int) {}, preview);
    std::vector<std::string> lines;
    for (const SectorChange& change : r.changes)
        lines.push_back(change.line());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Sector 0,0 (new section): Rainchance 7 -> 9",
                         "Sector 64,0: Rainchance 1 (written 0" + std::string(63, '0') + "\u2026 (102 bytes)) -> 2",
                         "Sector 1280,704: Rainchance 18 (written 012) -> 50, Coldchance 100 (written 150) -> 30",
                     }));
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "Sector 64,0: Coldchance -1 is not a chance from 0 to 100 (the server would reset both "
                           "chances of the sector), not copied",
                           "Sector 128,0: Coldchance 101 is not a chance from 0 to 100 (the server would read 100), "
                           "not copied",
                           "SECTOR 6144,4096 lies outside map 0 (6144 \u00d7 4096): the server puts it on sector 0,0",
                       }));
}

// A save named by number: apply warns before it writes; fix-sector-names
// rewrites the headers of such a map only, byte for byte otherwise, and the
// server then reads every section where its number says.
TEST_F(ServerReading, FixSectorNames)
{
    WriteFile(path("sphere.ini"), "[SPHERE]\nMAP0=7168,4096\nMAP1=2304,1600\nNoWeather=0\n");
    const std::string save = "[WORLDITEM 01]\r\nP=1,2\r\n[SECTOR 20,11,0,0]\r\nRainchance=40\r\n"
                             "[ SECTOR  0x15 , 11 ,0,0 ]  ; note\r\nColdchance=5\r\n[SECTOR 0,0,0,0]\r\nLIGHT=1\r\n"
                             "[SECTOR 1280,704,0,1]\r\nRainchance=3\r\n[EOF]\r\n[SECTOR 1,1]\r\n";
    WriteFile(world_, save);
    FixOptions dry;
    dry.dryRun = true;
    const FixReport preview = FixSectorNames(world_, dry);
    std::vector<std::string> listed;
    for (const ini::NumberedSection& s : preview.sections)
        listed.push_back(std::to_string(s.line) + " " + ini::RenamedName(s));
    EXPECT_EQ(listed, (std::vector<std::string>{"3 [SECTOR 20,11,0,0] -> [SECTOR 1280,704,0,0]",
                                                "5 [SECTOR  0x15 , 11 ,0,0] -> [SECTOR  1344 , 704 ,0,0]"}));
    EXPECT_EQ(preview.countText(), "2 sector headers of map 0");
    EXPECT_EQ(ReadFile(world_), save);

    FixOptions options;
    options.backup = true;
    const FixReport done = FixSectorNames(world_, options);
    EXPECT_EQ(done.countText(), "2 sector headers of map 0");
    EXPECT_EQ(ReadFile(world_), "[WORLDITEM 01]\r\nP=1,2\r\n[SECTOR 1280,704,0,0]\r\nRainchance=40\r\n"
                                "[ SECTOR  1344 , 704 ,0,0 ]  ; note\r\nColdchance=5\r\n[SECTOR 0,0,0,0]\r\nLIGHT=1\r\n"
                                "[SECTOR 1280,704,0,1]\r\nRainchance=3\r\n[EOF]\r\n[SECTOR 1,1]\r\n");
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), save);
    const WeatherRead read = ReadWorldWeather(world_, kWide);
    EXPECT_EQ(read.grid.at(20, 11).rain, Num(40));
    EXPECT_EQ(read.grid.at(21, 11).cold, Num(5));
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_TRUE(FixSectorNames(world_, options).sections.empty()) << "named by position now";

    // One header beyond the counts among numbers: refused, nothing changes.
    const std::string mixed = "[SECTOR 20,11,0,0]\nRainchance=40\n[Sector 1280,704]\nRainchance=1\n";
    WriteFile(world_, mixed);
    try {
        FixSectorNames(world_, options);
        ADD_FAILURE() << "a mixed map rewritten";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()),
                  world_ + " names the sectors of map 0 both by number and by position (SECTOR 20,11,0,0 on line 1, "
                           "Sector 1280,704 on line 3): fix-sector-names rewrites only a map named wholly by number, "
                           "and changed nothing");
    }
    EXPECT_EQ(ReadFile(world_), mixed);
}

// A save of several MB, its headers spread over many blocks of the output,
// each at a block's edge somewhere: the same bytes as the save written by
// position in the first place.
TEST_F(ServerReading, FixSectorNamesOnALargeSave)
{
    auto save = [](bool numbers) {
        std::string s;
        for (int i = 0; i < 120000; ++i) {
            s += "[WORLDITEM " + std::to_string(i) + "]\nP=1,2\n";
            if (i % 150 == 7) {
                const int c = i / 150 % 97, r = i / 150 / 97 % 65;
                s += numbers ? "[SECTOR " + std::to_string(c) + "," + std::to_string(r) + ",0,0]\n"
                             : "[SECTOR " + std::to_string(c * 64) + "," + std::to_string(r * 64) + ",0,0]\n";
                s += "Rainchance=" + std::to_string(i % 101) + "\n";
            }
        }
        return s + "[EOF]\n";
    };
    WriteFile(world_, save(true));
    EXPECT_EQ(FixSectorNames(world_, {}).sections.size(), 799u); // 800 headers, one of them 0,0
    EXPECT_EQ(ReadFile(world_), save(false));
}

} // namespace
