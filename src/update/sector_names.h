#pragma once
// World saves whose sector sections are named by number: a faulty server
// build writes "[SECTOR 20,11,0,0]" for the sector at 1280,704 (its column
// and row), then reads the name as a position at its next start, putting
// every such section near sector 0,0. Found map by map, and renamed by
// position (X and Y times 64) with every other byte kept.
#include "world_update.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::ini {

// A section of a map named by number, and where its X and Y are written.
struct NumberedSection {
    uint64_t line = 0; // from 1
    int map = 0;
    Sector number;    // column, row
    std::string name; // as written, cut short where long
    uint64_t xBegin = 0, xEnd = 0, yBegin = 0, yEnd = 0;
};

// A section line, by its line and name, for what the operator is told.
struct SectionSeen {
    uint64_t line = 0;
    std::string name;
};

// What a save's sector sections are, map by map, up to the first [EOF].
struct SectorNamesScan {
    // Of the maps wholly in sector numbers, every sector section, in file order.
    std::vector<NumberedSection> sections;
    std::vector<int> numberMaps;
    // Maps holding sections that read as numbers and others beyond the
    // map's column and row counts: one of each.
    struct Mixed {
        int map = 0;
        SectionSeen number, position;
    };
    std::vector<Mixed> mixed;
    // A section of a map in numbers on a line longer than the scan keeps
    // whole: where its X and Y lie is not known.
    std::vector<SectionSeen> tooLong;
};

// One pass over the save (read as UpdateSource::read gives it).
SectorNamesScan ScanSectorNames(UpdateSource& source, const std::vector<MapBounds>& maps);

// The save with those sections renamed by position ("[SECTOR 1280,704,0,0]"),
// every other byte as it was, into sink; the bytes are read again with
// UpdateSource::readAt.
void RenameNumberedSections(UpdateSource& source, const std::vector<NumberedSection>& sections, UpdateSink& sink);

// "[SECTOR 20,11,0,0] -> [SECTOR 1280,704,0,0]" for one section (cut short
// names as written).
std::string RenamedName(const NumberedSection& section);

} // namespace nimbrel::ini

namespace nimbrel {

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

} // namespace nimbrel
