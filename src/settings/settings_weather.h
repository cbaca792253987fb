#pragma once
// The weather Nimbrel's own settings file holds, read by the engine's own
// rules (first occurrence wins) as the hover and apply see it.
#include "sector_weather.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The settings file at path, first occurrence winning.
// Map M ≥ 1 reads its "Sector X,Y,0,M" sections, on a grid its size.
WeatherRead ReadSettingsWeather(const std::string& path, int map = 0, int columns = WeatherGrid::kColumns,
                                int rows = WeatherGrid::kRows);
WeatherGrid SettingsWeatherFromText(std::string_view bytes, int map = 0, int columns = WeatherGrid::kColumns,
                                    int rows = WeatherGrid::kRows);

} // namespace nimbrel
