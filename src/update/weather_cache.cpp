/*
 * Holds one weather read and reads again only when the path, the source, any field of the map
 * bounds or the file's identity differs, or when the last read was marked suspect.
 */
#include "weather_cache.h"

#include "file_state.h"
#include "settings_weather.h"

namespace nimbrel {

using namespace ini;

const WeatherRead& WeatherCache::get(const std::string& path, WeatherSource source, const MapBounds& map)
{
    const FileIdentity now = IdentityOf(path);
    if (!valid_ || suspect_ || path != path_ || source != source_ || map.number != map_.number ||
        map.columns != map_.columns || map.rows != map_.rows || map.width != map_.width ||
        map.height != map_.height || now != read_.identity) {
        read_ = source == WeatherSource::WorldSave ? ReadWorldWeather(path, map)
                                                   : ReadSettingsWeather(path, map.number, map.columns, map.rows);
        // A failed read records the current identity, so an unchanged failing file is not read
        // again on every call.
        if (read_.outcome != ReadOutcome::Read)
            read_.identity = now;
        // A file that changed recently is read again on the next call, even if its identity still
        // matches.
        suspect_ = RecentlyChanged(read_.identity);
        path_ = path;
        source_ = source;
        map_ = map;
        valid_ = true;
        ++revision_;
    }
    return read_;
}

} // namespace nimbrel
