#pragma once
// The operations on the settings file and the world save that the window
// and nimbrel-cli share. Failures throw UserError with the operator's text.
#include "apply_report.h"
#include "grid.h"
#include "sector_names.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class FileLock;

// Locks a settings file for a read-modify-replace, so that a second "Set !",
// nimbrel-cli set or import waits instead of being undone. Throws UserError
// "Unable to write to <path>" when the lock cannot be had.
std::unique_ptr<FileLock> LockSettingsFile(const std::string& path);

// "Set !": for every entry, in order, section "Sector <entry>" gets
// RainChance (when writeRain) then ColdChance (when writeCold). One commit.
// Sectors of map M ≥ 1 go into "Sector <entry>,0,M".
void SaveSectorSettings(const std::string& path, const std::vector<std::string>& entries, bool writeRain,
                        bool writeCold, int rain, int cold, int map = 0);

// The two texts shown for a sector: a number, or "NOT SET".
struct StoredTexts {
    std::string rain;
    std::string cold;
    friend bool operator==(const StoredTexts&, const StoredTexts&) = default;
};

// Answers the hover and the view-mode click. Keeps a parsed copy of the last
// file asked for and re-reads it whenever the file on disk changed, so every
// answer shows the file's content at that moment.
class SectorInspector {
public:
    SectorInspector();
    ~SectorInspector();
    SectorInspector(const SectorInspector&) = delete;
    SectorInspector& operator=(const SectorInspector&) = delete;

    // Map M ≥ 1 answers from its "Sector X,Y,0,M" sections.
    StoredTexts StoredValueTexts(const std::string& settingsPath, Sector sector, int map = 0);
    // Whether the file of the last answer could be read; a missing or
    // unreadable one answers "NOT SET" everywhere, and reason() says why.
    bool fileRead() const;
    const std::string& reason() const;

private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

inline constexpr const char* kNotSetText = "NOT SET";

// The same answer as SectorInspector for one question, from one read of the
// file and without parsing all of it: for nimbrel-cli show. Where the file
// cannot be read: nullopt, and reason says why.
std::optional<StoredTexts> StoredValueTextsOnce(const std::string& settingsPath, Sector sector, std::string& reason,
                                                int map = 0);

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
std::optional<ini::MapBounds> FindDeclaredMap(const std::string& worldSavePath, const std::string& serverSettings,
                                              int map, std::vector<std::string>* unread = nullptr);
// The same; a map it does not declare is a UserError.
ini::MapBounds DeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map);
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

// What "Apply on worldsave -->" does with missing files. The window takes
// missing settings as empty and makes a missing world save; a script wants
// a mistyped name to fail instead.
struct ApplyOptions {
    bool settingsMustBeRead = false;
    bool createWorld = true;
    bool dryRun = false;        // report what would change, write nothing
    bool backup = false;        // keep the replaced file as NAME.bak
    bool allowNoBackup = false; // where no hard link can be made, go on without
    // The game server's settings file; empty: the one found beside the
    // world save, if exactly one is.
    std::string serverSettings;
    // Asked before a missing world save is made (with createWorld): a
    // mistyped name would otherwise become a new, empty world.
    std::function<bool()> confirmCreate;
    // Without createWorld: how the caller makes one, told in brackets when
    // the world save does not exist ("give --create to make a new one").
    std::string createAdvice;
};

// "Apply on worldsave -->": copies every sector of the update grid found in
// the settings file into the world save, where the game server reads it;
// with the server's settings, the sectors of its declared map 0 instead. progress gets 0, then 0 … 96, then
// 97. The world save is locked against other Nimbrel processes meanwhile,
// and a change by any other program since it was read fails the update.
// Returns what changed (or, in a dry run, what would), sector by sector.
ApplyReport ApplyToWorldSave(const std::string& settingsPath, const std::string& worldSavePath,
                             const std::function<void(int)>& progress, const ApplyOptions& options = {});

// nimbrel-cli fix-sector-names: rewrites the sector section headers of
// every map whose headers are all named by number (column,row), as a faulty
// server build writes them, by position, with apply's safety: the lock, no writer
// before the read and right before the replace, one durable replace, and
// the backup as apply keeps it. A map whose sections mix numbers and
// positions is refused (a UserError naming one of each), and nothing
// changes.
struct FixOptions {
    bool dryRun = false; // say what would be rewritten, write nothing
    bool backup = false; // keep the replaced file as NAME.bak
    // The game server's settings file; empty: the one found beside the
    // world save, if exactly one is.
    std::string serverSettings;
};
struct FixReport {
    std::vector<ini::NumberedSection> sections; // rewritten, or in a dry run to be
    std::vector<std::string> warnings;          // of the server's settings, of writers not looked into
    std::string backupPath, backupProblem;
    bool backupCopied = false;
    // "812 sector headers of map 0 and 40 of map 1"
    std::string countText() const;
};
FixReport FixSectorNames(const std::string& worldSavePath, const FixOptions& options);

// Where a world save's backup is kept.
std::string BackupPathOf(const std::string& worldSavePath);

// When the backup was last changed, as local time "2026-12-15 18:04:05",
// or an empty text when there is none.
std::string BackupTimeText(const std::string& worldSavePath);

// Completes, under the world save's lock, what a power loss left of an
// earlier write beside it: a restore between its two renames leaves the
// replaced save under a hidden name, which becomes NAME.bak. Called before
// the backup is shown for a restore, so that the one shown is the one it
// takes. Throws UserError where the lock cannot be had.
void SettleBackup(const std::string& worldSavePath);

// Puts NAME.bak back as NAME in one step; the file it replaces becomes the
// new NAME.bak, so a restore can be undone the same way. True when there was
// such a file (false: NAME was missing, and no NAME.bak is left). Throws
// UserError.
bool RestoreBackup(const std::string& worldSavePath);

} // namespace nimbrel
