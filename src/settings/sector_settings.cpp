#include "sector_settings.h"

#include "file_lock.h"
#include "file_state.h"
#include "ini_access.h"
#include "ini_document.h"
#include "replace_file.h"
#include "section_read.h"
#include "user_error.h"
#include "world_update.h"
#include "open_writers.h"
#include "path_parts.h"
#include "server_settings.h"
#include "world_weather.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

using namespace ini;

namespace {

// What the hover shows for a key: its number, 0 for a value that is there
// but does not convert, "NOT SET" for a missing key.
std::string StoredText(const std::optional<std::string_view>& value)
{
    return value ? std::to_string(ValueAsInt(*value).value_or(0)) : std::string(kNotSetText);
}

} // namespace

std::unique_ptr<FileLock> LockSettingsFile(const std::string& path)
{
    try {
        return std::make_unique<FileLock>(path);
    } catch (const ReplaceFileError& e) {
        throw WriteFailure("Unable to write to " + path, path, e);
    }
}

void SaveSectorSettings(const std::string& path, const std::vector<std::string>& entries, bool writeRain,
                        bool writeCold, int rain, int cold, int map)
{
    if (entries.empty() || (!writeRain && !writeCold))
        return; // writes nothing, so waits for no lock
    // The least the file would hold: every section once with the keys
    // written. Past the cap nothing could read it again, so nothing is built.
    const auto valueBytes = [](int v) { return std::to_string(v).size(); };
    const size_t keyBytes = (writeRain ? sizeof "RainChance=\n" - 1 + valueBytes(rain) : 0) +
                            (writeCold ? sizeof "ColdChance=\n" - 1 + valueBytes(cold) : 0);
    std::unordered_set<std::string_view> distinct(entries.begin(), entries.end());
    uint64_t least = 0;
    for (const std::string_view entry : distinct)
        least += sizeof "[Sector ]\n" - 1 + entry.size() + keyBytes;
    if (least > static_cast<uint64_t>(kMaxSettingsBytes))
        throw UserError("Unable to write to " + path, path, TooLargeToWriteReason());
    const auto lock = LockSettingsFile(path); // held from the read to the commit
    SweepLeftovers(path);
    IniAccess settings(path);
    const std::string onMap = map != 0 ? ",0," + std::to_string(map) : std::string();
    for (const std::string& entry : entries) {
        const std::string section = "Sector " + entry + onMap;
        if (writeRain)
            settings.WriteInt(section, "RainChance", rain);
        if (writeCold)
            settings.WriteInt(section, "ColdChance", cold);
    }
    settings.Release();
}

struct SectorInspector::Cache {
    bool valid = false;
    bool read = false;
    std::string reason;
    bool suspect = false;
    std::string path;
    FileIdentity identity;
    IniDocument doc;
};

SectorInspector::SectorInspector() : cache_(std::make_unique<Cache>()) {}
SectorInspector::~SectorInspector() = default;

StoredTexts SectorInspector::StoredValueTexts(const std::string& settingsPath, Sector sector, int map)
{
    Cache& c = *cache_;
    // One stat per call: the parsed copy is used only while the file on disk
    // is provably the one it was parsed from.
    const FileIdentity now = IdentityOf(settingsPath);
    if (!c.valid || c.suspect || c.path != settingsPath || now != c.identity) {
        FileContent content = ReadWholeFile(settingsPath);
        c.doc = content.outcome == ReadOutcome::Read ? IniDocument(content.bytes) : IniDocument();
        c.identity = content.outcome == ReadOutcome::Read ? content.identity : now;
        c.suspect = RecentlyChanged(c.identity);
        c.read = content.outcome == ReadOutcome::Read;
        c.reason = std::move(content.reason);
        c.path = settingsPath;
        c.valid = true;
    }
    static const std::string kNotSet = kNotSetText;
    const std::string section = MapSectorSectionName(map, sector);
    if (!c.doc.HasSection(section))
        return {kNotSet, kNotSet};
    return {StoredText(c.doc.Value(section, "Rainchance")), StoredText(c.doc.Value(section, "Coldchance"))};
}

