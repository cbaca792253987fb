// Apply as the game server will see it: its reading stops at the first
// [EOF], a later section or key of a sector wins, its own settings file
// bounds map 0 and says whether weather is on, and a save it is still
// writing is never replaced.
#include "holding_process.h"
#include "open_writers.h"
#include "scratch.h"
#include "apply.h"
#include "declared_maps.h"
#include "path_parts.h"
#include "user_error.h"
#include "world_weather.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

// A name in a folder as the system writes it, and so messages name it.
std::string In(const std::string& dir, const std::string& name)
{
    return dir + (platform::kWindowsPaths ? "\\" : "/") + name;
}

// The warnings that describe the files, without the one that describes the
// machine's processes (other tests' children may be about).
std::vector<std::string> FileWarnings(const ApplyReport& r)
{
    std::vector<std::string> v;
    for (const std::string& w : r.warnings)
        if (w.rfind("could not check whether another program", 0) != 0)
            v.push_back(w);
    return v;
}

class ServerViewTest : public SettingsFilesTest {
protected:
    ApplyReport Apply(bool dryRun = false, const std::string& serverSettings = {})
    {
        ApplyOptions o;
        o.dryRun = dryRun;
        o.serverSettings = serverSettings;
        return ApplyToWorldSave(settings_, world_, [](int) {}, o);
    }
};

// Each row: a world save and what apply makes of it with Sector 64,0 at
// rain 50 and cold 7 in the settings. The server, reading the result,
// must find exactly those values.
TEST_F(ServerViewTest, LandsWhereTheServerReads)
{
    struct Row {
        const char* what;
        std::string world, expected;
    };
    const Row rows[] = {
        {"server section before ours: ours gets the keys",
         "[SECTOR 64,0,0,0]\nRAINCHANCE=10\n[Sector 64,0]\nLIGHT=1\n[EOF]\n",
         "[SECTOR 64,0,0,0]\nRAINCHANCE=10\n[Sector 64,0]\nLIGHT=1\nRainchance=50\nColdchance=7\n[EOF]\n"},
        {"server section after ours holds a key: written there",
         "[Sector 64,0]\nRainchance=10\nColdchance=1\n[SECTOR 64,0,0,0]\nRAINCHANCE=20\n[EOF]\n",
         "[Sector 64,0]\nRainchance=10\nColdchance=7\n[SECTOR 64,0,0,0]\nRAINCHANCE=50\n[EOF]\n"},
        {"already read at the value (0x32 and 07): nothing written", "[SECTOR 64,0,0,0]\nRAINCHANCE=032\nCOLDCHANCE=07\n[EOF]\n",
         "[SECTOR 64,0,0,0]\nRAINCHANCE=032\nCOLDCHANCE=07\n[EOF]\n"},
        {"duplicate section: the later one", "[Sector 64,0]\nRainchance=1\n[sector 64,0]\nRainchance=2\n[EOF]\n",
         "[Sector 64,0]\nRainchance=1\nColdchance=7\n[sector 64,0]\nRainchance=50\n[EOF]\n"},
        {"duplicate key: the later line", "[Sector 64,0]\nRainchance=1\nRainchance=2\nColdchance=7\n",
         "[Sector 64,0]\nRainchance=1\nRainchance=50\nColdchance=7\n"},
        {"[EOF] in the middle: new section before it, the rest untouched",
         "[WORLDITEM 1]\n[EOF]\n[Sector 64,0]\nRainchance=50\nColdchance=7\n",
         "[WORLDITEM 1]\n[Sector 64,0]\nRainchance=50\nColdchance=7\n[EOF]\n[Sector 64,0]\nRainchance=50\nColdchance=7\n"},
        {"[EOF] twice: before the first", "[A]\n[EOF]\n[B]\n[EOF]\n",
         "[A]\n[Sector 64,0]\nRainchance=50\nColdchance=7\n[EOF]\n[B]\n[EOF]\n"},
        {"our section after [EOF] is not ours", "[Sector 64,0]\n[EOF]\n[Sector 64,0]\nRainchance=50\n",
         "[Sector 64,0]\nRainchance=50\nColdchance=7\n[EOF]\n[Sector 64,0]\nRainchance=50\n"},
        {"no [EOF]: at the end", "[A]\nX=1", "[A]\nX=1\n[Sector 64,0]\nRainchance=50\nColdchance=7\n"},
        {"CRLF", "[A]\r\n\r\n[EOF]\r\n", "[A]\r\n\r\n[Sector 64,0]\r\nRainchance=50\r\nColdchance=7\r\n[EOF]\r\n"},
    };
    for (const Row& r : rows) {
        WriteFile(settings_, "[Sector 64,0]\nRainChance=50\nColdChance=7\n");
        WriteFile(world_, r.world);
        const auto before = StatOf(world_);
        Apply();
        const std::string got = ReadFile(world_);
        EXPECT_EQ(got, r.expected) << r.what;
        if (r.expected == r.world) { // nothing to do: not even replaced
            EXPECT_EQ(StatOf(world_).st_ino, before.st_ino) << r.what;
        }
        const SectorWeather w = WorldWeatherFromText(got).at(Sector{64, 0});
        EXPECT_EQ(w.rain, StoredChance::Of(50)) << r.what;
        EXPECT_EQ(w.cold, StoredChance::Of(7)) << r.what;
    }
}

