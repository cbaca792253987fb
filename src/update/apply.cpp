#include "apply.h"

#include "update_internal.h"
#include "file_lock.h"
#include "file_state.h"
#include "path_parts.h"
#include "platform.h"
#include "user_error.h"
#include "world_weather.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace nimbrel {

using namespace ini;
using namespace update_detail;

namespace {

// The refusal of a world save that is not there, where none may be made.
UserError MissingWorldSave(const std::string& worldSavePath, const ApplyOptions& options)
{
    return UserError(worldSavePath + " does not exist" +
                         (options.createAdvice.empty() ? std::string() : " (" + options.createAdvice + ")"),
                     worldSavePath);
}

// What an apply with nothing to copy still checks, so that a script learns
// of a mistyped or wrong world save before it matters: the same refusals as
// an apply that writes.
void CheckWorldSave(const std::string& worldSavePath, const std::string& failure, const ApplyOptions& options)
{
    const int fd = platform::OpenForReading(worldSavePath);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && !options.createWorld)
            throw MissingWorldSave(worldSavePath, options);
        if (err != ENOENT)
            throw UserError(failure, worldSavePath, std::strerror(err));
        return;
    }
    FileStat st {};
    char head[2] = {};
    const bool examined = platform::StatFd(fd, st);
    const bool utf16 = examined && S_ISREG(st.st_mode) && st.st_size >= 2 && platform::ReadAt(fd, head, 2, 0) == 2 &&
                       IsUtf16Text(std::string_view(head, 2));
    platform::CloseFile(fd);
    if (examined && S_ISDIR(st.st_mode))
        throw UserError(failure, worldSavePath, std::strerror(EISDIR));
    if (examined && !S_ISREG(st.st_mode))
        throw UserError(failure, worldSavePath, kNotRegularReason);
    if (utf16)
        throw UserError(failure, worldSavePath, "the file is UTF-16 text");
}

// One line for each map with sectors that apply leaves out: counts, not a
// list (the preview lists them), so a summary shows them all.
std::vector<std::string> LeftOutWarnings(const std::vector<LeftOut>& outside, const ServerView& server, bool dryRun)
{
    std::map<int, int> byMap;
    for (const LeftOut& l : outside)
        if (l.why != LeftOut::Why::NoChance) // a value, not a place: its note says why
            ++byMap[l.map];
    std::vector<std::string> warnings;
    for (const auto& [map, n] : byMap) {
        const std::string sectors = std::to_string(n) + (n == 1 ? " sector" : " sectors") + " of map " +
                                    std::to_string(map);
        const std::string copied = dryRun ? " would not be copied" : (n == 1 ? " was not copied" : " were not copied");
        const std::string lie = n == 1 ? " lies outside " : " lie outside ";
        const auto size = server.declared.find(map);
        if (size != server.declared.end())
            warnings.push_back(sectors + lie + "its " + std::to_string(size->second.first) + " \u00d7 " +
                               std::to_string(size->second.second) + " and" + copied);
        else if (map == 0) // the update grid
            warnings.push_back(sectors + lie + server.what.at(0) + " and" + copied);
        else
            warnings.push_back(sectors + copied + ": the server does not declare map " + std::to_string(map));
    }
    return warnings;
}

} // namespace