std::optional<StoredTexts> StoredValueTextsOnce(const std::string& settingsPath, Sector sector, std::string& reason,
                                                int map)
{
    FileContent content = ReadWholeFile(settingsPath);
    if (content.outcome != ReadOutcome::Read) {
        reason = std::move(content.reason);
        return std::nullopt;
    }
    std::unordered_map<std::string, SectionKeys> wanted;
    const SectionKeys& keys = wanted[LowerName(MapSectorSectionName(map, sector))];
    ReadSections(content.bytes, wanted, {"Rainchance", "Coldchance"});
    if (!keys.present)
        return StoredTexts{kNotSetText, kNotSetText};
    return StoredTexts{StoredText(keys.values[0]), StoredText(keys.values[1])};
}

bool SectorInspector::fileRead() const { return cache_->read; }
const std::string& SectorInspector::reason() const { return cache_->reason; }

namespace {

// The world save, read front to back once; a few bytes may be read again.
// A tee, when set, sees every byte once as it is first read.
class FileSource : public UpdateSource {
public:
    FileSource(int fd, uint64_t size, std::string failure) : fd_(fd), size_(size), failure_(std::move(failure)) {}
    uint64_t size() const override { return size_; }

    size_t read(char* into, size_t max) override
    {
        if (fd_ < 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(fd_, into, max);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR)
                throw UserError(failure_, "", std::strerror(errno));
        }
    }

    void readAt(uint64_t offset, char* into, size_t count) override
    {
        while (count > 0) {
            const ssize_t n = pread(fd_, into, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw UserError(failure_, "", n < 0 ? std::strerror(errno) : "the file ended early");
            into += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    uint64_t size_;
    std::string failure_;
};

class ReplaceSink : public UpdateSink {
public:
    explicit ReplaceSink(const std::string& path) : file(path) {}
    void write(std::string_view bytes) override { file.write(bytes); }
    void writeGathered(const std::string_view* pieces, size_t count) override { file.writeGathered(pieces, count); }
    void restart() override { file.restart(); }
    ReplaceFile file;
};

} // namespace

std::string BackupPathOf(const std::string& worldSavePath) { return worldSavePath + ".bak"; }

namespace {

// A save another process is writing is never read or replaced: the server
// would finish its save into a file that is no longer there. Returns the
// check, for what it could not see.
WriterCheck RefuseWriters(const std::string& worldSavePath, const std::string& failure)
{
    WriterCheck writers = FindOpenWriters(worldSavePath);
    if (writers.anyWriter())
        throw UserError(failure, worldSavePath, OpenWriterReason(worldSavePath, writers)).tellReason();
    return writers;
}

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
    const int fd = open(worldSavePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && !options.createWorld)
            throw MissingWorldSave(worldSavePath, options);
        if (err != ENOENT)
            throw UserError(failure, worldSavePath, std::strerror(err));
        return;
    }
    struct stat st {};
    char head[2] = {};
    const bool examined = fstat(fd, &st) == 0;
    const bool utf16 = examined && S_ISREG(st.st_mode) && st.st_size >= 2 && pread(fd, head, 2, 0) == 2 &&
                       IsUtf16Text(std::string_view(head, 2));
    close(fd);
    if (examined && S_ISDIR(st.st_mode))
        throw UserError(failure, worldSavePath, std::strerror(EISDIR));
    if (examined && !S_ISREG(st.st_mode))
        throw UserError(failure, worldSavePath, kNotRegularReason);
    if (utf16)
        throw UserError(failure, worldSavePath, "the file is UTF-16 text");
}

} // namespace

