/*
 * Loads sector weather into a running game server through load files and its admin console.
 * PlanLiveApply finds the server's settings, checks weather is on and the maps' sector size, plans
 * the sectors from Nimbrel's settings, splits them into load file texts and picks unused names.
 * WriteLiveFiles writes those texts under fresh names while the folder is locked for naming,
 * removing any it wrote if one fails; LoadThroughConsole has the console load each file, then
 * reads a sample back. ServerStartTime, from the server's pid files, decides which earlier load
 * files SweepFolder may remove, after a write and in RemoveLoadFilesAfterApply.
 */
#include "live_apply.h"

#include "file_state.h"
#include "folder.h"
#include "path_parts.h"
#include "replace_file.h"
#include "server_settings.h"
#include "user_error.h"
#include "world_update.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

namespace nimbrel {

using namespace ini;

namespace {

// Every load file text ends with this line, and its size counts toward maxBytes when texts are
// split.
constexpr std::string_view kEof = "[EOF]\r\n";
// Every load file name starts with this; IsLoadFileName checks it.
constexpr std::string_view kPrefix = "weather-";
// Time stamps of files and processes are taken from clocks of different
// precision (the kernel's boot time is in whole seconds): what lies this
// close to the server's start is taken as after it.
constexpr std::time_t kClockMargin = 2;
// Whether a running server is known to leave a pid file beside its
// settings, so that none found means none runs. Not on Windows, where
// nothing tells that it does: there, load files go only once a server's
// start is known.
#ifdef _WIN32
constexpr bool kServersLeavePidFiles = false;
#else
constexpr bool kServersLeavePidFiles = true;
#endif
// Where the server declares no map 0, it runs the classic map.
constexpr int32_t kClassicWidth = 6144, kClassicHeight = 4096;

std::string WithThousands(std::size_t n)
{
    // 1234567 gives "1,234,567": a comma goes before each digit whose count of digits still to
    // come is a multiple of three.
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string Counted(std::size_t n, const char* one, const char* many)
{
    // Counted(1, "file", "files") gives "1 file"; Counted(1200, ...) gives "1,200 files".
    return WithThousands(n) + " " + (n == 1 ? one : many);
}

bool AllDigits(std::string_view text, std::size_t count)
{
    // True only for exactly count characters, all digits: "2026121" fails for count 8 on its size
    // alone.
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Digits at the front of text, taken off it; false when there are none.
bool TakeDigits(std::string_view& text)
{
    std::size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    // With no digits at the front nothing is removed and the result is false.
    text.remove_prefix(n);
    return n > 0;
}

// "weather-20261216-091200" and the names of files of one apply: the stem
// made new by "-2", "-3" ..., and "-1of2", "-2of2" for the parts of a split.
std::vector<std::string> NamesOf(const std::string& stamp, int attempt, std::size_t parts)
{
    // Attempt 1 has no suffix; attempt 3 of a two-part split gives "weather-<stamp>-3-1of2.scp"
    // and "weather-<stamp>-3-2of2.scp".
    const std::string stem = std::string(kPrefix) + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "");
    if (parts == 1)
        return {stem + ".scp"};
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= parts; ++i)
        names.push_back(stem + "-" + std::to_string(i) + "of" + std::to_string(parts) + ".scp");
    return names;
}

std::string StampOf(std::time_t when)
{
    struct tm local {};
    // The text starts as an all-zero stamp, so a failed LocalTime still yields a name of the shape
    // IsLoadFileName accepts.
    char text[32] = "00000000-000000";
    if (platform::LocalTime(when, local))
        strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The first set of names none of which the folder holds (a folder not
// reached holds none yet).
std::vector<std::string> FreeNames(const Folder& folder, std::time_t when, std::size_t parts)
{
    const std::string stamp = StampOf(when);
    // A name counts as free only when stat fails with ENOENT; if any one name of an attempt is
    // taken the whole set moves to the next attempt, so all parts of a split share one stem.
    for (int attempt = 1;; ++attempt) {
        std::vector<std::string> names = NamesOf(stamp, attempt, parts);
        const bool free = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            FileStat st{};
            return !folder.stat(name, st) && errno == ENOENT;
        });
        if (free)
            return names;
    }
}

// The load files of the folder to remove: regular files under Nimbrel's
// names, changed before `before` (all of them without it). Counted only,
// or removed.
int SweepFolder(const Folder& folder, std::optional<std::time_t> before, bool remove, std::string* problem)
{
    std::vector<std::string> names;
    // A folder that cannot be listed counts nothing and reports errno's text as the problem.
    if (!folder.list(names)) {
        if (problem)
            *problem = std::strerror(errno);
        return 0;
    }
    int count = 0;
    for (const std::string& name : names) {
        if (!IsLoadFileName(name))
            continue;
        FileStat st{};
        if (!folder.stat(name, st) || !S_ISREG(st.st_mode))
            continue;
        // Files changed within kClockMargin before the start, or later, stay: with before 1000, an
        // mtime of 998 stays and 997 goes.
        if (before && st.st_mtim.tv_sec >= *before - kClockMargin)
            continue;
        // A failed removal is not counted, and only the first failure's name and reason go into
        // problem.
        if (remove && !folder.remove(name)) {
            if (problem && problem->empty())
                *problem = name + ": " + std::strerror(errno);
            continue;
        }
        ++count;
    }
    // The folder is synced only when something was removed.
    if (remove && count > 0)
        folder.sync();
    return count;
}

bool EndsWithPid(const std::string& name)
{
    // The name must be longer than four characters, so ".pid" alone is not taken; the end is
    // compared in lower case, so ".PID" matches.
    if (name.size() <= 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".pid";
}

// The process number a pid file holds: digits, blanks around them.
std::optional<long> PidOf(const Folder& folder, const std::string& name, FileStat& st)
{
    std::string text;
    // At most 31 bytes are read; st gets the file's stat, which ServerStartTime compares with the
    // process start.
    if (!folder.readSmall(name, 31, text, st) || text.empty())
        return std::nullopt;
    std::string_view body(text);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front())))
        body.remove_prefix(1);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back())))
        body.remove_suffix(1);
    long pid = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), pid);
    // The number must take up the whole trimmed text and be positive: " 1234\n" gives 1234, while
    // "12a", "0" and "-5" give nothing.
    if (ec != std::errc() || end != body.data() + body.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The load files the texts become under the names chosen, in order: where
// each is, how the console names it, and which sectors it holds.
std::vector<LoadFile> LoadFilesNamed(const std::string& loadFolder, const std::vector<std::string>& names,
                                     const std::vector<std::size_t>& counts, const std::vector<std::string>& texts)
{
    std::vector<LoadFile> files;
    // first is the index in the plan of each file's first sector: counts {300, 120} start the
    // files at 0 and 300.
    std::size_t first = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The full path is where the file goes on disk; kLoadFolder plus the name is how the
        // console is told to load it.
        files.push_back({names[i], JoinPath(loadFolder, names[i]), std::string(kLoadFolder) + "/" + names[i], first,
                         counts[i], texts[i].size()});
        first += counts[i];
    }
    return files;
}

