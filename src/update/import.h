#pragma once
// Import: the world save's weather, as the game server reads it, written
// into Nimbrel's settings file.
#include "world_weather.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nimbrel {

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
