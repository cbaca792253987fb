// The streaming update against the plain rule of what the game server reads,
// on many random files, byte for byte; and the server reading the result
// finds every planned value.
#include "chances.h"
#include "ini_access.h"
#include "grid_walk_plan.h"
#include "ini_document.h"
#include "apply.h"
#include "sector_settings.h"
#include "scratch.h"
#include "section_read.h"
#include "server_update_rule.h"
#include "world_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <unordered_map>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

// Random INI-like text built from the pieces that matter to the rules:
// sector sections of the grid and off it, in odd spellings, positions
// inside a sector and outside the map, duplicates, both keys in odd
// spellings, values above 100 and resets, blanks, comments, [EOF], endings
// of every kind, a BOM, bytes above 127 and NUL, and now and then a line
// longer than a reader keeps whole. A dense generator writes little but the
// sections of a few sectors and their two keys, so that later sections and
// resets of a planned sector are common.
class Generator {
public:
    explicit Generator(uint32_t seed, bool dense = false) : rng_(seed), dense_(dense) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string sectorName()
    {
        // Positions inside a sector, outside the map, in hexadecimal, the
        // server's own spelling with Z and M, names of no sector.
        static const char* odd[] = {"Sector 6208,0",    "Sector -64,0",    "Sector 64,00",      "Sector 64, 0",
                                    "Sector64,0",       "SECTOR 100,10",   "Sector 130,70,0,0", "Sector 0x50,0",
                                    "SECTOR 6144,4096", "SECTOR -1,5,0,0", "Sector 20,1,0,0",   "SECTOR 64,0,0,1"};
        if (chance(dense_ ? 40 : 15))
            return odd[pick(12)];
        // A few columns and rows so that names repeat.
        const int few = dense_ ? 3 : 4;
        const int x = 64 * (chance(80) ? pick(few) : 96), y = 64 * (chance(80) ? pick(few) : 64);
        std::string name = "Sector " + std::to_string(x) + "," + std::to_string(y);
        if (chance(20))
            for (char& ch : name)
                ch = static_cast<char>(chance(50) ? std::toupper(ch) : std::tolower(ch));
        return name;
    }

    std::string blanks() { return chance(70) ? "" : std::string(static_cast<size_t>(1 + pick(2)), chance(50) ? ' ' : '\t'); }

    std::string value()
    {
        static const char* values[] = {"10", "0",   "100", "007", "0x1F", "$ff", "-3", "\"42\"", "'5'", "oops",
                                       "",   " ",   "12a", "2147483648", "\"\"", "7 ; note", "150", "-1", "5", "05"};
        return values[pick(20)];
    }

    std::string keyName()
    {
        static const char* keys[] = {"Rainchance", "RAINCHANCE", "RainChance", "Coldchance", "coldchance",
                                     "ColdChance", "Wind", "P",         "",          "Rain chance"};
        return keys[pick(10)];
    }

    std::string line()
    {
        std::string l = shortLine();
        if (chance(2)) { // drawn out at a blank or a zero, or by a long tail
            const size_t at = l.find_first_of(chance(50) ? " 0" : "=]");
            const size_t run = kWorldLineKept + static_cast<size_t>(pick(100));
            if (at != std::string::npos && (l[at] == ' ' || l[at] == '0'))
                l.insert(at, std::string(run, l[at]));
            else
                l += (l.find(']') != std::string::npos ? " " : "") + std::string(run, 'x');
        }
        return l;
    }

