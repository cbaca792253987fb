#pragma once
// The maps the game server declares, as apply, import and the window take them.
#include "world_weather.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// The maps the game server declares (its settings file named, or found
// beside the world save), or map 0 on the update grid where there is none;
// with the number of sectors the settings file holds values for on each.
struct MapInUse {
    int number = 0;
    int32_t width = 0, height = 0; // 0: the update grid
    int sectorsSet = 0;
};
// The size of map `map` as the server declares it; map 0 without a server
// settings file is the update grid; nullopt for a map it does not declare.
// unread, when given, says which server settings files could not be read,
// leaving the map's size unknown. Throws UserError for a server settings
// file Nimbrel cannot work with.
std::optional<MapBounds> FindDeclaredMap(const std::string& worldSavePath, const std::string& serverSettings,
                                              int map, std::vector<std::string>* unread = nullptr);
// The same; a map it does not declare is a UserError.
MapBounds DeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map);
// The maps alone, by number, without reading the settings file (sectorsSet
// stays 0): what the window offers to choose from.
std::vector<MapInUse> DeclaredMaps(const std::string& worldSavePath, const std::string& serverSettings);
// told, when given, gets what the operator should know of the server's
// settings: several found, one that cannot be read, weather off. With
// noSettingsFile given, a settings file that does not exist sets nothing
// (and sets *noSettingsFile) instead of failing.
std::vector<MapInUse> MapsInUse(const std::string& settingsPath, const std::string& worldSavePath,
                                const std::string& serverSettings, std::vector<std::string>* told = nullptr,
                                bool* noSettingsFile = nullptr);

} // namespace nimbrel
