#pragma once
// The weather Nimbrel's own settings file holds, read by the engine's own
// rules (first occurrence wins) as the hover and apply see it, and the
// bridges between it and the world save: the page's cache and import.
#include "world_weather.h"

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

// Why a file was not read, for the operator: both readers take a FIFO,
// device or socket as EINVAL, which is "Not a regular file" here.
std::string ReadFailureReason(const WeatherRead& read);


enum class WeatherSource : uint8_t { Settings, WorldSave };

// The last grid read for a file, read again only when the file on disk is
// no longer the version it was read from (one stat per call otherwise).
class WeatherCache {
public:
    // The map's sectors, as ReadSettingsWeather and ReadWorldWeather take it.
    const WeatherRead& get(const std::string& path, WeatherSource source, const MapBounds& map = {});
    // Changes whenever get() read the file again.
    uint64_t revision() const { return revision_; }

private:
    bool valid_ = false;
    bool suspect_ = false;
    std::string path_;
    WeatherSource source_ = WeatherSource::Settings;
    MapBounds map_;
    WeatherRead read_;
    uint64_t revision_ = 0;
};

// Writes the weather of the world save, as the server reads it, into the
// settings file the way "Set !" writes it ("Sector X,Y" with RainChance and
// ColdChance, each key only where the server reads a number: a value above
// 100 as 100, nothing for a reset sector), in one commit. Returns how many
// sectors got a key. Throws UserError: the world save cannot be read, or
// "Unable to write to <settings>". warnings and notes, when given, get
// what the operator should know of how the server reads the save, as
// WeatherRead has them.
// Map M ≥ 1 goes from the server's sections of map M into "Sector X,Y,0,M".
// found, when given, gets where else the world save holds weather.
struct ImportFound {
    int map = 0;
    int written = 0;
    std::map<int32_t, int> otherMaps; // sectors holding a number, by map, on every map but `map`
};
int ImportFromWorldSave(const std::string& worldSavePath, const std::string& settingsPath, const MapBounds& map = {},
                        std::vector<std::string>* warnings = nullptr, std::vector<std::string>* notes = nullptr,
                        ImportFound* found = nullptr);

// An import that wrote nothing, and where the weather is instead: "Imported
// 0 sectors: the world save holds no weather on map 0 (map 1: 6,144
// sectors)".
std::string NothingImportedText(const ImportFound& found);

} // namespace nimbrel
