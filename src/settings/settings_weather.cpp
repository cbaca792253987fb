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
    if (doc.sectionCount() == 0)
        return grid;
    auto chance = [&](const std::string& section, std::string_view key) {
        const auto text = doc.Value(section, key);
        return text ? StoredChance::Of(ValueAsInt(*text)) : StoredChance{};
    };
    for (int c = 0; c < grid.columns(); ++c) {
        for (int r = 0; r < grid.rows(); ++r) {
            const std::string section = MapSectorSectionName(map, {c * kSectorSize, r * kSectorSize});
            if (!doc.HasSection(section))
                continue;
            grid.at(c, r) = {chance(section, "Rainchance"), chance(section, "Coldchance")};
        }
    }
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

const WeatherRead& WeatherCache::get(const std::string& path, WeatherSource source, int map, int columns, int rows)
{
    const FileIdentity now = IdentityOf(path);
    if (!valid_ || suspect_ || path != path_ || source != source_ || map != map_ || columns != columns_ ||
        rows != rows_ || now != read_.identity) {
        read_ = source == WeatherSource::WorldSave ? ReadWorldWeather(path, map, columns, rows)
                                                   : ReadSettingsWeather(path, map, columns, rows);
        if (read_.outcome != ReadOutcome::Read)
            read_.identity = now;
        suspect_ = RecentlyChanged(read_.identity);
        path_ = path;
        source_ = source;
        map_ = map;
        columns_ = columns;
        rows_ = rows;
        valid_ = true;
        ++revision_;
    }
    return read_;
}

std::string ReadFailureReason(const WeatherRead& read)
{
    return read.error == EINVAL ? std::string(kNotRegularReason) : std::string(std::strerror(read.error));
}

int ImportFromWorldSave(const std::string& worldSavePath, const std::string& settingsPath, int map, int columns,
                        int rows)
{
    const WeatherRead world = ReadWorldWeather(worldSavePath, map, columns, rows);
    if (world.outcome != ReadOutcome::Read)
        throw CannotOpenFile(worldSavePath, ReadFailureReason(world));
    const auto lock = LockSettingsFile(settingsPath); // as for "Set !"
    SweepLeftovers(settingsPath);
    IniAccess settings(settingsPath);
    int written = 0;
    for (int c = 0; c < world.grid.columns(); ++c) {
        for (int r = 0; r < world.grid.rows(); ++r) {
            const SectorWeather& w = world.grid.at(c, r);
            const bool rain = w.rain.state == StoredChance::State::Number;
            const bool cold = w.cold.state == StoredChance::State::Number;
            if (!rain && !cold)
                continue;
            const std::string section = MapSectorSectionName(map, {c * kSectorSize, r * kSectorSize});
            if (rain)
                settings.WriteInt(section, "RainChance", w.rain.value);
            if (cold)
                settings.WriteInt(section, "ColdChance", w.cold.value);
            ++written;
        }
    }
    settings.Release();
    return written;
}

} // namespace nimbrel