std::string SectionOf(const LiveSector& s)
{
    return "Sector " + std::to_string(s.sector.x) + "," + std::to_string(s.sector.y) + " of map " +
           std::to_string(s.map);
}

} // namespace

bool IsLoadFileName(const std::string& name)
{
    std::string_view rest = name;
    if (!rest.starts_with(kPrefix) || !rest.ends_with(".scp"))
        return false;
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 4);
    // The stem's shape: the prefix, 8 digits, '-', 6 digits, the ".scp" already checked and cut
    // off.
    if (rest.size() < 15 || !AllDigits(rest.substr(0, 8), 8) || rest[8] != '-' || !AllDigits(rest.substr(9, 6), 6))
        return false;
    rest.remove_prefix(15);
    // "-2" (a new name), then "-1of2" (a part); either may be missing.
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
        if (!TakeDigits(rest))
            return false;
        if (rest.starts_with("of")) {
            rest.remove_prefix(2);
            return TakeDigits(rest) && rest.empty();
        }
    }
    // After an attempt, a second group must be a part: "-3-1of2" passes, while "-3-4" fails for
    // want of "of".
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
        if (!TakeDigits(rest) || !rest.starts_with("of"))
            return false;
        rest.remove_prefix(2);
        return TakeDigits(rest) && rest.empty();
    }
    // "-2" alone, or no suffix at all, leaves nothing and passes.
    return rest.empty();
}

