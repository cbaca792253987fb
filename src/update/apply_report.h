#pragma once
// What an update of the world save changes, sector by sector, and in sum:
// the same words for a dry run, for the real update, in the window and on
// the command line.
#include "world_update.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class WeatherGrid;

struct ApplySummary {
    int sectionsUpdated = 0; // sections already there in which a key changes
    int sectionsAdded = 0;
    int keysReplaced = 0;
    int keysAdded = 0;
    int alreadyAsServer = 0; // every planned key already read by the server at its value
    // "2 sections updated, 1 section added, 3 keys replaced, 2 keys added,
    // 5 sectors already as the server reads them"
    std::string line() const;
    friend bool operator==(const ApplySummary&, const ApplySummary&) = default;
};

struct SectorChange {
    struct Key {
        std::string name;               // "Rainchance" or "Coldchance"
        std::optional<std::string> old; // the value the server reads now, as shown; nullopt: none
        int32_t now = 0;
        std::string section;            // written there, when not the sector's own section
    };
    std::string section;
    bool sectionAdded = false;
    std::vector<Key> keys; // only those that change
    // "Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30"; a value
    // the server reads otherwise than written says how it is written:
    // "Rainchance 18 (written 012) -> 50".
    std::string line() const;
};

struct ApplyReport {
    ApplySummary summary;
    std::vector<SectorChange> changes; // sectors that change, in plan order (dry runs only)
    std::vector<std::string> notes;    // for the preview: what is left as it is, and why
    std::vector<std::string> warnings; // for the preview and the summary alike
    std::string backupPath;            // where the backup was kept: beside the file replaced
    std::string backupProblem;         // why no backup was kept, when asked for one
    bool backupCopied = false;         // the backup is a copy: no hard link could be made
    bool cancelled = false;            // the operator chose not to make a missing world save
    bool written = false;              // the world save was replaced or made
    // Why an apply wrote nothing, for the operator: "Nothing to write:
    // sphereworld.scp already holds every value". Empty when it wrote, and
    // for dry runs.
    std::string nothingWritten;
};

// Every line of a report but the summary, in the one order all its readers
// keep: the warnings first, so that no list of sectors however long hides
// them, then the notes, then each sector's change. The summary ends it.
struct ReportLine {
    enum class Kind : uint8_t { Warning, Note, Change };
    Kind kind;
    std::string text;
    friend bool operator==(const ReportLine&, const ReportLine&) = default;
};
std::vector<ReportLine> ReportLines(const ApplyReport& report);

// The summary, and with withChanges the line of every sector that changes.
ApplyReport BuildApplyReport(const ini::UpdatePlan& plan, const ini::SaveFound& found, bool withChanges);

} // namespace nimbrel
