// The live apply: load files read back as the server reads them, their
// names, their split, the refusals, the housekeeping of earlier files, and
// the load through a fake of the server's admin console.
#include "live_apply.h"

#include "fake_admin_console.h"
#include "scratch.h"
#include "world_weather.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace nimbrel;
using namespace nimbrel::testing;
using namespace std::chrono_literals;
using Kind = ConsoleError::Kind;

namespace {

// The password the tests send; the fake logs it as the third line it receives, and a different
// one, as in the bad password case, is refused.
constexpr const char* kPassword = "Tr0ub4dor&3-pw";

// 2026-12-16 09:12:00, local time, as the names show it.
std::time_t Noon()
{
    // mktime on a filled tm gives a fixed local time for LiveOptions.now, so every load file name
    // the tests expect is known beforehand.
    struct tm t {};
    t.tm_year = 2026 - 1900;
    // tm_mon counts months from zero.
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 9;
    t.tm_min = 12;
    // -1 lets mktime decide whether daylight saving applies, so the time_t reads back as the same
    // local clock time the names print.
    t.tm_isdst = -1;
    return mktime(&t);
}

// The server's folder one down from the scratch folder: the search for its
// settings file looks one folder up as well.
class LiveApplyTest : public SettingsFilesTest {
protected:
    // settings_ stays in dir_ while the world save goes into shard, so every test runs with the
    // server's folder one level below the settings file.
    void SetUp() override
    {
        SettingsFilesTest::SetUp();
        server_ = dir_ / "shard";
        fs::create_directories(server_);
        world_ = (server_ / "sphereworld.scp").string();
    }
    std::string inServer(const std::string& name) const { return (server_ / name).string(); }
    // A fixed now keeps names predictable; a lower maxBytes shrinks the per-file size limit so
    // small settings still split.
    LiveOptions options(std::size_t maxBytes = kMaxLoadFileBytes) const
    {
        LiveOptions o;
        o.now = Noon();
        o.maxFileBytes = maxBytes;
        return o;
    }
    // Planning alone writes nothing; WriteLiveFiles puts the plan's files into the load folder,
    // and the plan is returned so tests can compare names and counts.
    LivePlan written(std::size_t maxBytes = kMaxLoadFileBytes)
    {
        LivePlan plan = PlanLiveApply(settings_, world_, options(maxBytes));
        WriteLiveFiles(plan);
        return plan;
    }
    // Load files go into a nimbrel folder inside the server's folder, which is why each LOAD line
    // names nimbrel/ relative to it.
    fs::path loads() const { return server_ / "nimbrel"; }
    fs::path server_;
};

// What the server holds for each sector of a map after reading the texts in turn.
std::map<std::pair<int, int>, std::pair<std::optional<int>, std::optional<int>>> ServerReads(
    const std::vector<std::string>& texts, const MapBounds& map)
{
    // Keys are sector origins in units, cell column and row times 64, so cell 20, 11 becomes 1280,
    // 704. Texts are read in order, so a later text can overwrite an earlier value.
    std::map<std::pair<int, int>, std::pair<std::optional<int>, std::optional<int>>> out;
    for (const std::string& text : texts) {
        const WeatherGrid grid = WorldWeatherFromText(text, map);
        for (const Cell& c : grid.held()) {
            const SectorWeather& w = grid.at(c.c, c.r);
            auto& slot = out[{c.c * 64, c.r * 64}];
            // Only a set value is stored, so a text without that key leaves what an earlier text
            // gave.
            if (w.rain.isSet())
                slot.first = w.rain.value;
            if (w.cold.isSet())
                slot.second = w.cold.value;
        }
    }
    return out;
}

// Fields as these tests use them: map number, columns, rows, width and height. 7168 / 64 = 112
// columns and 4096 / 64 = 64 rows, while map 1's 1448 units need 23 columns, 22 full sectors and a
// part.
const MapBounds kMap0{0, 112, 64, 7168, 4096};
const MapBounds kMap1{1, 23, 23, 1448, 1448};
const MapBounds kMap3{3, 100, 100, 6400, 6400};

TEST_F(LiveApplyTest, TheLoadFileHoldsEverySectorInsideTheMapsAndNothingElse)
{
    // Maps 0 and 1 are declared with weather on; map 3 is not declared, for the last settings
    // section.
    WriteFile(inServer("sphere.ini"), "[SPHERE]\nMAP0=7168,4096\nMAP1=1448,1448\nNoWeather=0\n");
    WriteFile(settings_, "[Sector 0,0]\nRainChance=012\nColdChance=0\n"
                         "[Sector 7104,4032]\nRainChance=0x20\n"
                         "[Sector 7168,0]\nRainChance=5\n"                  // beyond map 0
                         "[Sector 1280,704]\nRainChance=150\nColdChance=30\n" // no chance: cold only
                         "[Sector 64,64]\nColdChance=-1\n"                  // nothing to load
                         "[Sector 1408,1408,0,1]\nRainChance=100\nColdChance=100\n"
                         "[Sector 1472,0,0,1]\nRainChance=1\n" // beyond map 1
                         "[Sector 0,0,0,3]\nRainChance=1\n");  // a map the server does not declare
    const LivePlan plan = written();
    // Sectors outside a map give one counted warning per map rather than one line per sector.
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{
                                 "1 sector of map 0 lies outside its 7168 \u00d7 4096 and would not be loaded",
                                 "1 sector of map 1 lies outside its 1448 \u00d7 1448 and would not be loaded",
                                 "1 sector of map 3 would not be loaded: the server does not declare map 3"}));
    // A value outside 0 to 100 is a note for that sector, not a warning, and the same sector's
    // ColdChance=30 is still loaded, as the reads below show.
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(),
                        "Sector 1280,704: Rainchance 150 is not a chance from 0 to 100, not loaded"),
              plan.notes.end());
    ASSERT_EQ(plan.files.size(), 1u);
    // loadLine is the command sent to the console: LOAD followed by the file's path relative to
    // the server's folder.
    EXPECT_EQ(plan.files[0].loadLine(), "LOAD nimbrel/weather-20261216-091200.scp");
    EXPECT_EQ(Names(loads()), std::vector<std::string>{"weather-20261216-091200.scp"});
    const std::string text = ReadFile(loads() / "weather-20261216-091200.scp");

    using Reads = std::map<std::pair<int, int>, std::pair<std::optional<int>, std::optional<int>>>;
    // 012 reads as 12 and 0x20 as 32 in the settings; 64,64 drops out because -1 is no chance, and
    // 7168,0 because map 0 is only 7168 wide.
    EXPECT_EQ(ServerReads({text}, kMap0), (Reads{{{0, 0}, {12, 0}}, {{1280, 704}, {{}, 30}}, {{7104, 4032}, {32, {}}}}));
    EXPECT_EQ(ServerReads({text}, kMap1), (Reads{{{1408, 1408}, {100, 100}}}));
    EXPECT_EQ(ServerReads({text}, kMap3), Reads{});
    // The server's own spelling, decimal values without leading zeros, [EOF] last.
    const std::regex line(R"(\[SECTOR (0|[1-9]\d*),(0|[1-9]\d*),0,(0|[1-9]\d*)\]|(RAINCHANCE|COLDCHANCE)=(0|[1-9]\d*)|\[EOF\])");
    std::size_t lines = 0;
    // Lines are split on CRLF; ASSERT_NE requires even the last line to end with one.
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(text.substr(at, end - at), line)) << text.substr(at, end - at);
        at = end + 2;
    }
    // 11 lines: 0,0 header and two keys (3), 7104,4032 and one key (2), 1280,704 and one key (2),
    // map 1's 1408,1408 and two keys (3), then [EOF] (1).
    EXPECT_EQ(lines, 11u);
    EXPECT_TRUE(text.ends_with("[EOF]\r\n"));
}