std::string BackupTimeText(const std::string& worldSavePath)
{
    struct stat st {};
    if (lstat(BackupPathOf(worldSavePath).c_str(), &st) != 0)
        return {};
    struct tm local {};
    char text[32];
    if (!localtime_r(&st.st_mtime, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return {};
    return text;
}

namespace {

// What the server's settings say about an apply: which sectors of which
// maps it copies, and what the operator should know before the server
// starts.
struct ServerView {
    std::vector<MapBounds> maps{MapBounds{}}; // map 0 on the update grid
    std::map<int, std::string> what;          // "the 6144 × 4096 map", by map number
    std::map<int, std::pair<int32_t, int32_t>> declared; // width and height, by map number
    std::vector<std::string> notes, warnings;
    std::vector<std::string> unread; // among the warnings: server settings files that cannot be read
};

std::string UninspectedWarning(const std::string& worldSavePath, const WriterCheck& check)
{
    const std::string what = check.processesHidden
                                 ? std::string("the processes of other accounts are hidden")
                                 : std::to_string(check.uninspected) +
                                       (check.uninspected == 1 ? " process" : " processes") +
                                       " of other accounts cannot be inspected";
    return "could not check whether another program is writing " + BaseOf(worldSavePath) + ": " + what +
           " (run as root or as the game server's account)";
}

ServerView ViewOfServer(const std::string& worldSavePath, const std::string& named)
{
    ServerView view;
    view.what[0] = "the update grid (X 0 to " + std::to_string(kCellColumns * kSectorSize) + ", Y 0 to " +
                   std::to_string(kCellRows * kSectorSize) + ")";
    const ServerSettingsSearch search = ServerSettingsFor(worldSavePath, named);
    if (const std::string note = search.note(); !note.empty())
        view.notes.push_back(note);
    view.unread = search.warnings();
    view.warnings = view.unread;
    if (!search.settings)
        return view;
    const ServerSettings& server = *search.settings;
    if (!server.refusal.empty())
        throw UserError(server.refusal);
    if (const std::string warning = server.weatherOffWarning(); !warning.empty())
        view.warnings.push_back(warning);
    for (const MapDeclaration& map : server.maps) {
        if (map.sectorSize != kSectorSize)
            throw UserError("The server settings file " + server.path + " declares map " + std::to_string(map.number) +
                            " with sectors of " + std::to_string(map.sectorSize) +
                            " units; Nimbrel works with sectors of " + std::to_string(kSectorSize));
        const std::string size = std::to_string(map.width) + " \u00d7 " + std::to_string(map.height) + " map";
        view.declared[map.number] = {map.width, map.height};
        if (map.number == 0) {
            view.maps[0] = {0, map.columns(), map.rows(), map.width, map.height};
            view.what[0] = "the " + size;
        } else {
            view.maps.push_back({map.number, map.columns(), map.rows(), map.width, map.height});
            view.what[map.number] = "the " + size + " " + std::to_string(map.number);
        }
    }
    return view;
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
                struct stat dirState {};
                if (stat(DirOf(worldSavePath).c_str(), &dirState) != 0)
                    throw UserError(failure, worldSavePath, std::strerror(errno));
                if (!options.confirmCreate()) {
                    report.cancelled = true;
                    return report;
                }
            }
        } else {
            const struct stat& st = world.version();
            if (S_ISDIR(st.st_mode))
                throw UserError(failure, worldSavePath, std::strerror(EISDIR));
            if (!S_ISREG(st.st_mode))
                throw UserError(failure, worldSavePath, kNotRegularReason);
            char head[2] = {};
            if (st.st_size >= 2 && pread(world.fd(), head, 2, 0) == 2 && IsUtf16Text(std::string_view(head, 2)))
                throw UserError(failure, worldSavePath, "the file is UTF-16 text");
            // A save the server is still writing is not one to read, let
            // alone replace: the server would finish it into a lost file.
            const WriterCheck writers = RefuseWriters(worldSavePath, failure);
            if (!writers.complete())
                report.warnings.push_back(UninspectedWarning(worldSavePath, writers));
            posix_fadvise(world.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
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

std::string FixReport::countText() const
{
    std::map<int, int> perMap;
    for (const NumberedSection& s : sections)
        ++perMap[s.map];
    std::string text;
    size_t i = 0;
    for (const auto& [map, n] : perMap) {
        text += i == 0 ? "" : i + 1 == perMap.size() ? " and " : ", ";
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
    report.warnings = server.unread;
    const std::string failure = "Unable to write to " + worldSavePath;
    try {
        // Held until the new file is in place, as for apply.
        const FileLock world(worldSavePath);
        if (world.fd() < 0)
            throw UserError(failure, worldSavePath, std::strerror(world.openError()));
        if (!options.dryRun)
            SweepLeftovers(worldSavePath);
        const struct stat& st = world.version();
        if (S_ISDIR(st.st_mode))
            throw UserError(failure, worldSavePath, std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode))
            throw UserError(failure, worldSavePath, kNotRegularReason);
        char head[2] = {};
        if (st.st_size >= 2 && pread(world.fd(), head, 2, 0) == 2 && IsUtf16Text(std::string_view(head, 2)))
            throw UserError(failure, worldSavePath, "the file is UTF-16 text");
        const WriterCheck writers = RefuseWriters(worldSavePath, failure);
        if (!writers.complete())
            report.warnings.push_back(UninspectedWarning(worldSavePath, writers));
        posix_fadvise(world.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        FileSource source(world.fd(), static_cast<uint64_t>(st.st_size), failure);
        SectorNamesScan scan = ScanSectorNames(source, server.maps);
        // Renaming part of a map would leave the server's reading of it as
        // wrong as before, the other way round.
        if (!scan.mixed.empty()) {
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
        if (report.sections.empty() || options.dryRun)
            return report;
        ReplaceSink sink(worldSavePath);
        // The server (or anyone) may write the file meanwhile: replacing it
        // then would throw that away.
        sink.file.expect(world.version());
        if (options.backup)
            sink.file.keepBackup(false);
        sink.file.beforeReplace([&] { RefuseWriters(worldSavePath, failure); });
        RenameNumberedSections(source, report.sections, sink);
        sink.file.commit();
        report.backupPath = sink.file.backupPath();
        report.backupProblem = sink.file.backupProblem();
        report.backupCopied = sink.file.backupCopied();
    } catch (const ReplaceFileError& e) {
        throw WriteFailure(failure, worldSavePath, e);
    }
    return report;
}

std::optional<MapBounds> FindDeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map,
                                         std::vector<std::string>* unread)
{
    const ServerView server = ViewOfServer(worldSavePath, serverSettings);
    if (unread)
        *unread = server.unread;
    for (const MapBounds& m : server.maps)
        if (m.number == map)
            return m;
    return std::nullopt;
}

MapBounds DeclaredMap(const std::string& worldSavePath, const std::string& serverSettings, int map)
{
    if (const auto m = FindDeclaredMap(worldSavePath, serverSettings, map))
        return *m;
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
        MapInUse use{m.number, 0, 0, 0};
        if (const auto d = server.declared.find(m.number); d != server.declared.end())
            std::tie(use.width, use.height) = d->second;
        maps.push_back(use);
    }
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
        told->insert(told->end(), server.warnings.begin(), server.warnings.end());
    }
    const FileContent settings = ReadWholeFile(settingsPath);
    std::vector<MapInUse> maps = MapsOf(server);
    // Before the first "Set !" the maps are worth knowing all the same.
    if (settings.outcome == ReadOutcome::Missing && noSettingsFile) {
        *noSettingsFile = true;
        return maps;
    }
    if (settings.outcome != ReadOutcome::Read)
        throw UserError("Cannot read the settings file " + settingsPath, settingsPath, settings.reason);
    const UpdatePlan plan = PlanFromSettingsText(settings.bytes, server.maps, nullptr);
    for (MapInUse& use : maps)
        for (const PlannedSector& p : plan.sectors())
            use.sectorsSet += p.map == use.number;
    return maps;
}

namespace {

bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A backup that cannot take the world save's place as it is (the save's
// owner or mode cannot be given to it, or it has other names) has its bytes
// put back instead, as apply writes them: in place where the owner cannot be
// kept, the space reserved first and termination signals held. The replaced
// content becomes the new backup by apply's rules (a copy where no link can
// be kept), so this restore can be undone by another.
void RestoreContent(const std::string& worldSavePath, const FileLock& lock, int bakFd, const struct stat& bak,
                    const std::string& failure)
{
    const std::string backupName = lock.place().name() + ".bak";
    ReplaceFile file(worldSavePath, Links::NotLast);
    file.expect(lock.version());
    file.keepBackup(false);
    file.beforeReplace([&] {
        RefuseWriters(worldSavePath, failure);
        // The old save takes the backup's name: that must still be the
        // backup read, not a file put there meanwhile.
        struct stat now {};
        if (fstatat(lock.place().dir(), backupName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameVersion(now, bak))
            throw ReplacedMeanwhile(backupName);
    });
    std::string buffer(size_t(1) << 20, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = pread(bakFd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ReplaceFileError(std::strerror(errno), errno);
        if (n == 0)
            break;
        file.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        at += n;
    }
    file.commit();
}

} // namespace

void SettleBackup(const std::string& worldSavePath)
{
    try {
        const FileLock lock(worldSavePath, Links::NotLast);
        if (lock.openError() != ELOOP) // restore refuses a link, and says so
            SweepLeftovers(worldSavePath, Links::NotLast);
    } catch (const ReplaceFileError& e) {
        throw WriteFailure("Unable to write to " + worldSavePath, worldSavePath, e);
    }
}

bool RestoreBackup(const std::string& worldSavePath)
{
    const std::string backup = BackupPathOf(worldSavePath);
    const std::string failure = "Unable to write to " + worldSavePath;
    auto refuse = [&](const std::string& reason) { return UserError(failure, worldSavePath, reason).tellReason(); };
    int bakFd = -1;
    bool backupLeft = false;
    try {
        // Neither name is followed: a link under either would let whoever
        // made it choose which file the swap writes (any file, for root).
        const FileLock lock(worldSavePath, Links::NotLast);
        if (lock.openError() == ELOOP)
            throw refuse(worldSavePath + " is a symbolic link: restore takes only the world save's own path");
        SweepLeftovers(worldSavePath, Links::NotLast);
        if (lock.fd() < 0 && lock.openError() != ENOENT)
            throw UserError(failure, worldSavePath, std::strerror(lock.openError()));
        if (lock.fd() >= 0 && !S_ISREG(lock.version().st_mode))
            throw UserError(failure, worldSavePath, kNotRegularReason);
        if (lock.fd() >= 0)
            RefuseWriters(worldSavePath, failure);
        const WritePlace& place = lock.place();
        const std::string backupName = place.name() + ".bak";
        bakFd = openat(place.dir(), backupName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat bak {};
        if (bakFd < 0 && errno == ELOOP)
            throw UserError("No backup to restore", backup, kNotRegularReason);
        if (bakFd < 0 || fstat(bakFd, &bak) != 0)
            throw UserError("No backup to restore", backup, std::strerror(errno));
        if (!S_ISREG(bak.st_mode))
            throw UserError("No backup to restore", backup, kNotRegularReason);
        // Each name is replaced as a save is: write protection holds, and
        // the world save keeps its owner, group and mode.
        CheckMayReplace(bakFd, bak);
        // Only the backup of the save's owner or of the caller is taken: one
        // another account put under the name (in a sticky folder, say) would
        // become the server's save, or the caller's.
        const std::string foreign = BaseOf(backup) + " belongs to another account (uid " + std::to_string(bak.st_uid) + ")";
        if (lock.fd() >= 0) {
            const struct stat& world = lock.version();
            CheckMayReplace(lock.fd(), world);
            if (bak.st_uid != world.st_uid && bak.st_uid != geteuid())
                throw refuse(foreign + ", neither the world save's owner nor you: it is not restored");
            if (bak.st_uid != world.st_uid || bak.st_gid != world.st_gid ||
                (bak.st_mode & 07777) != (world.st_mode & 07777)) {
                // A backup with other names is another file too: never changed.
                if (bak.st_nlink != 1 || !CanKeepOwner(world)) {
                    RestoreContent(worldSavePath, lock, bakFd, bak, failure);
                    close(bakFd);
                    return true;
                }
                // Synced before the swap, or a crash could leave the swap
                // on disk and the restored save with the backup's owner.
                TakeOwnerAndMode(bakFd, world);
            }
            RefuseWriters(worldSavePath, failure); // again, right before the swap
        } else if (bak.st_uid != geteuid()) {
            throw refuse(foreign + " and there is no world save beside it: it is not restored");
        }
        // One step: both names stay valid throughout.
        ExchangeFiles(place, place.name(), lock.fd(), backupName, bakFd);
        struct stat kept {};
        backupLeft = fstatat(place.dir(), backupName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0;
    } catch (const ReplaceFileError& e) {
        if (bakFd >= 0)
            close(bakFd);
        throw WriteFailure(failure, worldSavePath, e);
    } catch (...) {
        if (bakFd >= 0)
            close(bakFd);
        throw;
    }
    close(bakFd);
    return backupLeft;
}

} // namespace nimbrel