    std::string shortLine()
    {
        if (dense_) {
            const int k = pick(10);
            if (k < 4)
                return "[" + sectorName() + "]";
            if (k < 9)
                return std::string(chance(50) ? "Rainchance" : "ColdChance") + "=" + value();
        }
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
            return blanks() + "[" + blanks() + sectorName() + blanks() + "]" + (chance(10) ? " tail" : "");
        case 3:
            return chance(50) ? "[WORLDITEM i_gold]" : "[EOF]";
        case 4:
            return blanks();
        case 5:
            return "; " + keyName() + "=1";
        case 6:
            return chance(50) ? "TIME=1\xE9\xFF" : std::string("N\0L=2", 5);
        case 7:
            return "no equals sign";
        default:
            return blanks() + keyName() + blanks() + "=" + blanks() + value() + blanks();
        }
    }

    std::string ending()
    {
        const int k = pick(10);
        return k < 6 ? "\n" : k < 9 ? "\r\n" : "\r";
    }

    std::string file(int maxLines)
    {
        std::string s = chance(10) ? "\xEF\xBB\xBF" : "";
        const int lines = pick(maxLines + 1);
        const bool crlf = chance(40);
        for (int i = 0; i < lines; ++i) {
            s += line();
            if (i + 1 < lines || chance(70))
                s += chance(85) ? (crlf ? "\r\n" : "\n") : ending();
        }
        if (chance(15))
            s += "[EOF]" + std::string(chance(50) ? "\n" : "");
        return s;
    }

private:
    std::mt19937 rng_;
    bool dense_;
};

// Equals the plain rule at every buffer size; the server then reads every
// planned value and every other one as before, the bytes from the first
// [EOF] on are untouched, and a second update changes nothing.
TEST(StreamingUpdate, MatchesTheServerRule)
{
    auto update = [](const ini::UpdatePlan& plan, const std::string& world, size_t chunk, std::vector<int>* progress,
                     bool* changed) {
        ini::StringSource source(world);
        ini::StringSink sink;
        bool opened = false;
        *changed = ini::StreamUpdate(
            plan, source,
            [&]() -> ini::UpdateSink& {
                opened = true;
                return sink;
            },
            [&](int p) {
                if (progress)
                    progress->push_back(p);
            },
            chunk);
        EXPECT_TRUE(opened || !*changed);
        return *changed ? sink.out : world; // an opened sink is thrown away when nothing changed
    };
    const auto fromEof = [](const std::string& text) {
        for (size_t at = text.rfind(ini::kBom, 0) == 0 ? ini::kBom.size() : 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const ini::LineInfo info = ini::ClassifyLine(line);
            if (info.kind == ini::LineKind::Section && ini::NamesEqual(info.name(line), "EOF"))
                return text.substr(at);
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return std::string();
    };
#ifdef _WIN32
    // The rule is the same on every system; under wine, where each seed
    // takes some 30 times as long, a tenth of the seeds.
    constexpr uint32_t kSeeds = 200;
#else
    constexpr uint32_t kSeeds = 2000;
#endif
    for (uint32_t n = 1; n <= 2 * kSeeds; ++n) {
        // Seeds above 2000 dense; every other one on a declared map 0 of
        // the classic size, beyond which a section falls on sector 0,0.
        const uint32_t seed = n <= kSeeds ? n : 2000 + n - kSeeds;
        Generator g(seed, seed > 2000);
        const std::string settings = g.file(12);
        const std::string world = g.file(30);
        const MapBounds map = seed % 2 ? MapBounds{} : MapBounds{0, 96, 64, 6144, 4096};
        const auto plan = seed % 2 ? ini::PlanFromSettings(ini::IniDocument(settings))
                                   : ini::PlanFromSettingsText(settings, {map}, nullptr);
        const std::string expected = ServerRuleUpdate(plan, world);
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, ini::kDefaultChunk}) {
            std::vector<int> progress;
            bool changed = false;
            const std::string got = update(plan, world, chunk, &progress, &changed);
            ASSERT_EQ(got, expected) << "seed " << seed << " chunk " << chunk;
            ASSERT_EQ(changed, expected != world) << "seed " << seed;
            ASSERT_EQ(progress.size(), 97u);
            for (int i = 0; i < 97; ++i)
                ASSERT_EQ(progress[static_cast<size_t>(i)], i);
        }
        // The server reads every planned key at its value, and every other
        // key of every sector as it did before.
        const WeatherGrid before = WorldWeatherFromText(world, map), after = WorldWeatherFromText(expected, map);
        for (int c = 0; c < map.columns; ++c)
            for (int r = 0; r < map.rows; ++r) {
                const Sector sector{c * kSectorSize, r * kSectorSize};
                SectorWeather want = before.at(c, r);
                if (const int i = plan.at(0, sector); i >= 0) {
                    const ini::PlannedSector& p = plan.sectors()[static_cast<size_t>(i)];
                    if (p.rain)
                        want.rain = StoredChance::Of(*p.rain);
                    if (p.cold)
                        want.cold = StoredChance::Of(*p.cold);
                    ASSERT_EQ(ServerReadsSector(expected, map, sector), want) << "seed " << seed << " " << p.section;
                }
                ASSERT_EQ(after.at(c, r), want) << "seed " << seed << " sector " << SectorKey(sector);
            }
        ASSERT_EQ(fromEof(expected), fromEof(world)) << "seed " << seed;
        bool again = true;
        update(plan, expected, ini::kDefaultChunk, nullptr, &again);
        ASSERT_FALSE(again) << "seed " << seed;
    }
}

