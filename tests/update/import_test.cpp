// Both weather readers on files that cannot be read, the Weather page's
// cache, and import of a world save's weather into the settings.
#include "chances.h"
#include "file_errors.h"
#include "import.h"
#include "scratch.h"
#include "sector_settings.h"
#include "settings_weather.h"
#include "user_error.h"
#include "weather_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::testing;

// These tests use only the scratch folder from TempDirTest, through dir_ and path(); failure
// injection stays off until ImportFailures installs it.
class WeatherFileTest : public TempDirTest {};

// Missing and unreadable files read as empty.
TEST_F(WeatherFileTest, MissingReadsEmpty)
{
    // A path with nothing at it reports Missing instead of throwing, so a caller can tell a file
    // not there yet from one it failed to read.
    const WeatherRead missing = ReadWorldWeather(path("none.scp"));
    EXPECT_EQ(missing.outcome, ini::ReadOutcome::Missing);
    // A folder given in place of a file counts as Unreadable, not Missing, and still yields a grid
    // with no sector set.
    const WeatherRead dir = ReadWorldWeather(dir_.string());
    EXPECT_EQ(dir.outcome, ini::ReadOutcome::Unreadable);
    EXPECT_EQ(dir.grid.countSet(true), 0);
    EXPECT_EQ(ReadSettingsWeather(path("none.scp")).outcome, ini::ReadOutcome::Missing);
    const WeatherRead settingsDir = ReadSettingsWeather(dir_.string());
    EXPECT_EQ(settingsDir.outcome, ini::ReadOutcome::Unreadable);
    // The settings reader keeps the errno of the failed read in .error; strerror turns it into the
    // text that CannotOpenFile puts after the quoted path.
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
    // revision() moves only when get reads the file again, so comparing it before and after a get
    // shows whether a reread happened.
    WeatherCache cache;
    // Sector 64,0 is cell column 1, row 0, since 64 / 64 = 1; the world save's four-number section
    // header lands there too.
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
    WriteFile(world, "[WORLDITEM i_gold]\nP=1,2\n[SECTOR 1280,704,0,0]\nRAINCHANCE=40\nColdchance=010\n"
                     "[SECTOR 64,0,0,0]\nColdchance=5\n[SECTOR 128,0,0,0]\nRainchance=x\n"
                     "[SECTOR 1280,704,0,0]\nRainchance=45\n[EOF]\n[Sector 0,0]\nRainchance=1\n");
    WriteFile(settings, "; kept\n[Sector 64,0]\nRainChance=90\nColdChance=90\n[Sector 640,640]\nRainChance=1\n");

    // 2 counts the sectors taken: 1280,704, whose two sections merge with the later Rainchance=45
    // winning, and 64,0. 128,0 holds only a non-number and 0,0 lies after [EOF].
    EXPECT_EQ(ImportFromWorldSave(world, settings), 2);

    SectorInspector show;
    // The world save's Coldchance=010 comes out as 16, so that reader takes a leading zero as base
    // 16; the settings file then holds plain decimal 16.
    EXPECT_EQ(show.StoredValueTexts(settings, {1280, 704}), (StoredTexts{"45", "16"}));
    EXPECT_EQ(show.StoredValueTexts(settings, {64, 0}), (StoredTexts{"90", "5"})) << "only keys the world holds";
    EXPECT_EQ(show.StoredValueTexts(settings, {128, 0}), (StoredTexts{"NOT SET", "NOT SET"})) << "not a number";
    EXPECT_EQ(show.StoredValueTexts(settings, {0, 0}), (StoredTexts{"NOT SET", "NOT SET"})) << "after [EOF]";
    // 640,640 has no section in the world save, so import leaves its stored values as they were.
    EXPECT_EQ(show.StoredValueTexts(settings, {640, 640}), (StoredTexts{"1", "NOT SET"}));
    const std::string text = ReadFile(settings);
    // rfind from position 0 tests for a prefix: the comment line at the head of the settings file
    // survives the rewrite.
    EXPECT_EQ(text.rfind("; kept\n", 0), 0u);
    EXPECT_NE(text.find("[Sector 1280,704]\nRainChance=45\nColdChance=16\n"), std::string::npos) << text;
}

TEST_F(WeatherFileTest, ImportFailures)
{
    try {
        // The missing world save throws its open error before anything is written, so no settings
        // file appears.
        ImportFromWorldSave(path("none.scp"), path("nastaveni.scp"));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path("none.scp") + "\". No such file or directory");
    }
    EXPECT_FALSE(fs::exists(path("nastaveni.scp")));

    WriteFile(path("w.scp"), "[Sector 0,0]\nRainchance=3\n");
    InjectedFailures::Install();
    // With the sync step failing with EIO, the reported path is the settings file being written,
    // not the world save read from.
    InjectedFailures::steps = {{"sync", EIO}};
    try {
        ImportFromWorldSave(path("w.scp"), path("nastaveni.scp"));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path("nastaveni.scp"));
    }
}
