// Every map the game server declares, at its own size: the declarations
// read from its settings file, and set, show and apply on maps other than 0,
// checked by reading the world save as the server does.
#include "scratch.h"
#include "apply.h"
#include "declared_maps.h"
#include "sector_settings.h"
#include "server_settings.h"
#include "server_update_rule.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <map>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

TEST(Maps, Declarations)
{
    struct Row {
        const char* text;
        std::vector<std::tuple<int, int32_t, int32_t, int, int>> maps; // number, width, height, columns, rows
        std::string refusal; // after "The server settings file sphere.ini declares "
    };
    const Row rows[] = {
        {"[SPHERE]\nMap0=7168,4096,-1,0,0\nMAP1=6144,4096,0\nmap2=2304,1600,64,2,2\nMAP3=2560,2048\n"
         "MAP4=1448,1448\nMAP5=1280,4096\n",
         {{0, 7168, 4096, 112, 64}, {1, 6144, 4096, 96, 64}, {2, 2304, 1600, 36, 25}, {3, 2560, 2048, 40, 32},
          {4, 1448, 1448, 23, 23}, {5, 1280, 4096, 20, 64}},
         ""},
        // The first declaration of a map counts, even one no map can have;
        // the first of those is refused, by its line.
        {"MAP2=2304,1600\nMAP2=64,64\nMAP3=oops\nMAP3=2560,2048\nMAP256=64,64\nMAPx=1,1\n", {{2, 2304, 1600, 36, 25}},
         "MAP3=oops on line 3: its width, height and sector size are not all numbers"},
        {"; MAP0=64,64\n[SPHERE]\nMAP0=07000,4096 // hex, as the server reads it\n", {{0, 0x7000, 4096, 448, 64}}, ""},
        // The server's highest map, at the largest size a map can have.
        {"MAP255=65536,65536\nMAP1=65536,1\n", {{1, 65536, 1, 1024, 1}, {255, 65536, 65536, 1024, 1024}}, ""},
        {"[SPHERE]\nMAP0=4194304,4194304\nMAP0=7168,4096\n", {},
         "MAP0=4194304,4194304 on line 2: a map is at most 65536 units a side"},
        {"MAP1=2304,1600\nMap0 = 7168,65537\nMAP2=0,4096\n", {{1, 2304, 1600, 36, 25}},
         "Map0=7168,65537 on line 2: a map is at most 65536 units a side"},
        {"MAP0=7168,-4096\n", {}, "MAP0=7168,-4096 on line 1: a map is at least 1 unit a side"},
        {"MAP0=2147483647,2147483647,64,0,0\n", {}, "MAP0=2147483647,2147483647,64,0,0 on line 1: a map is at most 65536 units a side"},
    };
    for (const Row& r : rows) {
        const ServerSettings s = ParseServerSettings(r.text, "sphere.ini");
        std::vector<std::tuple<int, int32_t, int32_t, int, int>> got;
        for (const MapDeclaration& m : s.maps)
            got.emplace_back(m.number, m.width, m.height, m.columns(), m.rows());
        EXPECT_EQ(got, r.maps) << r.text;
        EXPECT_EQ(s.refusal, r.refusal.empty() ? "" : "The server settings file sphere.ini declares " + r.refusal)
            << r.text;
    }
}

class MapsTest : public SettingsFilesTest {};