std::string PlanText(const ini::UpdatePlan& plan)
{
    std::string s;
    for (const auto& p : plan.sectors())
        s += p.section + " " + (p.rain ? std::to_string(*p.rain) : "-") + " " +
             (p.cold ? std::to_string(*p.cold) : "-") + "\n";
    return s;
}

// The plan is built from the file's own sections, yet it is exactly the
// grid walk's, tricky names included; and the light read agrees.
TEST(UpdatePlan, OwnSectionsAsGridWalk)
{
    const struct {
        const char* settings;
        const char* plan;
    } cases[] = {
        {"[Sector 64,0]\nRainchance=1\n[Sector 0,64]\nColdchance=2\n", "Sector 0,64 - 2\nSector 64,0 1 -\n"},
        {"[SECTOR 64,0]\nrainCHANCE=3\n[sector 6144,4096]\nColdchance=4\n",
         "Sector 64,0 3 -\nSector 6144,4096 - 4\n"},
        {"[ Sector 64,0 ]  ; note\nRainchance=5\n", "Sector 64,0 5 -\n"},
        // Spelled otherwise than the grid's own names: not the grid's.
        {"[Sector 064,0]\nRainchance=1\n[Sector 64, 0]\nRainchance=1\n[Sector +64,0]\nRainchance=1\n"
         "[Sector -64,0]\nRainchance=1\n[Sector 64,0,0,0]\nRainchance=1\n[Sector64,0]\nRainchance=1\n",
         ""},
        {"[Sector 6208,0]\nRainchance=1\n[Sector 0,4160]\nRainchance=1\n[Sector 65,0]\nRainchance=1\n"
         "[Sector 99999,0]\nRainchance=1\n[Sector 0,]\nRainchance=1\n[Sector ,0]\nRainchance=1\n",
         ""},
        // Duplicates: the first section of a name counts, even a keyless one.
        {"[Sector 0,0]\nRainchance=1\n[sector 0,0]\nRainchance=2\nColdchance=3\n", "Sector 0,0 1 -\n"},
        {"[Sector 0,0]\n[Sector 0,0]\nRainchance=2\n", ""},
        {"[Sector 0,0]\nRainchance=oops\nColdchance=0x1F\n[Sector 0,64]\nRainchance=\n", "Sector 0,0 - 31\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const ini::IniDocument doc(c.settings);
        EXPECT_EQ(PlanText(ini::PlanFromSettings(doc)), c.plan) << c.settings;
        EXPECT_EQ(PlanText(GridWalkPlan(doc)), c.plan) << c.settings;
        EXPECT_EQ(PlanText(ini::PlanFromSettingsText(c.settings)), c.plan) << c.settings;
    }
    // And on random files full of such names.
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        Generator g(seed);
        const ini::IniDocument doc(g.file(40));
        ASSERT_EQ(PlanText(ini::PlanFromSettings(doc)), PlanText(GridWalkPlan(doc))) << "seed " << seed;
    }
}