LivePlan PlanLiveApply(const std::string& settingsPath, const std::string& worldSavePath, const LiveOptions& options)
{
    const ServerSettingsSearch search = ServerSettingsFor(worldSavePath, options.serverSettings);
    const std::string advice = options.serverSettingsAdvice.empty() ? "" : " (" + options.serverSettingsAdvice + ")";
    // Why none was chosen: several candidates first, else the first that could not be read, else
    // none found; the caller's advice follows in parentheses.
    if (!search.settings) {
        std::string why;
        if (search.candidates.size() > 1) {
            for (const std::string& c : search.candidates)
                why += (why.empty() ? "" : ", ") + c;
            why = "several were found (" + why + ")";
        } else if (!search.unread.empty()) {
            why = search.unread.front().path + " cannot be read (" + search.unread.front().reason + ")";
        } else {
            why = "none was found beside " + worldSavePath + " or one folder up";
        }
        throw UserError("A live apply needs the game server's settings file, for the server's folder and maps: " +
                        why + advice);
    }
    const ServerSettings& server = *search.settings;
    // A refusal the server settings carry is thrown as it stands.
    if (!server.refusal.empty())
        throw UserError(server.refusal);
    if (!server.weatherOn()) {
        // The message cites the NoWeather value, or that the key is missing.
        const std::string why =
            server.noWeather ? "NoWeather=" + *server.noWeather : "no NoWeather key; the server's default is off";
        throw UserError("Weather is off in " + server.path + " (" + why +
                        "): the running server would keep every sector dry and drop the values at its next save. "
                        "Set NoWeather=0 and restart the server first");
    }

    LivePlan plan;
    plan.serverSettingsPath = server.path;
    plan.serverFolder = DirOf(server.path);
    plan.loadFolder = JoinPath(plan.serverFolder, kLoadFolder);
    // At least 1 byte; LoadFileTexts still gives a sector bigger than that a file of its own.
    plan.maxFileBytes = std::max<std::size_t>(options.maxFileBytes, 1);
    // A given now makes the stamp, and so the names, repeatable; 0 means the current time.
    plan.when = options.now != 0 ? options.now : std::time(nullptr);
    plan.warnings = search.warnings();
    if (server.localAdminOpen())
        plan.warnings.push_back("LocalIPAdmin=" + *server.localIpAdmin + " in " + server.path +
                                ": any program on the server's machine can use its admin console as an "
                                "administrator, without a password");

    std::vector<MapBounds> maps;
    std::map<int, std::string> sizes;
    for (const MapDeclaration& map : server.maps) {
        // Any declared map with another sector size stops the whole plan.
        if (map.sectorSize != kSectorSize)
            throw UserError("The server settings file " + server.path + " declares map " + std::to_string(map.number) +
                            " with sectors of " + std::to_string(map.sectorSize) +
                            " units; Nimbrel works with sectors of " + std::to_string(kSectorSize));
        maps.push_back({map.number, map.columns(), map.rows(), map.width, map.height});
        // sizes holds "W × H" per map, for the notes and warnings below.
        sizes[map.number] = std::to_string(map.width) + " \u00d7 " + std::to_string(map.height);
    }
    if (!server.map(0)) {
        // An undeclared map 0 is added with the classic size, its columns and rows the size
        // divided by kSectorSize.
        maps.push_back({0, kClassicWidth / kSectorSize, kClassicHeight / kSectorSize, kClassicWidth, kClassicHeight});
        sizes[0] = std::to_string(kClassicWidth) + " \u00d7 " + std::to_string(kClassicHeight);
        plan.notes.push_back(server.path + " declares no map 0: it is taken as the classic " + sizes[0] + " map");
    }

    const FileContent settings = ReadWholeFile(settingsPath);
    if (settings.outcome != ReadOutcome::Read)
        throw UserError("Cannot read the settings file " + settingsPath, settingsPath, settings.reason);
    std::vector<LeftOut> outside;
    const UpdatePlan update = PlanFromSettingsText(settings.bytes, maps, &outside);
    for (const PlannedSector& p : update.sectors()) {
        // A planned section whose name MapSectorOfName cannot read is dropped without a note.
        const auto at = MapSectorOfName(p.section);
        if (at)
            plan.sectors.push_back({at->first, at->second, p.rain, p.cold});
    }

    // Counts only sectors off their map or on an undeclared one; a value that is no chance gets a
    // note but no warning.
    std::map<int, int> leftOut;
    for (const LeftOut& l : outside) {
        const std::string name = MapSectorSectionName(l.map, l.sector);
        switch (l.why) {
        case LeftOut::Why::OffMap:
            ++leftOut[l.map];
            plan.notes.push_back(name + ": outside the " + sizes[l.map] + " map " + std::to_string(l.map) +
                                 ", not loaded");
            break;
        case LeftOut::Why::MapNotDeclared:
            ++leftOut[l.map];
            plan.notes.push_back(name + ": map " + std::to_string(l.map) + " is not declared by the server, not loaded");
            break;
        case LeftOut::Why::NoChance:
            plan.notes.push_back(name + ": " + l.key + " " + std::to_string(l.value) +
                                 " is not a chance from 0 to 100, not loaded");
            break;
        }
    }
    for (const auto& [map, n] : leftOut) {
        const std::string sectors = Counted(static_cast<std::size_t>(n), "sector", "sectors") + " of map " +
                                    std::to_string(map);
        // A map with a size was declared, so its sectors lie outside it; otherwise the map itself
        // is missing: 3 on undeclared map 4 read "3 sectors of map 4 would not be loaded: the
        // server does not declare map 4".
        plan.warnings.push_back(sizes.count(map) ? sectors + (n == 1 ? " lies" : " lie") + " outside its " +
                                                       sizes[map] + " and would not be loaded"
                                                 : sectors + " would not be loaded: the server does not declare map " +
                                                       std::to_string(map));
    }

    // With nothing to load there are no files, names or stale count.
    if (plan.sectors.empty())
        return plan;
    std::vector<std::size_t> counts;
    // The texts are built here to size the plan and show its names; WriteLiveFiles builds them
    // again and picks names again under the folder lock.
    const std::vector<std::string> texts = LoadFileTexts(plan.sectors, plan.maxFileBytes, &counts);
    const Folder folder = Folder::Open(plan.loadFolder);
    const std::vector<std::string> names = FreeNames(folder, plan.when, texts.size());
    plan.files = LoadFilesNamed(plan.loadFolder, names, counts, texts);
    // Stale files are counted, not removed, and only when the folder exists and one server start
    // is known.
    if (folder.reached()) {
        if (const auto start = ServerStartTime(plan.serverFolder))
            plan.staleFiles = SweepFolder(folder, start, false, nullptr);
    }
    return plan;
}

