/*
 * Answers questions about the maps the game server declares for a world save: the bounds of one
 * map, the list of all maps by number, or that list with a count of the sectors the settings file
 * sets on each. Every entry point builds a fresh ServerView from the world save and server
 * settings path and keeps nothing between calls. Only MapsInUse also reads Nimbrel's settings
 * file, through the same planning step an apply uses.
 */
#include "declared_maps.h"

#include "update_internal.h"
#include "file_state.h"
#include "user_error.h"

#include <algorithm>
#include <tuple>

namespace nimbrel {

using namespace ini;
using namespace update_detail;

std::optional<MapBounds> FindDeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map,
                                         std::vector<std::string>* unread)
{
    const ServerView server = ViewOfServer(worldSavePath, serverSettings);
    // unread is filled before the search, so the caller gets it even when the map turns out
    // undeclared.
    if (unread)
        *unread = server.unread;
    // A linear search: the first map with the number wins.
    for (const MapBounds& m : server.maps)
        if (m.number == map)
            return m;
    return std::nullopt;
}

MapBounds DeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map)
{
    if (const auto m = FindDeclaredMap(worldSavePath, serverSettings, map))
        return *m;
    // The hint about no settings file beside the world save is added only when serverSettings is
    // empty.
    throw UserError("Map " + std::to_string(map) + " is not declared by the game server's settings file" +
                    (serverSettings.empty() ? std::string(" (none found beside the world save)") : std::string()));
}

namespace {

// The server's maps by number, each with its declared size (0 × 0: the
// update grid).
std::vector<MapInUse> MapsOf(const ServerView& server)
{
    std::vector<MapInUse> maps;
    for (const MapBounds& m : server.maps) {
        // Width and height start at 0 and stay so for any map number server.declared gives no size
        // for.
        MapInUse use{m.number, 0, 0, 0};
        if (const auto d = server.declared.find(m.number); d != server.declared.end())
            std::tie(use.width, use.height) = d->second;
        maps.push_back(use);
    }
    // Sorted by number, so callers get maps in ascending order whatever order server.maps holds
    // them in.
    std::sort(maps.begin(), maps.end(), [](const MapInUse& a, const MapInUse& b) { return a.number < b.number; });
    return maps;
}

} // namespace

std::vector<MapInUse> DeclaredMaps(const std::string& worldSavePath, const std::string& serverSettings)
{
    return MapsOf(ViewOfServer(worldSavePath, serverSettings));
}

std::vector<MapInUse> MapsInUse(const std::string& settingsPath, const std::string& worldSavePath,
                                const std::string& serverSettings, std::vector<std::string>* told,
                                bool* noSettingsFile)
{
    const ServerView server = ViewOfServer(worldSavePath, serverSettings);
    if (told) {
        *told = server.notes;
        // told gets the notes first, then the warnings.
        told->insert(told->end(), server.warnings.begin(), server.warnings.end());
    }
    const FileContent settings = ReadWholeFile(settingsPath);
    // The maps are built before the settings file is checked, so the early return below still has
    // them, each with sectorsSet 0.
    std::vector<MapInUse> maps = MapsOf(server);
    // Before the first "Set !" the maps are worth knowing all the same.
    if (settings.outcome == ReadOutcome::Missing && noSettingsFile) {
        *noSettingsFile = true;
        return maps;
    }
    // Any other outcome, including Missing when noSettingsFile is not given, throws.
    if (settings.outcome != ReadOutcome::Read)
        throw UserError("Cannot read the settings file " + settingsPath, settingsPath, settings.reason);
    // nullptr: the sectors the plan leaves out are not wanted here.
    const UpdatePlan plan = PlanFromSettingsText(settings.bytes, server.maps, nullptr);
    for (MapInUse& use : maps)
        for (const PlannedSector& p : plan.sectors())
            use.sectorsSet += p.map == use.number;
    return maps;
}

} // namespace nimbrel