// Grid names are found by position, others by name; both in any case, and
// a grid name spelled otherwise ("064") is another name.
TEST(UpdatePlan, FindsNamesInAnyCase)
{
    ini::UpdatePlan plan;
    for (const char* name : {"Sector 64,0", "Other", "Sector 064,0", "sector 64,0", "Sector 6144,4096"})
        plan.add({name, 1, std::nullopt});
    const std::pair<const char*, int> cases[] = {
        {"SECTOR 64,0", 0},      {"other", 1},        {"Sector 064,0", 2},   {"sector 6144,4096", 4},
        {"Sector 64, 0", -1},    {"Sector 128,0", -1}, {"Sector 64,0,0,0", -1}, {"Sector", -1}, {"", -1},
    };
    for (const auto& [name, index] : cases)
        EXPECT_EQ(plan.find(name), index) << name;
    EXPECT_EQ(ini::UpdatePlan().find("Sector 0,0"), -1);
}

// The light read of apply and show answers as the whole document does:
// the plan, and every section the generator names, key by key.
TEST(SectionRead, AnswersAsTheDocument)
{
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        Generator g(seed);
        const std::string bytes = g.file(40);
        const ini::IniDocument doc(bytes);
        const auto fromDoc = ini::PlanFromSettings(doc);
        const auto fromText = ini::PlanFromSettingsText(bytes);
        ASSERT_EQ(fromText.sectors().size(), fromDoc.sectors().size()) << "seed " << seed;
        for (size_t i = 0; i < fromDoc.sectors().size(); ++i) {
            const auto &a = fromText.sectors()[i], &b = fromDoc.sectors()[i];
            ASSERT_TRUE(a.section == b.section && a.rain == b.rain && a.cold == b.cold) << "seed " << seed;
        }
        std::unordered_map<std::string, ini::SectionKeys> wanted;
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i)
            names.push_back(g.sectorName());
        for (const std::string& name : names)
            wanted[ini::LowerName(name)];
        ini::ReadSections(bytes, wanted, {"Rainchance", "coldCHANCE"});
        for (const std::string& name : names) {
            const ini::SectionKeys& got = wanted.at(ini::LowerName(name));
            ASSERT_EQ(got.present, doc.HasSection(name)) << "seed " << seed << " " << name;
            auto text = [](std::optional<std::string_view> v) {
                return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
            };
            ASSERT_EQ(got.values[0], text(doc.Value(name, "Rainchance"))) << "seed " << seed << " " << name;
            ASSERT_EQ(got.values[1], text(doc.Value(name, "Coldchance"))) << "seed " << seed << " " << name;
        }
    }
}

// On a big file the bar moves with the reading, not all at once at the end.
TEST(StreamingUpdate, Progress)
{
    std::string world;
    for (int i = 0; world.size() < (4u << 20); ++i)
        world += "\n[WORLDITEM i_" + std::to_string(i) + "]\nP=1,2\nCOLOR=0\n";
    ini::UpdatePlan plan;
    plan.add({"Sector 0,0", 5, std::nullopt});
    struct Counting : ini::StringSource {
        using StringSource::StringSource;
        size_t read(char* into, size_t max) override
        {
            const size_t n = StringSource::read(into, max);
            consumed += n;
            return n;
        }
        void readAt(uint64_t offset, char* into, size_t count) override
        {
            StringSource::readAt(offset, into, count);
            consumed += count;
        }
        size_t consumed = 0;
    } source(world);
    ini::StringSink sink;
    std::vector<size_t> readAt;
    ini::StreamUpdate(plan, source, [&]() -> ini::UpdateSink& { return sink; },
                      [&](int) { readAt.push_back(source.consumed); }, 64 << 10);
    // The bar follows the one reading of the save.
    ASSERT_EQ(readAt.size(), 97u);
    const size_t total = world.size();
    EXPECT_LT(readAt[0], total / 10);
    EXPECT_LT(readAt[48], total * 6 / 10);
    EXPECT_GT(readAt[48], total * 4 / 10);
    EXPECT_GT(readAt[72], total * 6 / 10);
    EXPECT_LT(readAt[72], total * 9 / 10);
    EXPECT_TRUE(std::is_sorted(readAt.begin(), readAt.end()));
}