std::vector<std::string> LoadFileTexts(const std::vector<LiveSector>& sectors, std::size_t maxBytes,
                                       std::vector<std::size_t>* counts)
{
    std::vector<std::string> texts;
    std::string text;
    std::size_t inText = 0;
    const auto end = [&] {
        text += kEof;
        texts.push_back(std::move(text));
        if (counts)
            counts->push_back(inText);
        text.clear();
        inText = 0;
    };
    for (const LiveSector& s : sectors) {
        // Each sector becomes a "[SECTOR x,y,0,map]" header with only the keys it has, lines
        // ending in CRLF.
        std::string section = "[SECTOR " + std::to_string(s.sector.x) + "," + std::to_string(s.sector.y) + ",0," +
                              std::to_string(s.map) + "]\r\n";
        if (s.rain)
            section += "RAINCHANCE=" + std::to_string(*s.rain) + "\r\n";
        if (s.cold)
            section += "COLDCHANCE=" + std::to_string(*s.cold) + "\r\n";
        // A text is closed when the section and the end line would pass maxBytes, never while it
        // is empty: with maxBytes 100, a 60-byte text and a 35-byte section make 102 with the
        // 7-byte end line, so a new text starts.
        if (inText > 0 && text.size() + section.size() + kEof.size() > maxBytes)
            end();
        text += section;
        ++inText;
    }
    // No sectors give no texts; the counts add up to the number of sectors.
    if (inText > 0)
        end();
    return texts;
}