// The server caches every name it loaded: no apply may use one again.
TEST_F(LiveApplyTest, EveryApplyTakesANewName)
{
    // No [SPHERE] header here: MAP0 and NoWeather are still found without it.
    WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nNoWeather=0\n");
    WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n[Sector 64,0]\nRainChance=2\n");
    EXPECT_EQ(written().files[0].name, "weather-20261216-091200.scp");
    // The first name is taken by the file just written, so an apply in the same second gets the
    // counter 2.
    EXPECT_EQ(written().files[0].name, "weather-20261216-091200-2.scp"); // the same second
    // A split's parts have names of their own, new each time too.
    for (const char* name : {"weather-20261216-091200-2of2.scp", "weather-20261216-091200-2-2of2.scp"}) {
        // A 60-byte limit puts the two sectors in two parts; the first split takes the bare stamp
        // with 1of2 and 2of2 since no part name exists yet, and the second puts counter 2 before
        // the part.
        const LivePlan split = written(60);
        ASSERT_EQ(split.files.size(), 2u);
        EXPECT_EQ(split.files[1].name, name);
    }
    // A name taken by anything at all, a dangling link too, is not free.
#ifdef _WIN32 // links need a privilege there: a folder takes the name
    fs::create_directory(loads() / "weather-20261216-091200-3.scp");
#else
    // A dangling link at -3 takes that name even though nothing exists at its target.
    fs::create_symlink("nowhere", loads() / "weather-20261216-091200-3.scp");
#endif
    // Planning does not claim the name, so the written() after it picks the same -4.
    EXPECT_EQ(PlanLiveApply(settings_, world_, options()).files[0].name, "weather-20261216-091200-4.scp");
    EXPECT_EQ(written().files[0].name, "weather-20261216-091200-4.scp");
#ifdef _WIN32
    EXPECT_TRUE(fs::is_directory(loads() / "weather-20261216-091200-3.scp"));
#else
    EXPECT_EQ(fs::read_symlink(loads() / "weather-20261216-091200-3.scp"), "nowhere");
#endif
    EXPECT_EQ(ReadFile(loads() / "weather-20261216-091200.scp"),
              "[SECTOR 0,0,0,0]\r\nRAINCHANCE=1\r\n[SECTOR 64,0,0,0]\r\nRAINCHANCE=2\r\n[EOF]\r\n");
}