// Set and show per map, apply into the section the server reads for each
// map, sectors of maps it does not declare or beyond a map's edge left out
// and listed.
TEST_F(MapsTest, SetShowApplyPerMap)
{
    WriteFile(path("sphere.ini"), "[SPHERE]\nMAP0=7168,4096,-1,0,0\nMAP2=2304,1600\nMAP4=1448,1448\nMAP5=1280,4096\n"
                                  "NoWeather=0\n");
    for (const int map : {0, 2, 5})
        SaveSectorSettings(settings_, {"7104,0", "128,64", "64,4032"}, true, true, 10 + map, 20 + map, map);
    SaveSectorSettings(settings_, {"1408,1408", "1472,0"}, true, false, 44, 0, 4);
    SaveSectorSettings(settings_, {"64,0"}, true, false, 77, 0, 7);
    std::string reason;
    EXPECT_EQ(StoredValueTextsOnce(settings_, {128, 64}, reason, 2), (StoredTexts{"12", "22"}));
    EXPECT_EQ(StoredValueTextsOnce(settings_, {128, 64}, reason, 3), (StoredTexts{"NOT SET", "NOT SET"}));
    EXPECT_NE(ReadFile(settings_).find("[Sector 128,64,0,2]\nRainChance=12\nColdChance=22\n"), std::string::npos);

    // The server's own section of map 2, in another spelling, is where map 2's value goes.
    WriteFile(world_, "[SECTOR 128,64,0,2]\nLIGHT=1\n[sector 0x80,0x40,0,5]\nRAINCHANCE=1\n[EOF]\n");
    ApplyOptions preview;
    preview.dryRun = true;
    const ApplyReport r = ApplyToWorldSave(settings_, world_, [](int) {}, preview);
    EXPECT_EQ(r.notes, (std::vector<std::string>{"Sector 64,4032,0,2: outside the 2304 \u00d7 1600 map 2, not copied",
                                                 "Sector 7104,0,0,2: outside the 2304 \u00d7 1600 map 2, not copied",
                                                 "Sector 1472,0,0,4: outside the 1448 \u00d7 1448 map 4, not copied",
                                                 "Sector 7104,0,0,5: outside the 1280 \u00d7 4096 map 5, not copied",
                                                 "Sector 64,0,0,7: map 7 is not declared by the server, not copied"}));
    std::vector<int> progress;
    ApplyToWorldSave(settings_, world_, [&](int p) { progress.push_back(p); });
    ASSERT_EQ(progress.size(), 99u); // 0, then 0 … 96 once over all the maps, then 97
    const std::string world = ReadFile(world_);
    EXPECT_EQ(world.substr(0, world.find("[Sector 64,4032]")),
              "[SECTOR 128,64,0,2]\nLIGHT=1\nRainchance=12\nColdchance=22\n[sector 0x80,0x40,0,5]\nRAINCHANCE=15\n"
              "Coldchance=25\n");
    struct Want {
        int map;
        Sector sector;
        std::optional<int32_t> rain, cold;
    };
    const Want wants[] = {
        {0, {7104, 0}, 10, 20}, {0, {64, 4032}, 10, 20}, {2, {128, 64}, 12, 22}, {2, {7104, 0}, {}, {}},
        {4, {1408, 1408}, 44, {}}, {4, {1472, 0}, {}, {}}, {5, {64, 4032}, 15, 25}, {7, {64, 0}, {}, {}},
        {0, {64, 0}, {}, {}},
    };
    const std::map<int, MapBounds> maps = {{0, {0, 112, 64, 7168, 4096}}, {2, {2, 36, 25, 2304, 1600}},
                                           {4, {4, 23, 23, 1448, 1448}},  {5, {5, 20, 64, 1280, 4096}},
                                           {7, {7, 0, 0, 0, 0}}};
    for (const Want& w : wants) {
        const MapBounds& m = maps.at(w.map);
        EXPECT_EQ(ServerReads(world, m, w.sector, "Rainchance"), w.rain) << w.map << " " << SectorKey(w.sector);
        EXPECT_EQ(ServerReads(world, m, w.sector, "Coldchance"), w.cold) << w.map << " " << SectorKey(w.sector);
    }
    EXPECT_EQ(world.substr(world.size() - 6), "[EOF]\n");

    // A sector size Nimbrel cannot draw is refused, naming the map.
    WriteFile(path("sphere.ini"), "MAP0=6144,4096\nMAP3=2560,2048,32\nNoWeather=0\n");
    try {
        ApplyToWorldSave(settings_, world_, [](int) {}, preview);
        ADD_FAILURE() << "sector size 32 accepted";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "The server settings file " + path("sphere.ini") +
                                             " declares map 3 with sectors of 32 units; Nimbrel works with sectors of 64");
    }
}