// The preview lists only real changes, names the section written where it
// is not the sector's own, and says what the server leaves alone.
TEST_F(ServerViewTest, PreviewTellsWhatTheServerWillSee)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n[Sector 64,0]\nRainChance=50\n[Sector 6208,0]\nRainChance=1\n");
    WriteFile(world_, "[Sector 64,0]\nRainchance=1\n[SECTOR 64,0,0,0]\nRAINCHANCE=2\n[SECTOR 0,0,0,0]\nRAINCHANCE=5\n"
                      "[EOF]\n[A]\nB=1\n\n");
    const ApplyReport r = Apply(true);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].line(), "Sector 64,0: Rainchance 2 -> 50 (in SECTOR 64,0,0,0)");
    EXPECT_EQ(r.summary.line(),
              "1 section updated, 0 sections added, 1 key replaced, 0 keys added, 1 sector already as the server reads them");
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "Sector 6208,0: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied",
                           "2 lines after [EOF] are not read by the server and stay as they are"}));
    const std::string outside = "1 sector of map 0 lies outside the update grid (X 0 to 6144, Y 0 to 4096) and ";
    EXPECT_EQ(FileWarnings(r), std::vector<std::string>{outside + "would not be copied"});

    WriteFile(world_, "[A]\nB=1\n");
    EXPECT_EQ(FileWarnings(Apply(true)),
              (std::vector<std::string>{outside + "would not be copied",
                                        "sphereworld.scp does not end with [EOF]: the game server "
                                        "treats a save without a final [EOF] as corrupt"}));
}