TEST_F(LiveApplyTest, LargeSettingsAreSplitIntoFilesUnderTheLimit)
{
    WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nMAP2=2304,1600\nNoWeather=0\n");
    std::string settings;
    // Even i go to map 0 at x = 64 × i, y = 0; odd i to map 2 at x = 64 × (i / 2), y = 64; rain is
    // i and cold 99 − i.
    for (int i = 0; i < 40; ++i)
        settings += (i % 2 ? "[Sector " + std::to_string(64 * (i / 2)) + ",64,0,2]"
                           : "[Sector " + std::to_string(64 * i) + ",0]") +
                    "\nRainChance=" + std::to_string(i) + "\nColdChance=" + std::to_string(99 - i) + "\n";
    WriteFile(settings_, settings);
    // A 1-byte limit is smaller than any sector, so each file then holds just one sector.
    for (const std::size_t limit : {std::size_t(1), std::size_t(120), std::size_t(500)}) {
        SCOPED_TRACE(limit);
        const LivePlan plan = written(limit);
        ASSERT_GT(plan.files.size(), 1u);
        std::vector<std::string> texts;
        std::size_t sectors = 0;
        for (const LoadFile& file : plan.files) {
            texts.push_back(ReadFile(server_ / file.loadPath));
            EXPECT_TRUE(texts.back().ends_with("\r\n[EOF]\r\n"));
            // One sector at least, or the limit.
            EXPECT_TRUE(file.count == 1 || texts.back().size() <= limit) << file.name;
            // file.bytes records the exact size written, CRLF line ends included.
            EXPECT_EQ(texts.back().size(), file.bytes);
            sectors += file.count;
        }
        EXPECT_EQ(sectors, 40u);
        // Map 0 has 6144 / 64 = 96 columns and 4096 / 64 = 64 rows; map 2 has 2304 / 64 = 36 and
        // 1600 / 64 = 25.
        const auto map0 = ServerReads(texts, {0, 96, 64, 6144, 4096});
        const auto map2 = ServerReads(texts, {2, 36, 25, 2304, 1600});
        EXPECT_EQ(map0.size() + map2.size(), 40u);
        // i = 38 is even: map 0 at 64 × 38, 0 with rain 38 and cold 99 − 38 = 61.
        EXPECT_EQ(map0.at({64 * 38, 0}), std::pair(std::optional(38), std::optional(61)));
        // i = 35 is odd: map 2 at 64 × 17, 64 with rain 35 and cold 99 − 35 = 64.
        EXPECT_EQ(map2.at({64 * 17, 64}), std::pair(std::optional(35), std::optional(64)));
    }
}

TEST_F(LiveApplyTest, AtTheRealLimitEachFileStaysUnderWhatTheServerReads)
{
    // One map of 65536 units a side holds the 1000 × 100 sectors written next, each with both
    // keys.
    WriteFile(inServer("sphere.ini"), "MAP0=65536,65536\nNoWeather=0\n");
    std::string settings;
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 100; ++y)
            settings += "[Sector " + std::to_string(64 * x) + "," + std::to_string(64 * y) +
                        "]\nRainChance=55\nColdChance=45\n";
    WriteFile(settings_, settings);
    // No options here: the size limit is the one PlanLiveApply uses by itself, which these 100,000
    // sectors must exceed once but not twice.
    LivePlan plan = PlanLiveApply(settings_, world_);
    WriteLiveFiles(plan);
    ASSERT_EQ(plan.files.size(), 2u);
    for (const LoadFile& file : plan.files)
        EXPECT_LT(fs::file_size(server_ / file.loadPath), 5'000'000u) << file.name;
    EXPECT_EQ(plan.files[0].count + plan.files[1].count, 100'000u);
}