LiveWritten WriteLiveFiles(LivePlan& plan)
{
    LiveWritten result;
    // An empty plan writes nothing and returns an empty result.
    if (plan.sectors.empty())
        return result;
    std::vector<std::size_t> counts;
    const std::vector<std::string> texts = LoadFileTexts(plan.sectors, plan.maxFileBytes, &counts);
    // What the error names: the folder until a file is being written, then that file.
    std::string failing = plan.loadFolder;
    std::vector<std::string> written;
    Folder folder;
    try {
        folder = Folder::Make(plan.loadFolder);
        // Two live applies in the same second take turns choosing names
        // (where the system cannot, the second fails: a new name is never
        // replaced).
        folder.lockForNaming();
        const std::vector<std::string> names = FreeNames(folder, plan.when, texts.size());
        plan.files = LoadFilesNamed(plan.loadFolder, names, counts, texts);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const LoadFile& file = plan.files[i];
            failing = file.path;
            ReplaceFile out(file.path);
            out.expectMissing(); // a new name: nothing is ever replaced
            out.write(texts[i]);
            out.commit();
            // Only committed files are recorded, for removal if a later one fails.
            written.push_back(file.name);
        }
    } catch (const ReplaceFileError& e) {
        // A part of a split alone would load only some sectors: none stays.
        for (const std::string& name : written)
            folder.remove(name);
        // Cleared, so no file of the failed write is offered for loading.
        plan.files.clear();
        throw WriteFailure("Unable to write to " + failing, failing, e);
    }
    // Only with one known server start; the files just written are newer than it and stay.
    if (const auto start = ServerStartTime(plan.serverFolder))
        result.removed = SweepFolder(folder, start, true, &result.sweepProblem);
    return result; // the folder closed: its lock let go
}

std::vector<std::size_t> CheckSample(const std::vector<LiveSector>& sectors, std::size_t most)
{
    const std::size_t n = sectors.size();
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i)
        all[i] = i;
    // A list no longer than most is checked whole.
    if (n <= most)
        return all;
    // Each map's sectors stand together in the list: its runs.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t from = 0; from < n;) {
        std::size_t to = from;
        // Runs rely on each map's sectors standing together in the list.
        while (to < n && sectors[to].map == sectors[from].map)
            ++to;
        runs.emplace_back(from, to);
        from = to;
    }
    // The middles of k equal stretches of the list, and the middle of each
    // map none of them falls on; k as large as leaves room for those maps.
    std::set<std::size_t> chosen;
    for (std::size_t k = most;; --k) {
        chosen.clear();
        for (std::size_t j = 0; j < k; ++j)
            chosen.insert((2 * j + 1) * n / (2 * k));
        std::size_t missed = 0;
        for (const auto& [from, to] : runs)
            if (chosen.lower_bound(from) == chosen.lower_bound(to))
                ++missed;
        // Runs 0-8, 8-9, 9-10 with most 3: k 3 picks 1, 5, 8 and misses one map; k 2 picks 2, 7
        // and misses two; k 1 picks 5, and adding 8 and 9 gives {5, 8, 9}.
        if (k + missed > most && k > 1)
            continue;
        for (const auto& [from, to] : runs)
            if (chosen.size() < most && chosen.lower_bound(from) == chosen.lower_bound(to))
                chosen.insert(from + (to - from) / 2);
        break;
    }
    return {chosen.begin(), chosen.end()};
}

std::string LiveLoaded::text() const
{
    std::string text = "Loaded " + Counted(static_cast<std::size_t>(sectors), "sector", "sectors") +
                        " into the running server";
    // "Loaded 1,200 sectors into the running server (40 checked: all as set)".
    if (differences.empty())
        return text + " (" + WithThousands(static_cast<std::size_t>(checked)) + " checked: all as set)";
    text += ", but " + WithThousands(differences.size()) + " of " + WithThousands(static_cast<std::size_t>(checked)) +
            " checked " + (differences.size() == 1 ? "differs: " : "differ: ");
    for (std::size_t i = 0; i < differences.size(); ++i)
        text += (i == 0 ? "" : "; ") + differences[i];
    return text;
}

