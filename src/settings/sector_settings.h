#pragma once
// Nimbrel's settings file as the window and nimbrel-cli change and show it:
// "Set !" and the values stored for a sector. Failures throw UserError with
// the operator's text.
#include "grid.h"

#include <cstdint>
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

} // namespace nimbrel