// The server's settings file: found beside the save or one folder up, or
// named; its map 0 bounds what is copied, and weather off is warned of.
TEST_F(ServerViewTest, ServerSettings)
{
    const std::string shard = path("shard"), save = In(shard, "save");
    fs::create_directories(save);
    world_ = In(save, "sphereworld.scp");
    WriteFile(settings_, "[Sector 6144,0]\nRainChance=1\n[Sector 7104,4032]\nRainChance=2\n[Sector 7168,0]\nRainChance=3\n");
    struct Row {
        const char* what;
        std::map<std::string, std::string> files; // path under the scratch folder, content
        std::string named;                       // --server-settings
        std::string world;                       // the result
        std::vector<std::string> notes, warnings;
        std::string outside; // the count of sectors not copied, up to the tense that tells preview from apply
    };
    const std::string off = "weather is off in ";
    const std::string dry = ": the server keeps every sector dry and drops RAINCHANCE/COLDCHANCE from its next save";
    const Row rows[] = {
        {"none: the update grid", {}, "", "[Sector 6144,0]\nRainchance=1\n[EOF]\n",
         {"Sector 7104,4032: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied",
          "Sector 7168,0: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied"},
         {},
         "2 sectors of map 0 lie outside the update grid (X 0 to 6144, Y 0 to 4096) and "},
        {"beside the save, 7168 wide, weather on",
         {{"shard/save/sphere.ini", "[SPHERE]\nMap0=7168,4096,-1,0,0\nNOWEATHER=0\n"}}, "",
         "[Sector 6144,0]\nRainchance=1\n[Sector 7104,4032]\nRainchance=2\n[EOF]\n",
         {"Sector 7168,0: outside the 7168 \u00d7 4096 map, not copied"}, {},
         "1 sector of map 0 lies outside its 7168 \u00d7 4096 and "},
        {"one folder up, 6144 wide, NoWeather=1",
         {{"shard/sphere.ini", "[SPHERE]\nMAP0=6144,4096\nNoWeather=1 // dry\n"}, {"shard/sphereCrypt.ini", "[A]\nB=1\n"}},
         "", "[EOF]\n",
         {"Sector 6144,0: outside the 6144 \u00d7 4096 map, not copied",
          "Sector 7104,4032: outside the 6144 \u00d7 4096 map, not copied",
          "Sector 7168,0: outside the 6144 \u00d7 4096 map, not copied"},
         {off + In(shard, "sphere.ini") + " (NoWeather=1)" + dry},
         "3 sectors of map 0 lie outside its 6144 \u00d7 4096 and "},
        {"named, no NoWeather key", {{"elsewhere.ini", "MAP0=7168,4096\nMAP0=6144,4096\n"}}, path("elsewhere.ini"),
         "[Sector 6144,0]\nRainchance=1\n[Sector 7104,4032]\nRainchance=2\n[EOF]\n",
         {"Sector 7168,0: outside the 7168 \u00d7 4096 map, not copied"},
         {off + path("elsewhere.ini") + " (no NoWeather key; the server's default is off)" + dry},
         "1 sector of map 0 lies outside its 7168 \u00d7 4096 and "},
        // Either one taken would copy 7104,4032 or warn of weather off.
        {"two candidates: none used",
         {{"shard/sphere.ini", "MAP0=6144,4096\nNoWeather=1\n"}, {"shard/save/test.ini", "MAP0=7168,4096\nNoWeather=0\n"}}, "",
         "[Sector 6144,0]\nRainchance=1\n[EOF]\n",
         {"several server settings files (" + In(save, "test.ini") + ", " + In(shard, "sphere.ini") +
              "): none used; name one with --server-settings",
          "Sector 7104,4032: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied",
          "Sector 7168,0: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied"},
         {},
         "2 sectors of map 0 lie outside the update grid (X 0 to 6144, Y 0 to 4096) and "},
    };
    for (const Row& r : rows) {
        fs::remove_all(shard);
        fs::remove(path("elsewhere.ini"));
        fs::create_directories(save);
        for (const auto& [name, content] : r.files)
            WriteFile(path(name), content);
        WriteFile(world_, "[EOF]\n");
        const ApplyReport preview = Apply(true, r.named);
        EXPECT_EQ(preview.notes, r.notes) << r.what;
        // After the server's warnings, the sectors left out, in the preview's
        // tense and then in the apply's.
        auto with = [&](const char* copied) {
            std::vector<std::string> w = r.warnings;
            w.push_back(r.outside + copied);
            return w;
        };
        EXPECT_EQ(FileWarnings(preview), with("would not be copied")) << r.what;
        EXPECT_EQ(FileWarnings(Apply(false, r.named)), with(r.outside.rfind("1 sector ", 0) == 0 ? "was not copied" : "were not copied"))
            << r.what;
        EXPECT_EQ(ReadFile(world_), r.world) << r.what;
    }
    // A named file that is not there fails; a sector size Nimbrel cannot
    // draw is refused rather than guessed.
    EXPECT_THROW(Apply(true, path("missing.ini")), UserError);
    WriteFile(path("odd.ini"), "MAP0=6144,4096,32\n");
    try {
        Apply(true, path("odd.ini"));
        ADD_FAILURE() << "sector size 32 accepted";
    } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("map 0 with sectors of 32 units"), std::string::npos) << e.what();
    }
}