// The output goes out as the save is read: where each sector's own
// section comes before anything that could override it, nothing after the
// first change is read twice; where a later section overrides a key
// already written, the output is made again, as the rule wants it; and
// where that leaves nothing to change, nothing changes.
TEST(StreamingUpdate, OnePassUnlessOverridden)
{
    std::string filler;
    for (int i = 0; i < 200; ++i)
        filler += "[WORLDITEM i_gold]\nP=1,2\nCOLOR=0\n";
    std::string own, overridden;
    for (int x = 0; x < 20; ++x)
        own += filler + "[Sector " + std::to_string(64 * x) + ",0]\nRainchance=1\nLIGHT=3\n";
    own += "[EOF]\n";
    overridden = "[Sector 0,0]\nRainchance=1\n" + filler + "[SECTOR 0,0,0,0]\nRAINCHANCE=2\n" + filler + "[EOF]\n";
    // The key added to the sector's own section is already there, later:
    // the output is given up and nothing changes after all.
    std::string already = "[Sector 0,0]\nColdchance=1\n" + filler + "[Sector 0,0]\nRainchance=5\n";
    for (int x = 1; x < 20; ++x)
        already += "[Sector " + std::to_string(64 * x) + ",0]\nRainchance=5\n";
    already += filler;
    ini::UpdatePlan plan;
    for (int x = 0; x < 20; ++x)
        plan.add({"Sector " + std::to_string(64 * x) + ",0", 5, std::nullopt});
    const struct {
        const std::string& world;
        bool restarts;
        bool oneRead; // nothing after the first change read twice
    } cases[] = {{own, false, true}, {overridden, true, false}, {already, false, false}};
    for (const auto& c : cases) {
        struct Counting : ini::StringSource {
            using StringSource::StringSource;
            void readAt(uint64_t offset, char* into, size_t count) override
            {
                StringSource::readAt(offset, into, count);
                again += count;
            }
            size_t again = 0;
        } source(c.world);
        struct Restarting : ini::StringSink {
            void restart() override
            {
                ++restarts;
                StringSink::restart();
            }
            int restarts = 0;
        } sink;
        const std::string expected = ServerRuleUpdate(plan, c.world);
        const bool changed =
            ini::StreamUpdate(plan, source, [&]() -> ini::UpdateSink& { return sink; }, [](int) {}, 4096);
        EXPECT_EQ(changed, expected != c.world);
        EXPECT_EQ(changed ? sink.out : c.world, expected);
        EXPECT_EQ(sink.restarts > 0, c.restarts);
        if (c.oneRead) { // at most the bytes before the first change, let go of before it was seen
            EXPECT_LE(source.again, c.world.find("[Sector"));
        }
    }
}

