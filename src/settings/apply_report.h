#pragma once
// What an update of the world save changes, sector by sector, and in sum:
// the same words for a dry run, for the real update, in the window and on
// the command line.
#include "world_update.h"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class WeatherGrid;

struct ApplySummary {
    int sectionsUpdated = 0; // found, and at least one key changes
    int sectionsAdded = 0;
    int keysReplaced = 0;
    int keysAdded = 0;
    int alreadyEqual = 0; // found with every planned key already so
    // "2 sections updated, 1 section added, 3 keys replaced, 2 keys added,
    // 5 sectors already equal"
    std::string line() const;
    friend bool operator==(const ApplySummary&, const ApplySummary&) = default;
};

struct SectorChange {
    struct Key {
        std::string name;               // "Rainchance" or "Coldchance"
        std::optional<std::string> old; // nullopt: the key is new
        int32_t now = 0;
    };
    std::string section;
    bool sectionAdded = false;
    std::vector<Key> keys;  // only those that change
    std::string serverNote; // what the server's own section for it holds
    // "Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30"
    std::string line() const;
};

struct ApplyReport {
    ApplySummary summary;
    std::vector<SectorChange> changes; // sectors that change, in plan order (dry runs only)
    std::string backupProblem;         // why no backup was kept, when asked for one
};

// The summary, and with withChanges the line of every sector that changes.
ApplyReport BuildApplyReport(const ini::UpdatePlan& plan, const std::vector<ini::SectorFound>& found,
                             bool withChanges);

// The game server loads an added "Sector X,Y" after its own "SECTOR
// X,Y,0,0", so the added values win key by key: each added section's note
// says what the server's own section holds, as read from the world save.
void AnnotateServerSections(ApplyReport& report, const WeatherGrid& world);

} // namespace nimbrel
