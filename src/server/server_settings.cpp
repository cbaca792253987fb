/*
 * Reads the game server's INI settings file into ServerSettings. ForEachKey yields each key line,
 * and ParseServerSettings keeps the first declaration of each map, of NoWeather and of
 * LocalIPAdmin, noting the first map declaration it refuses. ReadServerSettings reads a file the
 * operator names and throws UserError on failure. FindServerSettings scans *.ini files in the
 * save's folder and its parent, and keeps those LooksLikeServerSettings accepts; it uses one only
 * when exactly one qualifies. ServerSettingsFor picks between the two by whether a name was given.
 */
#include "server_settings.h"

#include "ini_text.h"
#include "path_parts.h"
#include "platform.h"
#include "read_file.h"
#include "replace_file.h"
#include "user_error.h"
#include "world_weather.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <variant>

namespace nimbrel {

using namespace ini;

namespace {

// A server settings file is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxServerSettings = 4u << 20;

// Strips blanks and '\r' at both ends, so a "\r\n" ending or a '\r' before a "//" comment does not
// stay in a key or value.
std::string_view Trim(std::string_view t)
{
    while (!t.empty() && (IsBlank(t.front()) || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (IsBlank(t.back()) || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

// The map number of a key "MAPn" (any case), or -1.
int MapNumberOfKey(std::string_view key)
{
    // Only "map" plus one to three digits passes: "Map07" gives 7, "MAP256" gives -1 as it is over
    // 255, and "MAP" alone fails the size check.
    if (key.size() < 4 || key.size() > 6 || !NamesEqual(key.substr(0, 3), "map"))
        return -1;
    int n = 0;
    for (char ch : key.substr(3)) {
        if (ch < '0' || ch > '9')
            return -1;
        n = n * 10 + (ch - '0');
    }
    return n <= 255 ? n : -1;
}

// Every key line of the file, in order, with "//" comments cut off, and its
// line number from 1.
template <typename Visit> void ForEachKey(std::string_view text, Visit visit)
{
    // A last line without '\n' is still visited. A "//" anywhere cuts the line, even inside a
    // value.
    for (int number = 1; !text.empty(); ++number) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (const size_t c = line.find("//"); c != std::string_view::npos)
            line = line.substr(0, c);
        line = Trim(line);
        // Comment and section lines are passed over, so a key counts whichever section it stands
        // in.
        if (line.empty() || line.front() == ';' || line.front() == '[')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // A visitor returning false ends the walk; LooksLikeServerSettings uses this to stop at
        // its first match.
        if (!visit(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), number))
            return;
    }
}

// The declaration of map `number`, or why no map can be as declared.
std::variant<MapDeclaration, std::string> ParseMap(int number, std::string_view value)
{
    // Width and height start at 0, so a value with too few fields fails the size check below:
    // "100" leaves height 0. Only the first three fields are read; readid and sendid are ignored.
    int32_t fields[3] = {0, 0, 64};
    for (int i = 0; i < 3 && !value.empty(); ++i) {
        const size_t comma = value.find(',');
        const auto v = ServerNumber(value.substr(0, comma));
        if (!v)
            return std::string("its width, height and sector size are not all numbers");
        fields[i] = *v;
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    if (fields[0] <= 0 || fields[1] <= 0)
        return std::string("a map is at least 1 unit a side");
    if (fields[0] > kMaxMapSide || fields[1] > kMaxMapSide)
        return "a map is at most " + std::to_string(kMaxMapSide) + " units a side";
    MapDeclaration m;
    m.number = number;
    m.width = fields[0];
    m.height = fields[1];
    // 0 and -1 mean the size comes from the map files, which is read as 64.
    m.sectorSize = fields[2] == 0 || fields[2] == -1 ? 64 : fields[2];
    return m;
}

bool EndsWithIni(const std::string& name)
{
    // Longer than 4, so a file named just ".ini" is not taken.
    return name.size() > 4 && NamesEqual(std::string_view(name).substr(name.size() - 4), ".ini");
}

} // namespace

const MapDeclaration* ServerSettings::map(int number) const
{
    for (const MapDeclaration& m : maps)
        if (m.number == number)
            return &m;
    return nullptr;
}

bool ServerSettings::weatherOn() const
{
    // With no NoWeather key the server's default, off, applies.
    if (!noWeather)
        return false;
    const auto v = ServerNumber(*noWeather);
    return v && *v == 0;
}

std::string ServerSettings::weatherOffWarning() const
{
    if (weatherOn())
        return {};
    const std::string why = noWeather ? "NoWeather=" + *noWeather : "no NoWeather key; the server's default is off";
    return "weather is off in " + path + " (" + why +
           "): the server keeps every sector dry and drops RAINCHANCE/COLDCHANCE from its next save";
}

bool ServerSettings::localAdminOpen() const
{
    // An absent or non-numeric LocalIPAdmin counts as closed; any nonzero number as open.
    const auto v = localIpAdmin ? ServerNumber(*localIpAdmin) : std::nullopt;
    return v && *v != 0;
}

ServerSettings ParseServerSettings(std::string_view text, std::string path)
{
    ServerSettings s;
    s.path = std::move(path);
    // The byte order mark is dropped so the first key's name does not start with it.
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());
    ForEachKey(text, [&](std::string_view key, std::string_view value, int line) {
        if (const int n = MapNumberOfKey(key); n >= 0) {
            // This also finds the width-0 placeholder pushed for a refused declaration, which is
            // how a refused one blocks later ones for the same map.
            if (s.map(n)) // the first declaration of a map counts
                return true;
            auto m = ParseMap(n, value);
            if (auto* usable = std::get_if<MapDeclaration>(&m)) {
                s.maps.push_back(*usable);
                return true;
            }
            // Later declarations do not count: the server takes this one.
            s.maps.push_back(MapDeclaration{n, 0, 0, 64});
            // Only the first refusal is named; later bad lines leave it as it is.
            if (s.refusal.empty()) {
                // A whole bad line could be long: enough of it to find it.
                constexpr size_t kShown = 60;
                const std::string shown = value.size() > kShown ? std::string(value.substr(0, kShown)) + "..."
                                                                : std::string(value);
                s.refusal = "The server settings file " + s.path + " declares " + std::string(key) + "=" + shown +
                            " on line " + std::to_string(line) + ": " + std::get<std::string>(m);
            }
        } else if (NamesEqual(key, "NoWeather") && !s.noWeather) {
            s.noWeather = std::string(value);
        } else if (NamesEqual(key, "LocalIPAdmin") && !s.localIpAdmin) {
            s.localIpAdmin = std::string(value);
        }
        return true;
    });
    // Refused declarations stay out of the list, having blocked later ones.
    s.maps.erase(std::remove_if(s.maps.begin(), s.maps.end(), [](const MapDeclaration& m) { return m.width <= 0; }),
                 s.maps.end());
    // Sorted by number, so the maps come in the same order whatever order the file declares them
    // in.
    std::sort(s.maps.begin(), s.maps.end(),
              [](const MapDeclaration& a, const MapDeclaration& b) { return a.number < b.number; });
    return s;
}

bool LooksLikeServerSettings(std::string_view text)
{
    bool found = false;
    ForEachKey(text, [&](std::string_view key, std::string_view, int) {
        // Reassigned for each key, so it is true only when the walk stops at a MAPn or NoWeather
        // key.
        found = MapNumberOfKey(key) >= 0 || NamesEqual(key, "NoWeather");
        return !found;
    });
    return found;
}

namespace {

constexpr const char* kTooLargeReason = "larger than a server settings file can be";

} // namespace

ServerSettings ReadServerSettings(const std::string& path)
{
    // Capped at kMaxServerSettings (4 MiB); a larger file comes back as TooLarge rather than being
    // read.
    const WholeFile file = ReadWholeFile(path, kMaxServerSettings);
    const std::string failure = "Cannot read the server settings file " + path;
    switch (file.status) {
    case WholeFile::Status::Read:
        return ParseServerSettings(file.bytes, path);
    case WholeFile::Status::NotRegular:
        throw UserError(failure, path, kNotRegularReason);
    case WholeFile::Status::TooLarge:
        throw UserError(failure, path, kTooLargeReason);
    case WholeFile::Status::Failed:
        break;
    }
    // Failed leaves the switch and is reported with the text for its errno.
    throw UserError(failure, path, std::strerror(file.error));
}

std::string ServerSettingsSearch::note() const
{
    // With one candidate or none there is no choice to explain.
    if (candidates.size() < 2)
        return {};
    std::string list;
    for (const std::string& c : candidates)
        list += (list.empty() ? "" : ", ") + c;
    return "several server settings files (" + list + "): none used; name one with --server-settings";
}

std::vector<std::string> ServerSettingsSearch::warnings() const
{
    std::vector<std::string> out;
    // The wording depends on whether a file was still chosen: either that file is named, or what
    // stays unknown is.
    for (const Unread& u : unread)
        out.push_back(settings ? u.path + " cannot be read (" + u.reason + "); " + settings->path +
                                     " is taken as the server's settings file"
                               : "the server's settings file " + u.path + " cannot be read (" + u.reason +
                                     "): map sizes and NoWeather are not known");
    return out;
}

ServerSettingsSearch FindServerSettings(const std::string& worldSavePath)
{
    ServerSettingsSearch search;
    const std::string folder = DirOf(worldSavePath);
    std::vector<std::string> folders{folder};
    const std::string parent = JoinedPath(folder, "..");
    // The parent only when it is another folder ("/" is its own parent).
    const std::string here = platform::ResolvedPath(folder), up = platform::ResolvedPath(parent);
    if (!here.empty() && !up.empty() && here != up)
        folders.push_back(folder == "." ? ".." : BaseOf(folder) == ".." ? parent : DirOf(folder));
    std::vector<ServerSettings> found;
    for (const std::string& dir : folders) {
        std::vector<std::string> names;
        // A folder that cannot be listed is passed over without a warning.
        if (!platform::FolderNames(dir, names))
            continue;
        std::erase_if(names, [](const std::string& name) { return !EndsWithIni(name); });
        // Sorted names give a stable candidate order and stable warnings.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = JoinedPath(dir, name);
            const WholeFile file = ReadWholeFile(path, kMaxServerSettings);
            // Gone since it was listed, or a folder or FIFO: no settings file.
            if ((file.status == WholeFile::Status::Failed && (file.error == ENOENT || file.error == EISDIR)) ||
                file.status == WholeFile::Status::NotRegular)
                continue;
            // TooLarge and read errors other than ENOENT and EISDIR are kept as unread, since the
            // file may be the server's.
            if (file.status != WholeFile::Status::Read) {
                search.unread.push_back(
                    {path, file.status == WholeFile::Status::TooLarge ? kTooLargeReason : std::strerror(file.error)});
                continue;
            }
            if (!LooksLikeServerSettings(file.bytes))
                continue;
            search.candidates.push_back(path);
            found.push_back(ParseServerSettings(file.bytes, path));
        }
    }
    // Several matches leave settings empty; note() tells the operator to name one.
    if (found.size() == 1)
        search.settings = std::move(found.front());
    return search;
}

ServerSettingsSearch ServerSettingsFor(const std::string& worldSavePath, const std::string& named)
{
    if (named.empty())
        return FindServerSettings(worldSavePath);
    ServerSettingsSearch search;
    // A failure throws UserError out of this function; there is no fallback to the search.
    search.settings = ReadServerSettings(named);
    search.candidates.push_back(named);
    return search;
}

} // namespace nimbrel