TEST_F(LiveApplyTest, RefusedWithoutTheServersSettingsOrWithWeatherOff)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // beside the world save
        std::string text;                          // PATH: the scratch folder
    };
    const std::string need = "A live apply needs the game server's settings file, for the server's folder and maps: ";
    const std::string off = "): the running server would keep every sector dry and drop the values at its next save. "
                            "Set NoWeather=0 and restart the server first";
    const Case cases[] = {
        {"none", {}, need + "none was found beside PATH/sphereworld.scp or one folder up (name it)"},
        {"two", {{"a.ini", "NoWeather=0\n"}, {"b.ini", "MAP0=6144,4096\n"}},
         need + "several were found (PATH/a.ini, PATH/b.ini) (name it)"},
        {"off", {{"sphere.ini", "NoWeather=1\n"}}, "Weather is off in PATH/sphere.ini (NoWeather=1" + off},
        {"default off", {{"sphere.ini", "MAP0=6144,4096\n"}},
         "Weather is off in PATH/sphere.ini (no NoWeather key; the server's default is off" + off},
        {"a map no server has", {{"sphere.ini", "NoWeather=0\nMAP0=65537,4096\n"}},
         "The server settings file PATH/sphere.ini declares MAP0=65537,4096 on line 2: a map is at most 65536 units "
         "a side"},
    };
    WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every .ini left by the previous case is removed, so each case sees only its own server
        // settings files.
        for (const auto& e : fs::directory_iterator(server_))
            if (e.path().extension() == ".ini")
                fs::remove(e.path());
        for (const auto& [name, text] : c.files)
            WriteFile(server_ / name, text);
        LiveOptions o = options();
        // The advice string is put in parentheses at the end of the none-found and several-found
        // messages.
        o.serverSettingsAdvice = "name it";
        try {
            PlanLiveApply(settings_, world_, o);
            ADD_FAILURE() << "planned";
        } catch (const UserError& e) {
            std::string want = c.text;
            // Appending an empty path element yields the folder with the platform's separator, so
            // PATH/ matches on Windows too.
            const std::string inFolder = (server_ / "").string(); // with the system's separator after it
            for (std::size_t at; (at = want.find("PATH/")) != std::string::npos;)
                want.replace(at, 5, inFolder);
            EXPECT_EQ(e.what(), want);
        }
        // A refused plan creates no load folder either.
        EXPECT_FALSE(fs::exists(loads()));
    }
}

TEST_F(LiveApplyTest, LocalIpAdminIsWarnedOf)
{
    WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nNoWeather=0\nLocalIPAdmin=1\n");
    WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
    EXPECT_EQ(PlanLiveApply(settings_, world_, options()).warnings,
              std::vector<std::string>{"LocalIPAdmin=1 in " + inServer("sphere.ini") +
                                       ": any program on the server's machine can use its admin console as an "
                                       "administrator, without a password"});
    // LocalIPAdmin=0 gives no warning at all, so the single warning above came only from that key.
    WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nNoWeather=0\nLocalIPAdmin=0\n");
    EXPECT_TRUE(PlanLiveApply(settings_, world_, options()).warnings.empty());
}

