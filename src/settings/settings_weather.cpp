#include "settings_weather.h"

#include "file_state.h"
#include "ini_document.h"
#include "read_file.h"
#include "sector_sections.h"

#include <cerrno>

namespace nimbrel {

using namespace ini;

WeatherGrid SettingsWeatherFromText(std::string_view bytes, int map, int columns, int rows)
{
    WeatherGrid grid(columns, rows);
    const IniDocument doc(bytes);
    auto chance = [&](std::string_view section, std::string_view key) {
        const auto text = doc.Value(section, key);
        return text ? StoredChance::Of(ValueAsInt(*text)) : StoredChance{};
    };
    // By the file's sections, not by the map's cells: a large map has a
    // million, a settings file a few thousand sections.
    doc.ForEachSectionName([&](std::string_view lower) {
        const auto spot = MapSectorOfName(lower);
        if (!spot || spot->first != map)
            return;
        const int c = spot->second.x / kSectorSize, r = spot->second.y / kSectorSize;
        if (!grid.inside(c, r))
            return;
        const SectorWeather w{chance(lower, "Rainchance"), chance(lower, "Coldchance")};
        if (w.rain.isSet() || w.cold.isSet())
            grid.at(c, r) = w;
    });
    return grid;
}

WeatherRead ReadSettingsWeather(const std::string& path, int map, int columns, int rows)
{
    WeatherRead result;
    // The cap the other settings readers apply: a world save typed into
    // the box would otherwise be parsed whole, at many times its size.
    WholeFile f = nimbrel::ReadWholeFile(path, static_cast<uint64_t>(kMaxSettingsBytes));
    if (f.status != WholeFile::Status::Read) {
        result.error = f.status == WholeFile::Status::NotRegular ? EINVAL
                       : f.status == WholeFile::Status::TooLarge ? EFBIG
                                                                  : f.error;
        result.outcome = result.error == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
        return result;
    }
    result.outcome = ReadOutcome::Read;
    result.identity = IdentityOf(f.st);
    result.grid = SettingsWeatherFromText(f.bytes, map, columns, rows);
    return result;
}

} // namespace nimbrel