// Every kind of edit placed at and around a read boundary, at every read
// size up to a few hundred bytes and the default: the output goes out while
// the save is read, and an edit just before, on or just past a boundary
// (a value rewritten across it, too) comes out where the plain rule puts
// it; the output starts over only where a later section overrides what
// went out. Each case runs twice: alone, where the output starts at its
// first edit, and after a change at the top, where the output is already
// going out when the scan comes to it. "~" is a filler line that moves the
// edit, "^" where it is.
TEST(StreamingUpdate, EditsAroundEveryReadBoundary)
{
    const struct {
        const char* what;
        const char* world;
        bool givesUp; // the output goes out, then a later section overrides it
    } cases[] = {
        {"value rewritten", "[WORLDITEM i]\n~[Sector 64,0]\nRainchance=^100\nColdchance=6\n[EOF]\n", false},
        {"both values rewritten, CRLF", "[WORLDITEM i]\r\n~[Sector 64,0]\r\nRainchance=^17\r\nColdchance=0x2\r\n",
         false},
        {"keys added to the own section", "[WORLDITEM i]\n~[Sector 64,0]\nLIGHT=3\n^[WORLDITEM j]\nP=1\n[EOF]\n",
         false},
        {"keys added before a later section of the sector",
         "[WORLDITEM i]\n~[Sector 64,0]\nLIGHT=3\n^[SECTOR 64,0,0,0]\nP=1\n[EOF]\n", false},
        {"keys added after a last line without ending", "[WORLDITEM i]\n~[Sector 64,0]\nLIGHT=3^", false},
        {"new section before [EOF]", "[WORLDITEM i]\n~^[EOF]\nafter\n", false},
        {"new section at the end", "[WORLDITEM i]\n~P=1^", false},
        {"rewritten in a later section of the sector",
         "[Sector 64,0]\nColdchance=6\n[WORLDITEM i]\n~[sector 64,0,0,0]\nRainchance=^077\n[EOF]\n", true},
        {"written value overridden later: made again",
         "[WORLDITEM i]\n~[Sector 64,0]\nRainchance=^12\nColdchance=6\n[WORLDITEM j]\nP=2\n"
         "[SECTOR 64,0,0,0]\nRainchance=2\n[EOF]\n",
         true},
        {"keys added after a reset in the own section",
         "[WORLDITEM i]\n~[Sector 64,0]\nRainchance=1\nColdchance=\n^[WORLDITEM j]\nP=1\n[EOF]\n", false},
        {"a later reset moves the added keys after it: made again",
         "[WORLDITEM i]\n~[Sector 64,0]\nLIGHT=3\n[WORLDITEM j]\n[SECTOR 100,10]\nColdchance=-1\nP=2\n^[WORLDITEM k]\n"
         "[EOF]\n",
         true},
        {"added key found later: nothing to change",
         "[WORLDITEM i]\n~[Sector 64,0]\nLIGHT=1\n^[WORLDITEM j]\nP=2\n[SECTOR 64,0,0,0]\nRainchance=5\n"
         "Coldchance=6\n[EOF]\n",
         true},
    };
    ini::UpdatePlan plan;
    plan.add({"Sector 0,0", 5, std::nullopt});
    plan.add({"Sector 64,0", 5, 6});
    // The text with the filler line n bytes longer than its shortest, and
    // where the edit then lies.
    auto place = [](const std::string& tmpl, size_t n) {
        std::string text(tmpl);
        text.replace(text.find('~'), 1, "P=" + std::string(n, 'x') + "\n");
        const size_t at = text.find('^');
        text.erase(at, 1);
        return std::pair{text, at};
    };
    struct Restarting : ini::StringSink {
        void restart() override
        {
            ++restarts;
            StringSink::restart();
        }
        int restarts = 0;
    };
    // Each read size is tried within two bytes of the first two boundaries
    // past the fixed head (within one of the first at a megabyte: the same
    // steps on a larger file); each edit offset is one file, tried at every
    // size that puts a boundary near it.
    std::map<size_t, std::vector<size_t>> sizesAt; // by edit offset
    auto planSizes = [&](size_t shortest) {
        sizesAt.clear();
        for (size_t chunk = 1; chunk <= 301; ++chunk) {
            const bool large = chunk > 300;
            const size_t size = large ? ini::kDefaultChunk : chunk, near = large ? 1 : 2;
            const size_t first = shortest / size + 1;
            for (size_t k = first; k <= (large ? first : first + 1); ++k)
                for (size_t at = k * size - near; at <= k * size + near; ++at)
                    if (at >= shortest)
                        sizesAt[at].push_back(size);
        }
    };
    for (const auto& c : cases) {
        for (const std::string top : {"", "[Sector 0,0]\nRainchance=1\n"}) {
            SCOPED_TRACE(std::string(c.what) + (top.empty() ? "" : ", after a change"));
            const std::string tmpl = top + c.world;
            const size_t shortest = place(tmpl, 0).second;
            planSizes(shortest);
            for (const auto& [at, sizes] : sizesAt) {
                const auto [world, edit] = place(tmpl, at - shortest);
                ASSERT_EQ(edit, at);
                const std::string expected = ServerRuleUpdate(plan, world);
                for (const size_t chunk : sizes) {
                    ini::StringSource source(world);
                    Restarting sink;
                    const bool changed = ini::StreamUpdate(
                        plan, source, [&]() -> ini::UpdateSink& { return sink; }, [](int) {}, chunk);
                    ASSERT_EQ(changed ? sink.out : world, expected) << "read size " << chunk << ", edit at " << at;
                    ASSERT_EQ(changed, expected != world);
                    ASSERT_EQ(sink.restarts > 0, c.givesUp && changed) << "read size " << chunk << ", edit at " << at;
                }
            }
        }
    }
}

