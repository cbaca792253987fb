#include "settings_weather.h"

#include "file_errors.h"
#include "file_lock.h"
#include "ini_access.h"
#include "ini_document.h"
#include "read_file.h"
#include "replace_file.h"
#include "sector_settings.h"
#include "user_error.h"
#include "world_update.h"

#include <cerrno>
#include <cstring>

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

const WeatherRead& WeatherCache::get(const std::string& path, WeatherSource source, const MapBounds& map)
{
    const FileIdentity now = IdentityOf(path);
    if (!valid_ || suspect_ || path != path_ || source != source_ || map.number != map_.number ||
        map.columns != map_.columns || map.rows != map_.rows || map.width != map_.width ||
        map.height != map_.height || now != read_.identity) {
        read_ = source == WeatherSource::WorldSave ? ReadWorldWeather(path, map)
                                                   : ReadSettingsWeather(path, map.number, map.columns, map.rows);
        if (read_.outcome != ReadOutcome::Read)
            read_.identity = now;
        suspect_ = RecentlyChanged(read_.identity);
        path_ = path;
        source_ = source;
        map_ = map;
        valid_ = true;
        ++revision_;
    }
    return read_;
}

std::string ReadFailureReason(const WeatherRead& read)
{
    return read.error == EINVAL ? std::string(kNotRegularReason) : std::string(std::strerror(read.error));
}

int ImportFromWorldSave(const std::string& worldSavePath, const std::string& settingsPath, const MapBounds& map,
                        std::vector<std::string>* warnings, std::vector<std::string>* notes, ImportFound* found)
{
    const int number = map.number;
    const WeatherRead world = ReadWorldWeather(worldSavePath, map, found != nullptr);
    if (world.outcome != ReadOutcome::Read)
        throw CannotOpenFile(worldSavePath, ReadFailureReason(world));
    if (warnings)
        *warnings = world.warnings;
    if (notes)
        *notes = world.notes;
    const auto lock = LockSettingsFile(settingsPath); // as for "Set !"
    SweepLeftovers(settingsPath);
    IniAccess settings(settingsPath);
    int written = 0;
    for (const Cell cell : world.grid.held()) { // columns first, as the grid was walked
        const SectorWeather& w = world.grid.at(cell.c, cell.r);
        const bool rain = w.rain.state == StoredChance::State::Number;
        const bool cold = w.cold.state == StoredChance::State::Number;
        if (!rain && !cold)
            continue;
        const std::string section = MapSectorSectionName(number, {cell.c * kSectorSize, cell.r * kSectorSize});
        if (rain)
            settings.WriteInt(section, "RainChance", w.rain.value);
        if (cold)
            settings.WriteInt(section, "ColdChance", w.cold.value);
        ++written;
    }
    settings.Release();
    if (found)
        *found = {number, written, world.otherMaps};
    return written;
}

namespace {

// 6144 as "6,144": counts of a large save are read at a glance.
std::string WithThousands(int n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::string NothingImportedText(const ImportFound& found)
{
    std::string text = "Imported 0 sectors: the world save holds no weather on map " + std::to_string(found.map);
    if (found.otherMaps.empty())
        return text + " (nor on any other map)";
    const char* sep = " (";
    for (const auto& [map, sectors] : found.otherMaps) {
        text += sep + ("map " + std::to_string(map) + ": " + WithThousands(sectors)) +
                (sectors == 1 ? " sector" : " sectors");
        sep = "; ";
    }
    return text + ")";
}

} // namespace nimbrel