// The server's settings files are named beside the save or one folder up
// as the folder is written, whichever system's paths it has.
TEST(ServerSettingsNames, JoinedAsTheFolderIsWritten)
{
    struct Case {
        const char* dir;
        bool windows;
        const char* joined;
    };
    const Case cases[] = {
        {".", false, "sphere.ini"},
        {"/", false, "/sphere.ini"},
        {"/srv/shard", false, "/srv/shard/sphere.ini"},
        {"/srv/shard/", false, "/srv/shard/sphere.ini"},
        {"C:\\sphere", false, "C:\\sphere/sphere.ini"},
        {".", true, "sphere.ini"},
        {"C:\\sphere\\save", true, "C:\\sphere\\save\\sphere.ini"},
        {"C:/sphere/save", true, "C:/sphere/save/sphere.ini"},
        {"C:\\sphere/save", true, "C:\\sphere/save/sphere.ini"},
        {"C:\\", true, "C:\\sphere.ini"},
        {"C:", true, "C:sphere.ini"}, // the drive's current folder, not its root
        {"\\\\server\\share\\", true, "\\\\server\\share\\sphere.ini"},
        {"shard", true, "shard\\sphere.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths::Join(c.dir, "sphere.ini", c.windows), c.joined) << c.dir << (c.windows ? " (Windows)" : "");
}

// A server settings file that cannot be read is named with the reason and
// what that leaves unknown, in the preview, the summary and the map list;
// a readable one beside it is used, and said to be.
TEST_F(ServerViewTest, UnreadableServerSettingsNamed)
{
    WriteFile(settings_, "[Sector 7104,0]\nRainChance=1\n");
    WriteFile(world_, "[EOF]\n");
    const std::string ini = path("sphere.ini");
    WriteFile(ini, "MAP0=7168,4096\nNoWeather=0\n");
    fs::resize_file(ini, (4u << 20) + 1); // no server settings file is this large
    const std::string tooLarge = "the server's settings file " + ini +
                                 " cannot be read (larger than a server settings file can be): map sizes and "
                                 "NoWeather are not known";
    const std::string outside = "1 sector of map 0 lies outside the update grid (X 0 to 6144, Y 0 to 4096) and ";
    EXPECT_EQ(FileWarnings(Apply(true)), (std::vector<std::string>{tooLarge, outside + "would not be copied"}));
    std::vector<std::string> told;
    MapsInUse(settings_, world_, "", &told);
    EXPECT_EQ(told, std::vector<std::string>{tooLarge});
    EXPECT_EQ(FileWarnings(Apply(false)), (std::vector<std::string>{tooLarge, outside + "was not copied"}));
    WriteFile(path("shard.ini"), "MAP0=7168,4096\nNoWeather=0\n");
    EXPECT_EQ(FileWarnings(Apply(true)),
              std::vector<std::string>{ini + " cannot be read (larger than a server settings file can be); " +
                                       path("shard.ini") + " is taken as the server's settings file"});

#ifndef _WIN32 // owners and modes: files on Windows have ACLs
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    // Another account's file, mode 600, read as an unprivileged user.
    fs::remove(path("shard.ini"));
    WriteFile(ini, "MAP0=7168,4096\nNoWeather=0\n");
    ASSERT_EQ(chown(ini.c_str(), 1500, 1500), 0);
    ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string denied = "the server's settings file " + ini +
                               " cannot be read (Permission denied): map sizes and NoWeather are not known";
    const int status = AsOtherUser([&] {
        try {
            const ApplyReport r = Apply(true);
            const bool noted = r.notes == std::vector<std::string>{
                                              "Sector 7104,0: outside the update grid (X 0 to 6144, Y 0 to 4096), not copied"};
            const std::vector<std::string> warned{
                denied, "1 sector of map 0 lies outside the update grid (X 0 to 6144, Y 0 to 4096) and would not be "
                        "copied"};
            return FileWarnings(r) == warned && noted ? 0 : 3;
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(status, 0);
#endif
}

// A process holding the save open for writing (the server's background
// save) stops apply before it changes anything; one reading it does not.
TEST_F(ServerViewTest, NeverDuringTheServersSave)
{
    WriteFile(settings_, "[Sector 64,0]\nRainChance=50\n");
    const std::string original = "[A]\n[EOF]\n";
    for (const int mode : {O_WRONLY | O_APPEND, O_RDWR, O_RDONLY}) {
        WriteFile(world_, original);
        const HoldingProcess holder(world_, mode);
        ASSERT_TRUE(holder.ready());
        std::string error;
        try {
            Apply();
        } catch (const UserError& e) {
            error = std::string(e.what()) + " | " + e.reason();
        }
        if (mode == O_RDONLY) {
#ifdef _WIN32
            // A reader that does not share deleting (as fopen opens) keeps
            // any other file from taking the name: refused once the short
            // retries for a passing scanner are spent.
            EXPECT_EQ(error, "Unable to write to " + world_ + " | In use by another program");
            EXPECT_EQ(ReadFile(world_), original);
#else
            EXPECT_EQ(error, "");
            EXPECT_NE(ReadFile(world_), original);
#endif
        } else {
            EXPECT_EQ(error, "Unable to write to " + world_ + " | " + holder.writerReason("sphereworld.scp")) << mode;
            EXPECT_EQ(ReadFile(world_), original);
        }
    }
}

} // namespace