#ifndef _WIN32 // Owners and links planted by another account: POSIX only.
// The load folder goes where the server's account may clear it, and never
// through another account's link.
TEST_F(LiveApplyTest, TheLoadFolderIsTheServersAndNoOtherAccountsLink)
{
    // Giving a file to another account needs root, so without it the test is skipped rather than
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another account";
    WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nNoWeather=0\n");
    WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
    // The server's folder goes to kServerAccount; the load folder created inside it must then
    // carry that owner and group.
    ASSERT_EQ(chown(server_.c_str(), kServerAccount, kServerAccount), 0);
    written();
    EXPECT_EQ(StatOf(loads()).st_uid, kServerAccount);
    EXPECT_EQ(StatOf(loads()).st_gid, kServerAccount);
    EXPECT_EQ(Names(loads()).size(), 1u);

    fs::remove_all(loads());
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    // A link at the load folder's place, owned by kServerAccount and pointing at elsewhere;
    // writing through it must be refused.
    PlantLink(elsewhere, loads(), kServerAccount);
    try {
        written();
        ADD_FAILURE() << "written through the link";
    } catch (const UserError& e) {
        EXPECT_EQ(OneLineMessage(e), loads().string() +
                                         " is a link owned by another account (uid 1500): give the file's own path.");
    }
    // Nothing reached the link's target.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
#endif

// A pid file naming a live process: this test's own, started before any
// file it writes now.
class LoadFileSweepTest : public LiveApplyTest {
protected:
    // Aged regular files with load-file names stand for files from before the server's start; one
    // fresh file with such a name counts as written after it, and a folder and a link carry
    // load-file names without being regular files.
    void SetUp() override
    {
        LiveApplyTest::SetUp();
        WriteFile(inServer("sphere.ini"), "MAP0=6144,4096\nNoWeather=0\n");
        WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
        fs::create_directories(loads());
        for (const char* name : kOld) {
            WriteFile(loads() / name, "[EOF]\r\n");
            AgeFile(loads() / name);
        }
        WriteFile(loads() / "weather-20300101-000000.scp", "[EOF]\r\n"); // written since the start
        fs::create_directory(loads() / "weather-20000101-000001.scp");
        WriteFile(dir_ / "elsewhere.scp", "[EOF]\r\n");
        AgeFile(dir_ / "elsewhere.scp");
#ifdef _WIN32 // links need a privilege there: a file written since the start stands in
        WriteFile(loads() / "weather-20000101-000002.scp", "[EOF]\r\n");
#else
        fs::create_symlink(dir_ / "elsewhere.scp", loads() / "weather-20000101-000002.scp");
#endif
    }
    // aged makes the pid file older than the process it names, which leaves the server's start
    // unknown.
    void pidFile(long pid, bool aged = false)
    {
        WriteFile(inServer("sphere.pid"), std::to_string(pid) + "\n");
        if (aged)
            AgeFile(inServer("sphere.pid"));
    }
    // Names the sweeps must never touch, whatever the server's start.
    static std::vector<std::string> Kept()
    {
        return {"notes.txt", "weather-20000101-000001.scp", "weather-20000101-000002.scp", "weather-20300101-000000.scp",
                "weather-custom.scp", "weather-20000101-0000.scp"};
    }
    // Only the first two are load-file names; the other three never match IsLoadFileName, so no
    // sweep touches them.
    static constexpr const char* kOld[] = {"weather-20000101-000000.scp", "weather-20000101-000000-2-1of2.scp",
                                           "notes.txt", "weather-custom.scp", "weather-20000101-0000.scp"};
    // Drops the file the test's own apply writes, leaving only what setup planted.
    std::vector<std::string> left() const
    {
        std::vector<std::string> names = Names(loads());
        names.erase(std::remove(names.begin(), names.end(), "weather-20261216-091200.scp"), names.end());
        return names;
    }
    static std::vector<std::string> Sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    const std::vector<std::string> everything_ = Sorted(
        {"notes.txt", "weather-20000101-000000-2-1of2.scp", "weather-20000101-000000.scp", "weather-20000101-000001.scp",
         "weather-20000101-000002.scp", "weather-20000101-0000.scp", "weather-20300101-000000.scp",
         "weather-custom.scp"});
};

#ifndef _WIN32
long DeadPid()
{
    // The child exits at once and waitpid reaps it, so the pid no longer names a running process.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}
#endif

TEST_F(LoadFileSweepTest, ALiveApplyRemovesOnlyItsFilesFromBeforeTheServersStart)
{
    // The server's start unknown: nothing goes.
    struct Unknown {
        const char* what;
        std::function<void()> set;
    };
    // Each way the start stays unknown: no pid file, a dead pid, a pid file older than its
    // process, or text that is no number.
    const Unknown unknown[] = {
        {"no pid file", [] {}},
#ifndef _WIN32
        {"a process that ended", [this] { pidFile(DeadPid()); }},
#endif
        {"a pid file older than the process it names", [this] { pidFile(platform::ProcessId(), true); }},
        {"no number", [this] { WriteFile(inServer("sphere.pid"), "sphere\n"); }},
    };
    for (const Unknown& u : unknown) {
        SCOPED_TRACE(u.what);
        u.set();
        EXPECT_FALSE(ServerStartTime(server_.string()));
        EXPECT_EQ(PlanLiveApply(settings_, world_, options()).staleFiles, 0);
        EXPECT_EQ(written().files.size(), 1u);
        EXPECT_EQ(left(), everything_);
        // Removing the new file restores setup's state for the next case.
        fs::remove(loads() / "weather-20261216-091200.scp");
    }
    // This process is alive and the pid file is fresh, so ServerStartTime finds a start time.
    pidFile(platform::ProcessId());
    ASSERT_TRUE(ServerStartTime(server_.string()));
    // 2 is the two aged load-file names; the fresh one, the folder and the link stay.
    EXPECT_EQ(PlanLiveApply(settings_, world_, options()).staleFiles, 2);
    // A new plan, since WriteLiveFiles writes, sweeps and reports how many files it removed.
    LivePlan plan = PlanLiveApply(settings_, world_, options());
    EXPECT_EQ(WriteLiveFiles(plan).removed, 2);
    EXPECT_EQ(left(), Sorted(Kept()));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere.scp"));
}

TEST_F(LoadFileSweepTest, AnApplyToTheWorldSaveRemovesThemAll)
{
#ifdef _WIN32
    // Nothing says a server there leaves a pid file: without one, whether
    // a server runs (and has loaded them) is not known, and all stay.
    EXPECT_EQ(RemoveLoadFilesAfterApply(world_, "").removed, 0);
    EXPECT_EQ(left(), everything_);
#else
    // With no pid file no running server is known, so the fresh load file goes too: 3 is the two
    // aged ones plus the fresh one, while the folder and the link stay.
    const LoadFileSweep sweep = RemoveLoadFilesAfterApply(world_, "");
    EXPECT_EQ(sweep.removed, 3);
    EXPECT_EQ(sweep.summary(), "Removed 3 files of earlier live applies from " + loads().string());
    EXPECT_EQ(left(), Sorted({"notes.txt", "weather-20000101-000001.scp", "weather-20000101-000002.scp",
                              "weather-custom.scp", "weather-20000101-0000.scp"}));
#endif
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere.scp"));
}

TEST_F(LoadFileSweepTest, AnApplyToTheWorldSaveOfARunningServerKeepsWhatItLoaded)
{
    pidFile(platform::ProcessId());
    // With this process as the running server, only the 2 from before its start go; the fresh one
    // stays.
    EXPECT_EQ(RemoveLoadFilesAfterApply(world_, "").removed, 2);
    EXPECT_EQ(left(), Sorted(Kept()));
}

TEST(LoadFileName, OnlyNamesALiveApplyGives)
{
    // Accepted: the stamp alone, with a counter, with a part KofN, or a counter then a part.
    for (const char* name : {"weather-20261216-091200.scp", "weather-20261216-091200-2.scp",
                             "weather-20261216-091200-1of3.scp", "weather-20261216-091200-12-3of3.scp"})
        EXPECT_TRUE(IsLoadFileName(name)) << name;
    // Refused: empty or short stamp, upper-case extension, empty counter, two numbers without of,
    // part without total, extra text before or after, and a part before a counter.
    for (const char* name : {"weather-.scp", "weather-2026121-091200.scp", "weather-20261216-091200.SCP",
                             "weather-20261216-091200-.scp", "weather-20261216-091200-2-3.scp",
                             "weather-20261216-091200-1of.scp", "xweather-20261216-091200.scp",
                             "weather-20261216-091200.scp.bak", "weather-20261216-091200-1of2-2.scp"})
        EXPECT_FALSE(IsLoadFileName(name)) << name;
}

// count sectors per map, in order, at x = 64 × i on row 0.
std::vector<LiveSector> Runs(std::vector<std::pair<int, int>> mapsAndCounts)
{
    std::vector<LiveSector> sectors;
    for (const auto& [map, count] : mapsAndCounts)
        for (int i = 0; i < count; ++i)
            sectors.push_back({map, {64 * i, 0}, 1, 1});
    return sectors;
}

TEST(CheckSample, SpreadOverTheMapsAndTheList)
{
    // With only 5 sectors every index is checked.
    EXPECT_EQ(CheckSample(Runs({{0, 3}, {1, 2}})), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // A small map among large ones is checked too.
    const std::vector<LiveSector> sectors = Runs({{0, 5000}, {1, 1}, {2, 3000}, {5, 40}});
    const std::vector<std::size_t> sample = CheckSample(sectors);
    ASSERT_EQ(sample.size(), 20u);
    EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
    EXPECT_EQ(std::set<std::size_t>(sample.begin(), sample.end()).size(), 20u);
    std::set<int> maps;
    for (const std::size_t i : sample)
        maps.insert(sectors.at(i).map);
    EXPECT_EQ(maps, (std::set<int>{0, 1, 2, 5}));
    // No stretch of a tenth of the list goes unchecked.
    std::size_t last = 0;
    for (const std::size_t i : sample) {
        // A tenth of 8041 is 804 in integer division, so every gap, including from 0 to the first
        // pick and from the last to the end, stays below 804.
        EXPECT_LT(i - last, sectors.size() / 10) << i;
        last = i;
    }
    EXPECT_LT(sectors.size() - last, sectors.size() / 10);
}

class LiveConsoleTest : public LiveApplyTest {
protected:
    void SetUp() override
    {
        LiveApplyTest::SetUp();
        WriteFile(inServer("sphere.ini"), "[SPHERE]\nMAP0=7168,4096\nMAP1=1448,1448\nNoWeather=0\n");
        std::string settings;
        // 60 sectors on map 0 at x = 64 × i, y = 64 × (i % 7), rain i and cold 100 − i, plus map
        // 1's 1408,1408 with cold only: 61 in all.
        for (int i = 0; i < 60; ++i)
            settings += "[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * (i % 7)) + "]\nRainChance=" +
                        std::to_string(i) + "\nColdChance=" + std::to_string(100 - i) + "\n";
        settings += "[Sector 1408,1408,0,1]\nColdChance=7\n";
        WriteFile(settings_, settings);
    }
    FakeAdminConsole::Options server() const
    {
        // workDir lets the fake find nimbrel/ files relative to the server's folder; logLines
        // records each line received for lines().
        FakeAdminConsole::Options o;
        o.workDir = server_;
        o.logLines = true;
        o.maps = {{0, {7168, 4096}}, {1, {1448, 1448}}};
        return o;
    }
    static ConsoleOptions Quick()
    {
        ConsoleOptions o;
        o.connectTimeout = 2s;
        // The 300 ms answer timeout shows up as 0.3 s in the timed-out message.
        o.answerTimeout = 300ms;
        o.settleTime = 100ms;
        return o;
    }
    static PasswordAsker Asker(const std::string& password)
    {
        return [password] { return Secret(password); };
    }
};

TEST_F(LiveConsoleTest, LoadsEveryFileAndChecksASample)
{
    const FakeAdminConsole fake(server());
    // 2000 bytes splits these 61 sectors into two files.
    LivePlan plan = written(2000);
    ASSERT_EQ(plan.files.size(), 2u);
    const LiveLoaded loaded =
        LoadThroughConsole(plan, {"127.0.0.1", fake.port()}, "admin", Asker(kPassword), Quick());
    EXPECT_EQ(loaded.text(), "Loaded 61 sectors into the running server (20 checked: all as set)");
    const std::vector<std::string> lines = fake.lines();
    ASSERT_GE(lines.size(), 5u);
    // The first line sent is a single space, then account, password and one LOAD per file in part
    // order.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{" ", "admin", kPassword, "LOAD nimbrel/weather-20261216-091200-1of2.scp",
                                        "LOAD nimbrel/weather-20261216-091200-2of2.scp"}));
    // Both keys of each of 19 sectors of map 0, the one key of map 1's.
    EXPECT_EQ(lines.size(), 5u + 19 * 2 + 1);
    // The map 1 sector is last in the list and the sorted sample ends with it; having only cold,
    // it takes one SHOW.
    EXPECT_EQ(lines.back(), "SHOW SERV.MAP(1408,1408,0,1).SECTOR.COLDCHANCE");
    // The server holds every sector as set, and nothing on another sector.
    EXPECT_EQ(fake.sectorsLoaded(), 61u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(fake.value(64 * i, 64 * (i % 7), 0, "RAINCHANCE"), i);
        EXPECT_EQ(fake.value(64 * i, 64 * (i % 7), 0, "COLDCHANCE"), 100 - i);
    }
    EXPECT_EQ(fake.value(1408, 1408, 1, "COLDCHANCE"), 7);
}

