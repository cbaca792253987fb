/*
 * Copies the weather a world save holds for one map into Nimbrel's settings file as sector
 * sections, and words an import that found none. ImportFromWorldSave reads the save first, then
 * locks the settings file, sweeps its leftovers and writes every key through one IniAccess that is
 * released once at the end. NothingImportedText turns the ImportFound it filled into the
 * operator's message, listing where else the save holds weather.
 */
#include "import.h"

#include "file_errors.h"
#include "ini_access.h"
#include "replace_file.h"
#include "file_lock.h"
#include "sector_sections.h"
#include "sector_settings.h"

namespace nimbrel {

using namespace ini;

int ImportFromWorldSave(const std::string& worldSavePath, const std::string& settingsPath, const MapBounds& map,
                        std::vector<std::string>* warnings, std::vector<std::string>* notes, ImportFound* found)
{
    const int number = map.number;
    // The last argument says whether found was given, the only use made here of world.otherMaps.
    const WeatherRead world = ReadWorldWeather(worldSavePath, map, found != nullptr);
    if (world.outcome != ReadOutcome::Read)
        throw CannotOpenFile(worldSavePath, ReadFailureReason(world));
    if (warnings)
        *warnings = world.warnings;
    if (notes)
        *notes = world.notes;
    // The lock is taken before the sweep and the IniAccess, and held until the function returns.
    const auto lock = LockSettingsFile(settingsPath); // as for "Set !"
    SweepLeftovers(settingsPath);
    IniAccess settings(settingsPath);
    int written = 0;
    for (const Cell cell : world.grid.held()) { // columns first, as the grid was walked
        const SectorWeather& w = world.grid.at(cell.c, cell.r);
        // Only a stored number writes a key; any other state writes nothing for that chance.
        const bool rain = w.rain.state == StoredChance::State::Number;
        const bool cold = w.cold.state == StoredChance::State::Number;
        // A sector with neither number gets no section and is not counted.
        if (!rain && !cold)
            continue;
        // The cell's column and row, times kSectorSize, give the corner coordinates the section is
        // named by.
        const std::string section = MapSectorSectionName(number, {cell.c * kSectorSize, cell.r * kSectorSize});
        if (rain)
            settings.WriteInt(section, "RainChance", w.rain.value);
        if (cold)
            settings.WriteInt(section, "ColdChance", w.cold.value);
        // Counts sectors, not keys: a sector with both rain and cold counts once.
        ++written;
    }
    // Released once, after every sector's keys have been written.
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
        // A comma goes before each digit whose count of digits still to come is a multiple of
        // three: "6144" gets one before the "1", giving "6,144"; 1234567 gives "1,234,567".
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
    // otherMaps is ordered by map number: {1: 6144, 3: 1} gives "(map 1: 6,144 sectors; map 3: 1
    // sector)".
    for (const auto& [map, sectors] : found.otherMaps) {
        text += sep + ("map " + std::to_string(map) + ": " + WithThousands(sectors)) +
                (sectors == 1 ? " sector" : " sectors");
        sep = "; ";
    }
    return text + ")";
}

} // namespace nimbrel