ApplyReport ApplyToWorldSave(const std::string& settingsPath, const std::string& worldSavePath,
                             const std::function<void(int)>& progress, const ApplyOptions& options)
{
    progress(0);
    const ServerView server = ViewOfServer(worldSavePath, options.serverSettings);
    ApplyReport report;
    UpdatePlan plan;
    std::vector<LeftOut> outside;
    std::string unreadSettings; // why the settings file was not read
    {
        // For the window, settings that cannot be read hold no sections.
        const FileContent settings = ReadWholeFile(settingsPath);
        if (settings.outcome == ReadOutcome::Read)
            plan = PlanFromSettingsText(settings.bytes, server.maps, &outside);
        else if (options.settingsMustBeRead)
            throw UserError("Cannot read the settings file " + settingsPath, settingsPath, settings.reason);
        else
            unreadSettings = settings.outcome == ReadOutcome::Missing ? " does not exist"
                                                                       : " cannot be read (" + settings.reason + ")";
    }
    report.notes = server.notes;
    report.warnings = server.warnings;
    for (const LeftOut& l : outside) {
        const std::string name = MapSectorSectionName(l.map, l.sector);
        switch (l.why) {
        case LeftOut::Why::OffMap:
            report.notes.push_back(name + ": outside " + server.what.at(l.map) + ", not copied");
            break;
        case LeftOut::Why::MapNotDeclared:
            report.notes.push_back(name + ": map " + std::to_string(l.map) +
                                   " is not declared by the server, not copied");
            break;
        case LeftOut::Why::NoChance:
            report.notes.push_back(name + ": " + l.key + " " + std::to_string(l.value) +
                                   " is not a chance from 0 to 100 (the server would " +
                                   (l.value < 0 ? "reset both chances of the sector" : "read 100") +
                                   "), not copied");
            break;
        }
    }
    for (std::string& warning : LeftOutWarnings(outside, server, options.dryRun))
        report.warnings.push_back(std::move(warning));
    if (plan.empty()) {
        CheckWorldSave(worldSavePath, "Unable to write to " + worldSavePath, options);
        if (!options.dryRun)
            report.nothingWritten = "Nothing to write: " + settingsPath +
                                    (unreadSettings.empty() ? " sets no sector that apply copies" : unreadSettings);
        for (int i = 0; i <= 96; ++i)
            progress(i);
        progress(97);
        return report;
    }

    const std::string failure = "Unable to write to " + worldSavePath;
    try {
        // Held until the new file is in place: a second apply or "Set !"
        // on the same file waits, so neither undoes the other.
        const FileLock world(worldSavePath);
        if (!options.dryRun)
            SweepLeftovers(worldSavePath);
        if (world.fd() < 0) {
            // A world save that is there but cannot be read is never
            // replaced by the few sections this update would write.
            if (world.openError() == ENOENT && !options.createWorld)
                throw MissingWorldSave(worldSavePath, options);
            if (world.openError() != ENOENT)
                throw UserError(failure, worldSavePath, std::strerror(world.openError()));
            if (options.confirmCreate && !options.dryRun) {
                // Asked only where the answer matters: no folder, no new file.
                FileStat dirState {};
                if (!platform::StatPath(DirOf(worldSavePath), dirState))
                    throw UserError(failure, worldSavePath, std::strerror(errno));
                if (!options.confirmCreate()) {
                    report.cancelled = true;
                    return report;
                }
            }
        } else {
            CheckSaveToUpdate(world.fd(), world.version(), worldSavePath, failure, report.warnings);
        }

        FileSource source(world.fd(), world.fd() >= 0 ? static_cast<uint64_t>(world.version().st_size) : 0,
                          failure);
        std::optional<ReplaceSink> sink;
        std::function<UpdateSink&()> openSink;
        if (!options.dryRun) {
            openSink = [&]() -> UpdateSink& {
                sink.emplace(worldSavePath);
                // The game server (or anyone) may write the file while it is
                // read and synced: replacing it then would throw that away.
                if (world.fd() >= 0)
                    sink->file.expect(world.version());
                else
                    sink->file.expectMissing();
                if (options.backup)
                    sink->file.keepBackup(options.allowNoBackup);
                sink->file.beforeReplace([&] { RefuseWriters(worldSavePath, failure); });
                return *sink;
            };
        }
        SaveFound found;
        const bool changed = StreamUpdate(plan, source, openSink, progress, kDefaultChunk, &found);
        if (changed && sink) {
            sink->file.commit();
            report.written = true;
        } else if (!options.dryRun) {
            report.nothingWritten = "Nothing to write: " + worldSavePath + " already holds every value";
        }
        // A real apply reports only its summary: the lines are the preview's.
        ApplyReport built = BuildApplyReport(plan, found, options.dryRun);
        report.summary = built.summary;
        report.changes = std::move(built.changes);
        if (sink) {
            report.backupPath = sink->file.backupPath();
            report.backupProblem = sink->file.backupProblem();
            report.backupCopied = sink->file.backupCopied();
        }
        if (!found.numberMaps.empty())
            report.warnings.push_back(SectorNumbersWarning(BaseOf(worldSavePath)));
        report.notes.insert(report.notes.end(), found.notes.begin(), found.notes.end());
        if (found.linesAfterEof > 0)
            report.notes.push_back(found.linesAfterEof == 1
                                       ? "1 line after [EOF] is not read by the server and stays as it is"
                                       : std::to_string(found.linesAfterEof) +
                                             " lines after [EOF] are not read by the server and stay as they are");
        if (!found.eof && world.fd() >= 0)
            report.warnings.push_back(BaseOf(worldSavePath) +
                                      " does not end with [EOF]: the game server treats a save without a final "
                                      "[EOF] as corrupt");
    } catch (const ReplaceFileError& e) {
        throw WriteFailure(failure, worldSavePath, e);
    }
    progress(97);
    return report;
}

} // namespace nimbrel
