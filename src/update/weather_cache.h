#pragma once
// The Weather page's grid of a file, Nimbrel's settings file or the world
// save, read again only when the file changed.
#include "sector_weather.h"
#include "world_weather.h"

#include <cstdint>
#include <string>

namespace nimbrel {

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

} // namespace nimbrel