TEST_F(LiveConsoleTest, ASectorTheServerHoldsOtherwiseIsNamed)
{
    auto options = server();
    // tamper makes the fake hold 9 for that sector's COLDCHANCE instead of the loaded 7, and the
    // sample includes that sector.
    options.tamper = FakeAdminConsole::Tamper{1408, 1408, 1, "COLDCHANCE", 9};
    const FakeAdminConsole fake(options);
    const LivePlan plan = written();
    const LiveLoaded loaded =
        LoadThroughConsole(plan, {"127.0.0.1", fake.port()}, "admin", Asker(kPassword), Quick());
    EXPECT_EQ(loaded.text(), "Loaded 61 sectors into the running server, but 1 of 20 checked differs: Sector "
                             "1408,1408 of map 1 shows COLDCHANCE 9, not 7");
}

TEST_F(LiveConsoleTest, EachFailureHasItsCause)
{
    // RefusingPort gives a port that refuses connections, used only by the refused case.
    const RefusingPort refusing;
    struct Case {
        const char* what;
        std::function<void(FakeAdminConsole::Options&)> set;
        const char* password;
        bool refused;
        std::size_t maxBytes;
        Kind kind;
        std::string text; // with PORT
    };
    const std::string at = "The server at 127.0.0.1:PORT ";
    // Lines count from 1: space, account, password, so 4 is the first LOAD and 6 is a read-back
    // SHOW after loading, whose failure comes under the loaded message.
    const Case cases[] = {
        {"bad password", [](auto&) {}, "wrong", false, kMaxLoadFileBytes, Kind::BadPassword,
         at + "refused the password of account 'admin'"},
        {"refused", [](auto&) {}, kPassword, true, kMaxLoadFileBytes, Kind::Refused,
         at + "refused the connection (is it running, and is this its game port?)"},
        {"silent at the LOAD", [](auto& o) { o.silentFromLine = 4; }, kPassword, false, kMaxLoadFileBytes,
         Kind::TimedOut, at + "did not answer 'LOAD nimbrel/weather-20261216-091200.scp' within 0.3 s"},
        {"cut at the LOAD", [](auto& o) { o.cutAtLine = 4; }, kPassword, false, kMaxLoadFileBytes, Kind::Closed,
         at + "closed the connection while Nimbrel waited for the answer to 'LOAD "
                  "nimbrel/weather-20261216-091200.scp'"},
        {"file not found", [](auto& o) { o.loadNotFound = true; }, kPassword, false, kMaxLoadFileBytes,
         Kind::FileNotFound,
         at + "could not find the file 'nimbrel/weather-20261216-091200.scp' (it looks for it relative to its "
                  "own working folder)"},
        {"the second part not found",
         [](auto& o) {
             // The fake answers this LOAD with both lines; together they must count as file not
             // found, with the one file loaded before it named.
             o.cannedAnswers["LOAD nimbrel/weather-20261216-091200-2of2.scp"] = {
                 "ERROR:Can't find file 'nimbrel/weather-20261216-091200-2of2.scp' in any of the expected paths!.",
                 "unknown command 'LOAD nimbrel/weather-20261216-091200-2of2.scp'"};
         },
         kPassword, false, 2000, Kind::FileNotFound,
         at + "could not find the file 'nimbrel/weather-20261216-091200-2of2.scp' (it looks for it relative to "
                  "its own working folder) (1 of 2 files were loaded before it)"},
        {"cut while checking", [](auto& o) { o.cutAtLine = 6; }, kPassword, false, kMaxLoadFileBytes, Kind::Closed,
         "Loaded 61 sectors into the running server, but reading them back failed: " + at +
             "closed the connection while Nimbrel waited for the answer to 'SHOW SERV.MAP(64,64,0,0).SECTOR.COLDCHANCE'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(loads());
        auto options = server();
        c.set(options);
        const FakeAdminConsole fake(options);
        // The refused case still starts a fake so lines() below works; it receives nothing.
        const int port = c.refused ? refusing.port() : fake.port();
        const LivePlan plan = written(c.maxBytes);
        try {
            LoadThroughConsole(plan, {"127.0.0.1", port}, "admin", Asker(c.password), Quick());
            ADD_FAILURE() << "loaded";
        } catch (const ConsoleError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            std::string want = c.text;
            want.replace(want.find("PORT"), 4, std::to_string(port));
            EXPECT_EQ(e.what(), want);
        }
        // Nothing tried twice: each LOAD went out once at most.
        const std::vector<std::string> lines = fake.lines();
        // A retry would send a LOAD or the opening space line twice.
        EXPECT_LE(std::count(lines.begin(), lines.end(), "LOAD " + plan.files[0].loadPath), 1);
        EXPECT_LE(std::count(lines.begin(), lines.end(), " "), 1);
    }
}

} // namespace
