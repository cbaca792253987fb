// The settings file's weather by the engine's rules.
#include "chances.h"
#include "file_errors.h"
#include "scratch.h"
#include "sector_settings.h"
#include "user_error.h"
#include "settings_weather.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

using namespace nimbrel::testing;


} // namespace

TEST(SettingsWeather, FirstWins)
{
    // Sector 64,0 is grid column 1, row 0, as X and Y are divided by 64; 128,0 and 192,0 are
    // columns 2 and 3.
    const WeatherGrid g = SettingsWeatherFromText("[Sector 64,0]\nRainChance=10\nRainChance=20\n[Sector 64,0]\n"
                                                  "ColdChance=30\n[Sector 128,0]\nColdChance=abc\nRainChance=$1F\n"
                                                  "[SECTOR 192,0,0,0]\nRainChance=5\n");
    // The later RainChance=20 in the same section is ignored: under these rules the first value of
    // a key stays.
    EXPECT_EQ(g.at(1, 0).rain, Num(10));
    EXPECT_EQ(g.at(1, 0).cold, kUnset) << "a second section of the same name is not read";
    EXPECT_EQ(g.at(2, 0).cold, kNaN);
    // $1F is taken as hexadecimal, giving 31.
    EXPECT_EQ(g.at(2, 0).rain, Num(31));
    EXPECT_EQ(g.at(3, 0).rain, kUnset) << "the server's section form is not a settings section";
}
