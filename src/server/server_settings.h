#pragma once
// The game server's own settings file: an INI file in its folder that it
// reads at start. Of it, Nimbrel needs the maps it declares
// ("MAPn=width,height,sectorsize,readid,sendid") and whether weather is on
// ("NoWeather=0"). Read with the engine's own rule: the first occurrence of
// a key wins, whatever section it stands in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The server keeps positions on a map as 16-bit numbers: no map is wider or
// taller than this. A larger size is a slip that would size every grid and
// picture drawn for the map.
inline constexpr int32_t kMaxMapSide = 65536;

struct MapDeclaration {
    int number = 0;
    int32_t width = 0, height = 0;
    int32_t sectorSize = 64; // as declared; 0 and -1 ("from the map files") read as 64
    // Sector positions from 0,0 that lie on the map, partly or wholly.
    int columns() const { return static_cast<int>((static_cast<int64_t>(width) + sectorSize - 1) / sectorSize); }
    int rows() const { return static_cast<int>((static_cast<int64_t>(height) + sectorSize - 1) / sectorSize); }
};

struct ServerSettings {
    std::string path;
    std::vector<MapDeclaration> maps;     // by number, each number once
    std::optional<std::string> noWeather; // the NoWeather value as written; nullopt: no such key
    std::optional<std::string> localIpAdmin; // the LocalIPAdmin value as written; nullopt: no such key
    // Why the maps cannot be taken from this file: its first declaration
    // of a size no map can have, named with its line. Empty when all can.
    std::string refusal;

    const MapDeclaration* map(int number) const;
    // The server's default is off: weather is on only with NoWeather=0.
    bool weatherOn() const;
    // "weather is off in /srv/shard/sphere.ini (NoWeather=1): ..."; empty when on.
    std::string weatherOffWarning() const;
    // LocalIPAdmin=1: any program on the server's machine logs into its
    // admin console without a password.
    bool localAdminOpen() const;
};

// The settings of the file's bytes; path is only remembered.
ServerSettings ParseServerSettings(std::string_view text, std::string path);
// Whether the bytes declare a map or say whether weather is on: what tells
// the server's settings file from other INI files.
bool LooksLikeServerSettings(std::string_view text);
// Reads a file named by the operator. Throws UserError when it cannot.
ServerSettings ReadServerSettings(const std::string& path);

struct ServerSettingsSearch {
    std::optional<ServerSettings> settings; // the one file found
    std::vector<std::string> candidates;    // every file that qualified
    // INI files that could not be read, with the reason: any of them may
    // be the server's.
    struct Unread {
        std::string path, reason;
    };
    std::vector<Unread> unread;
    // Why none is used when several qualified; empty otherwise.
    std::string note() const;
    // One for each file that could not be read: what that leaves unknown.
    std::vector<std::string> warnings() const;
};

// The INI file (*.ini, any case) in the world save's folder or its parent
// whose content looks like the server's settings. One found: it is used;
// several: none is, as guessing could take the wrong map sizes. A file that
// cannot be read (another account's, or too large) is named, never passed
// over in silence: without it, map sizes and NoWeather may be unknown.
ServerSettingsSearch FindServerSettings(const std::string& worldSavePath);

// The file named by the operator (read, or UserError), else the search.
ServerSettingsSearch ServerSettingsFor(const std::string& worldSavePath, const std::string& named);

} // namespace nimbrel