LiveLoaded LoadThroughConsole(const LivePlan& plan, const ConsoleAddress& address, const std::string& account,
                              const PasswordAsker& askPassword, const ConsoleOptions& options,
                              std::size_t* filesLoaded)
{
    std::size_t none = 0;
    // The count goes to the caller's variable when given, else to a local, and grows only after a
    // file has loaded, so on failure it holds how many went through.
    std::size_t& loadedFiles = filesLoaded ? *filesLoaded : none;
    loadedFiles = 0;
    AdminConsole console(address, account, askPassword, options);
    for (std::size_t i = 0; i < plan.files.size(); ++i, ++loadedFiles) {
        try {
            console.load(plan.files[i].loadPath);
        } catch (const ConsoleError& e) {
            // A failure on the first file is rethrown unchanged; a later one says how many came
            // before, as "(2 of 5 files were loaded before it)".
            if (i == 0)
                throw;
            throw ConsoleError(e.kind(),
                               std::string(e.what()) + " (" + std::to_string(i) + " of " +
                                   std::to_string(plan.files.size()) + " files were loaded before it)",
                               e.reason());
        }
    }
    LiveLoaded loaded;
    loaded.sectors = static_cast<int>(plan.sectors.size());
    try {
        // Only the sampled sectors are read back; a sector counts as checked once, whatever number
        // of keys it has.
        for (const std::size_t i : CheckSample(plan.sectors)) {
            const LiveSector& s = plan.sectors[i];
            const std::pair<ChanceKey, std::optional<int32_t>> keys[] = {{ChanceKey::RainChance, s.rain},
                                                                         {ChanceKey::ColdChance, s.cold}};
            for (const auto& [key, want] : keys) {
                // A key the plan does not set is not read.
                if (!want)
                    continue;
                const int shown = console.sectorValue(s.sector.x, s.sector.y, s.map, key);
                if (shown != *want)
                    loaded.differences.push_back(SectionOf(s) + " shows " +
                                                 (key == ChanceKey::RainChance ? "RAINCHANCE " : "COLDCHANCE ") +
                                                 std::to_string(shown) + ", not " + std::to_string(*want));
            }
            ++loaded.checked;
        }
    } catch (const ConsoleError& e) {
        // Same kind and reason, with a text saying the load itself went through.
        throw ConsoleError(e.kind(),
                           "Loaded " + Counted(plan.sectors.size(), "sector", "sectors") +
                               " into the running server, but reading them back failed: " + e.what(),
                           e.reason());
    }
    return loaded;
}

std::optional<std::time_t> ServerStartTime(const std::string& serverFolder)
{
    const Folder folder = Folder::Open(serverFolder, Folder::Links::Any);
    std::vector<std::string> names;
    if (!folder.list(names))
        return std::nullopt;
    std::set<std::time_t> starts;
    for (const std::string& name : names) {
        // Only names ending in ".pid", in any case, are read.
        if (!EndsWithPid(name))
            continue;
        FileStat st{};
        const auto pid = PidOf(folder, name, st);
        const auto start = pid ? platform::ProcessStartTime(*pid) : std::nullopt;
        // A process started after its pid file was written has only taken
        // over the number of the server that wrote it.
        if (start && *start <= st.st_mtim.tv_sec + kClockMargin)
            starts.insert(*start);
    }
    // No start, or several different ones, leave the start unknown; pid files of one process share
    // a start and count once.
    if (starts.size() != 1)
        return std::nullopt;
    return *starts.begin();
}

std::string LoadFileSweep::summary() const
{
    // Nothing removed gives an empty summary.
    if (removed == 0)
        return {};
    return "Removed " + Counted(static_cast<std::size_t>(removed), "file", "files") + " of earlier live applies from " +
           folder;
}

LoadFileSweep RemoveLoadFilesAfterApply(const std::string& worldSavePath, const std::string& serverSettings)
{
    LoadFileSweep sweep;
    try {
        const ServerSettingsSearch search = ServerSettingsFor(worldSavePath, serverSettings);
        // Without the server's settings there is no folder to sweep.
        if (!search.settings)
            return sweep;
        const std::string serverFolder = DirOf(search.settings->path);
        sweep.folder = JoinPath(serverFolder, kLoadFolder);
        const Folder folder = Folder::Open(sweep.folder);
        if (!folder.reached())
            return sweep;
        // A server still running from there has loaded the files of its own
        // start, and would log an error for each one gone.
        const auto start = ServerStartTime(serverFolder);
        // With no start known where servers leave pid files, none is taken to run, and every load
        // file is swept.
        if (!start && !kServersLeavePidFiles)
            return sweep; // whether one runs cannot be told
        sweep.removed = SweepFolder(folder, start, true, &sweep.problem);
    } catch (const std::exception& e) {
        // Errors are not thrown: their text becomes the problem, and removed keeps whatever it had
        // reached.
        sweep.problem = e.what();
    }
    return sweep;
}

} // namespace nimbrel
