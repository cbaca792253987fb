#pragma once
// The world save update written out plainly, line by line on whole texts,
// to check the streaming one against. The game server reads up to the first
// [EOF] line; a section counts for the sector holding its position (sector
// 0,0 of its map when outside it); a negative or empty chance resets both
// chances of its sector; and of every key the last line after the sector's
// last reset is the one it keeps. A key the server already reads at the
// value is left alone; one whose last line stands at or after the sector's
// own section is written on that line; any other is added after the last
// non-blank line of the sector's own section, or, where the last reset
// stands in a later section, of that one; a sector without its own section
// gets a new one before the first [EOF], in plan order.
#include "ini_text.h"
#include "server_line.h"
#include "world_update.h"
#include "world_weather.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::testing {

namespace rule {

struct Line {
    std::string text; // without its ending
    std::string ending;
};

inline std::vector<Line> Lines(std::string_view rest)
{
    std::vector<Line> lines;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        Line line;
        line.text = std::string(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos) {
            line.ending = "\n";
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.ending = "\r\n";
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

inline bool IsSection(const std::string& text) { return ini::ClassifyLine(text).kind == ini::LineKind::Section; }

inline bool IsEof(const std::string& text)
{
    const ini::LineInfo info = ini::ClassifyLine(text);
    return info.kind == ini::LineKind::Section && ini::NamesEqual(info.name(text), "EOF");
}

// The sector a section line counts for on the maps given, or nullopt.
inline std::optional<std::pair<int, Sector>> Filed(const std::string& text, const std::vector<MapBounds>& maps)
{
    const ini::LineInfo info = ini::ClassifyLine(text);
    if (info.kind != ini::LineKind::Section)
        return std::nullopt;
    const auto s = ServerSectionOf(info.name(text));
    if (!s)
        return std::nullopt;
    for (const MapBounds& m : maps)
        if (m.number == s->map)
            return std::make_pair(m.number, FiledSector(m, s->position));
    return std::nullopt;
}

// 0 Rainchance, 1 Coldchance, -1 any other line.
inline int KeyOf(const std::string& text)
{
    const ini::LineInfo info = ini::ClassifyLine(text);
    if (info.kind != ini::LineKind::Key)
        return -1;
    return ini::NamesEqual(info.name(text), "Rainchance") ? 0 : ini::NamesEqual(info.name(text), "Coldchance") ? 1 : -1;
}

inline StoredChance ValueOf(const std::string& text)
{
    const ini::LineInfo info = ini::ClassifyLine(text);
    return ServerChance(info.value(text));
}

} // namespace rule

inline std::string ServerRuleUpdate(const ini::UpdatePlan& plan, const std::string& world)
{
    using namespace rule;
    std::string bom;
    std::string_view rest = world;
    if (rest.substr(0, ini::kBom.size()) == ini::kBom) {
        bom = std::string(ini::kBom);
        rest.remove_prefix(ini::kBom.size());
    }
    std::vector<Line> lines = Lines(rest);
    const std::string ending = !lines.empty() && !lines[0].ending.empty() ? lines[0].ending : "\n";
    size_t head = lines.size(); // the first [EOF] line
    for (size_t i = 0; i < lines.size(); ++i)
        if (IsEof(lines[i].text)) {
            head = i;
            break;
        }
    std::map<size_t, std::string> after; // key lines added after a line
    std::string added;                   // new sections
    const char* keys[2] = {"Rainchance", "Coldchance"};
    for (const ini::PlannedSector& p : plan.sectors()) {
        const std::optional<int32_t> values[2] = {p.rain, p.cold};
        const auto spot = ini::MapSectorOfName(p.section);
        // The lines of every section read for this sector, in order; -1
        // where a section of another (or none) begins.
        std::optional<size_t> own, ownEnd, reset, resetEnd;
        std::optional<size_t> last[2];
        bool reads = false, inOwn = false, inReset = false;
        for (size_t i = 0; i < head; ++i) {
            const std::string& text = lines[i].text;
            if (IsSection(text)) {
                const auto filed = Filed(text, plan.maps());
                reads = spot && filed == spot;
                inOwn = inReset = false;
                if (reads && !own &&
                    (p.map != 0 || ini::NamesEqual(ini::ClassifyLine(text).name(text), p.section))) {
                    own = ownEnd = i;
                    inOwn = true;
                }
                continue;
            }
            if (!reads || ini::IsBlankText(text))
                continue;
            if (inOwn)
                ownEnd = i;
            if (inReset)
                resetEnd = i;
            const int k = KeyOf(text);
            if (k < 0)
                continue;
            if (!ValueOf(text).isSet()) {
                reset = resetEnd = i;
                last[0] = last[1] = std::nullopt;
                inReset = true;
            } else {
                last[k] = i;
            }
        }
        const bool afterReset = own && reset && *ownEnd < *reset;
        std::string keyLines;
        for (int k = 0; k < 2; ++k) {
            if (!values[k])
                continue;
            if (last[k]) {
                std::string& text = lines[*last[k]].text;
                if (ValueOf(text) == StoredChance::Of(values[k]))
                    continue;
                if (own && *last[k] > *own) {
                    const ini::LineInfo info = ini::ClassifyLine(text);
                    text = text.substr(0, info.valueBegin) + std::to_string(*values[k]) + text.substr(info.valueEnd);
                    continue;
                }
            }
            keyLines += std::string(keys[k]) + "=" + std::to_string(*values[k]) + ending;
        }
        if (keyLines.empty())
            continue;
        if (own)
            after[afterReset ? *resetEnd : *ownEnd] += keyLines;
        else
            added += "[" + p.section + "]" + ending + keyLines;
    }
    std::string out = bom;
    for (size_t i = 0; i <= lines.size(); ++i) {
        if (i == head && !added.empty()) {
            if (out.size() > bom.size() && out.back() != '\n')
                out += ending;
            out += added;
        }
        if (i == lines.size())
            break;
        out += lines[i].text + lines[i].ending;
        if (const auto a = after.find(i); a != after.end()) {
            if (lines[i].ending.empty())
                out += ending;
            out += a->second;
        }
    }
    return out;
}

// What the server reads for a sector of a map: each chance after the last
// line that sets it, in any section filed under that sector, before the
// first [EOF]; a reset leaves both unset.
inline SectorWeather ServerReadsSector(std::string_view world, const MapBounds& map, Sector sector)
{
    using namespace rule;
    if (world.substr(0, ini::kBom.size()) == ini::kBom)
        world.remove_prefix(ini::kBom.size());
    SectorWeather w;
    bool reads = false;
    for (const Line& line : Lines(world)) {
        if (IsEof(line.text))
            break;
        if (IsSection(line.text)) {
            reads = Filed(line.text, {map}) == std::make_pair(map.number, sector);
            continue;
        }
        const int k = KeyOf(line.text);
        if (!reads || k < 0)
            continue;
        const StoredChance c = ValueOf(line.text);
        if (!c.isSet())
            w = {};
        else
            (k == 0 ? w.rain : w.cold) = c;
    }
    return w;
}

// The number the server reads for a key of a sector, where it reads one.
inline std::optional<int32_t> ServerReads(std::string_view world, const MapBounds& map, Sector sector,
                                          std::string_view key)
{
    const SectorWeather w = ServerReadsSector(world, map, sector);
    const StoredChance& c = ini::NamesEqual(key, "Rainchance") ? w.rain : w.cold;
    return c.state == StoredChance::State::Number ? std::optional<int32_t>(c.value) : std::nullopt;
}

} // namespace nimbrel::testing