// A world save with no bytes at all (a view with no data behind it) gets
// the new sections, as one written key by key would.
TEST(StreamingUpdate, EmptyWorldSave)
{
    const ini::IniDocument settings("[Sector 0,64]\nRainchance=5\n");
    ini::StringSource source{std::string_view()};
    ini::StringSink sink;
    EXPECT_TRUE(ini::StreamUpdate(ini::PlanFromSettings(settings), source, [&]() -> ini::UpdateSink& { return sink; },
                                  [](int) {}));
    EXPECT_EQ(sink.out, ServerRuleUpdate(ini::PlanFromSettings(settings), ""));
}

// A line of many MB outside the sector sections does not make the buffer
// grow: memory stays bounded by the read size, not by the file.
TEST(StreamingUpdate, LongLine)
{
    const std::string head = "[WORLDITEM i_scroll]\nTEXT=", tail = "\n[Sector 0,0]\nRainchance=1\n[EOF]\n";
    const uint64_t run = 64u << 20;
    struct Generated : ini::UpdateSource {
        std::string head, tail;
        uint64_t run = 0, pos = 0;
        size_t largestRequest = 0;
        uint64_t size() const override { return head.size() + run + tail.size(); }
        char at(uint64_t i) const
        {
            return i < head.size() ? head[i] : i < head.size() + run ? 'x' : tail[i - head.size() - run];
        }
        size_t read(char* into, size_t max) override
        {
            largestRequest = std::max(largestRequest, max);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(max, size() - pos));
            readAt(pos, into, n);
            pos += n;
            return n;
        }
        void readAt(uint64_t offset, char* into, size_t count) override
        {
            for (size_t i = 0; i < count; ++i)
                into[i] = at(offset + i);
        }
    } source;
    source.head = head;
    source.tail = tail;
    source.run = run;
    ini::UpdatePlan plan;
    plan.add({"Sector 0,0", 5, std::nullopt});
    struct Counting : ini::UpdateSink {
        void write(std::string_view bytes) override
        {
            total += bytes.size();
            last += bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0);
            last.erase(0, last.size() > 40 ? last.size() - 40 : 0);
        }
        uint64_t total = 0;
        std::string last;
    } sink;
    const size_t chunk = 1 << 20;
    EXPECT_TRUE(ini::StreamUpdate(plan, source, [&]() -> ini::UpdateSink& { return sink; }, [](int) {}, chunk));
    EXPECT_EQ(source.largestRequest, chunk); // read in pieces of the read size
    EXPECT_EQ(sink.total, source.size());
    EXPECT_EQ(sink.last.substr(sink.last.size() - 20), "\nRainchance=5\n[EOF]\n");
}

class ApplyProperty : public TempDirTest {};

// The same through the files.
TEST_F(ApplyProperty, MatchesTheServerRule)
{
    const std::string settings = path("settings.scp"), world = path("world.scp"), reference = path("ref.scp");
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Generator g(seed * 7919);
        WriteFile(settings, g.file(12));
        const std::string original = g.file(30);
        WriteFile(world, original);
        WriteFile(reference, ServerRuleUpdate(ini::PlanFromSettingsText(ReadFile(settings)), original));
        ApplyToWorldSave(settings, world, [](int) {});
        ASSERT_EQ(ReadFile(world), ReadFile(reference)) << "seed " << seed;
    }
}

} // namespace