// The last column and row of each map are its own; one more belongs to no
// map, whether the next map over is wider or not, in the settings file; the
// server's own sections there fall on the map's sector 0,0, and the preview
// says so. The largest map a server can declare costs no more than the
// sectors named on it.
TEST_F(MapsTest, EachMapEndsAtItsOwnEdge)
{
    WriteFile(path("sphere.ini"), "MAP0=6144,4096\nMAP1=1448,1448\nMAP2=2304,1600\nMAP255=65536,65536\nNoWeather=0\n");
    WriteFile(settings_, "[Sector 1408,1408,0,1]\nRainChance=11\n[Sector 1472,0,0,1]\nRainChance=12\n"
                         "[Sector 0,1472,0,1]\nRainChance=13\n[Sector 1472,0,0,2]\nRainChance=21\n"
                         "[Sector 2240,1536,0,2]\nRainChance=22\n[Sector 2304,0,0,2]\nRainChance=23\n"
                         "[Sector 0,1600,0,2]\nRainChance=24\n[Sector 6080,4032]\nRainChance=1\n"
                         "[Sector 6144,0]\nRainChance=2\n[Sector 65472,65472,0,255]\nRainChance=51\n"
                         "[Sector 65536,0,0,255]\nRainChance=52\n");
    // The server's own sections one column past map 1's edge and past map 0's.
    WriteFile(world_, "[SECTOR 1472,0,0,1]\nRAINCHANCE=9\n[SECTOR 1472,0,0,2]\nRAINCHANCE=9\n[SECTOR 6144,0]\n"
                      "RAINCHANCE=9\n[EOF]\n");
    ApplyOptions preview;
    preview.dryRun = true;
    const ApplyReport r = ApplyToWorldSave(settings_, world_, [](int) {}, preview);
    EXPECT_EQ(r.notes, (std::vector<std::string>{"Sector 6144,0: outside the 6144 \u00d7 4096 map, not copied",
                                                 "Sector 0,1472,0,1: outside the 1448 \u00d7 1448 map 1, not copied",
                                                 "Sector 1472,0,0,1: outside the 1448 \u00d7 1448 map 1, not copied",
                                                 "Sector 0,1600,0,2: outside the 2304 \u00d7 1600 map 2, not copied",
                                                 "Sector 2304,0,0,2: outside the 2304 \u00d7 1600 map 2, not copied",
                                                 "Sector 65536,0,0,255: outside the 65536 \u00d7 65536 map 255, not copied",
                                                 "SECTOR 1472,0,0,1 lies outside map 1 (1448 \u00d7 1448): the server "
                                                 "puts it on sector 0,0",
                                                 "SECTOR 6144,0 lies outside map 0 (6144 \u00d7 4096): the server puts "
                                                 "it on sector 0,0"}));
    EXPECT_EQ(r.summary.keysReplaced + r.summary.keysAdded, 5);
    ApplyToWorldSave(settings_, world_, [](int) {});
    const std::string world = ReadFile(world_);
    const std::tuple<MapBounds, Sector, std::optional<int32_t>> wants[] = {
        {{1, 23, 23, 1448, 1448}, {1408, 1408}, 11},
        {{1, 23, 23, 1448, 1448}, {1472, 0}, {}},
        {{1, 23, 23, 1448, 1448}, {0, 0}, 9},
        {{1, 23, 23, 1448, 1448}, {0, 1472}, {}},
        {{2, 36, 25, 2304, 1600}, {1472, 0}, 21},
        {{2, 36, 25, 2304, 1600}, {2240, 1536}, 22},
        {{2, 36, 25, 2304, 1600}, {2304, 0}, {}},
        {{2, 36, 25, 2304, 1600}, {0, 1600}, {}},
        {{0, 96, 64, 6144, 4096}, {6080, 4032}, 1},
        {{0, 96, 64, 6144, 4096}, {6144, 0}, {}},
        {{0, 96, 64, 6144, 4096}, {0, 0}, 9},
        {{255, 1024, 1024, 65536, 65536}, {65472, 65472}, 51},
        {{255, 1024, 1024, 65536, 65536}, {65536, 0}, {}},
    };
    for (const auto& [map, sector, rain] : wants)
        EXPECT_EQ(ServerReads(world, map, sector, "Rainchance"), rain) << map.number << " " << SectorKey(sector);
    const std::vector<MapInUse> maps = MapsInUse(settings_, world_, "");
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[3].sectorsSet, 1);
}

} // namespace
