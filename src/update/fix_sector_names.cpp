/*
 * Renames the sector sections a world save names by number, or with dryRun only reports which it
 * would rename. The world save stays locked throughout: the save is checked, its names scanned
 * against the server's maps, and a map named both ways or a header too long to hold stops
 * everything before any write. The rename then streams from the locked file into a replacement
 * that is committed only if the file has not changed since the lock was taken.
 * FixReport::countText words the counts per map for the operator.
 */
#include "sector_names.h"

#include "file_lock.h"
#include "platform.h"
#include "update_internal.h"
#include "user_error.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace nimbrel {

using namespace ini;
using namespace update_detail;

std::string FixReport::countText() const
{
    // A std::map, so maps come out in ascending number order.
    std::map<int, int> perMap;
    for (const NumberedSection& s : sections)
        ++perMap[s.map];
    std::string text;
    size_t i = 0;
    for (const auto& [map, n] : perMap) {
        // Separators: none before the first, " and " before the last, ", " between; sections with
        // 3 on map 0, 1 on map 2 and 4 on map 5 give "3 sector headers of map 0, 1 of map 2 and 4
        // of map 5".
        text += i == 0 ? "" : i + 1 == perMap.size() ? " and " : ", ";
        // Only the first count carries the noun, singular or plural by that count alone; no
        // sections give an empty text.
        text += std::to_string(n) + (i == 0 ? (n == 1 ? " sector header" : " sector headers") : "") + " of map " +
                std::to_string(map);
        ++i;
    }
    return text;
}

FixReport FixSectorNames(const std::string& worldSavePath, const FixOptions& options)
{
    const ServerView server = ViewOfServer(worldSavePath, options.serverSettings);
    FixReport report;
    // Warnings start with the server settings files that could not be read; CheckSaveToUpdate is
    // given the same list.
    report.warnings = server.unread;
    const std::string failure = "Unable to write to " + worldSavePath;
    try {
        // Held until the new file is in place, as for apply.
        const FileLock world(worldSavePath);
        // A negative descriptor means the lock could not open the file; openError holds the errno
        // for the message.
        if (world.fd() < 0)
            throw UserError(failure, worldSavePath, std::strerror(world.openError()));
        // Leftovers are swept only on a real run, so a dry run leaves the folder as it was.
        if (!options.dryRun)
            SweepLeftovers(worldSavePath);
        const FileStat& st = world.version();
        CheckSaveToUpdate(world.fd(), st, worldSavePath, failure, report.warnings);
        // The scan reads through the locked descriptor, with the size taken from the stat the lock
        // holds.
        FileSource source(world.fd(), static_cast<uint64_t>(st.st_size), failure);
        SectorNamesScan scan = ScanSectorNames(source, server.maps);
        // Renaming part of a map would leave the server's reading of it as
        // wrong as before, the other way round.
        if (!scan.mixed.empty()) {
            // Only the first mixed map is named, with one header of each kind and its line.
            const SectorNamesScan::Mixed& m = scan.mixed.front();
            throw UserError(worldSavePath + " names the sectors of map " + std::to_string(m.map) +
                            " both by number and by position (" + m.number.name + " on line " +
                            std::to_string(m.number.line) + ", " + m.position.name + " on line " +
                            std::to_string(m.position.line) +
                            "): fix-sector-names rewrites only a map named wholly by number, and changed nothing");
        }
        if (!scan.tooLong.empty())
            throw UserError(worldSavePath + ": the sector section on line " +
                            std::to_string(scan.tooLong.front().line) + " is longer than " + std::to_string(kWorldLineKept) +
                            " bytes: fix-sector-names rewrites only headers it can hold, and changed nothing");
        report.sections = std::move(scan.sections);
        // With nothing to rename, or on a dry run, the report lists the sections and the backup
        // fields keep their defaults.
        if (report.sections.empty() || options.dryRun)
            return report;
        ReplaceSink sink(worldSavePath);
        // The server (or anyone) may write the file meanwhile: replacing it
        // then would throw that away.
        sink.file.expect(world.version());
        if (options.backup)
            sink.file.keepBackup(false);
        // RefuseWriters runs just before the new file takes the old one's place.
        sink.file.beforeReplace([&] { RefuseWriters(worldSavePath, failure); });
        RenameNumberedSections(source, report.sections, sink);
        sink.file.commit();
        // The backup's path, problem and whether it was copied are read only after the commit.
        report.backupPath = sink.file.backupPath();
        report.backupProblem = sink.file.backupProblem();
        report.backupCopied = sink.file.backupCopied();
    } catch (const ReplaceFileError& e) {
        // Only ReplaceFileError is turned into a WriteFailure with the same text; the UserErrors
        // of the checks above pass through as thrown.
        throw WriteFailure(failure, worldSavePath, e);
    }
    return report;
}

} // namespace nimbrel
