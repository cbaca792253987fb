#pragma once
// The world save update written out plainly, line by line on whole texts,
// to check the streaming one against: the game server reads up to the first
// [EOF] line, and of every key of a sector the last line in any section it
// reads for that sector. A key the server already reads at the value is left
// alone; one whose last line stands at or after the sector's own
// "Sector X,Y" section is written on that line; any other is written as
// IniDocument writes it, into the part before the first [EOF].
#include "ini_document.h"
#include "ini_text.h"
#include "world_update.h"
#include "world_weather.h"

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::testing {

inline std::string ServerRuleUpdate(const ini::UpdatePlan& plan, const std::string& world)
{
    struct Line {
        std::string text; // without its ending
        std::string ending;
    };
    std::string bom;
    std::string_view rest = world;
    if (rest.substr(0, ini::kBom.size()) == ini::kBom) {
        bom = std::string(ini::kBom);
        rest.remove_prefix(ini::kBom.size());
    }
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
    auto sectionName = [](const std::string& text) -> std::optional<std::string> {
        const ini::LineInfo info = ini::ClassifyLine(text);
        if (info.kind != ini::LineKind::Section)
            return std::nullopt;
        return std::string(info.name(text));
    };
    size_t head = lines.size(); // the first [EOF] line
    for (size_t i = 0; i < lines.size(); ++i)
        if (const auto name = sectionName(lines[i].text); name && ini::NamesEqual(*name, "EOF")) {
            head = i;
            break;
        }
    std::vector<std::pair<std::string, std::string>> adds; // section, key; written after the replacements
    std::vector<int32_t> addValues;
    for (const ini::PlannedSector& p : plan.sectors()) {
        const auto sector = ServerSectorOfSection(p.section);
        const std::optional<int32_t> values[2] = {p.rain, p.cold};
        const char* keys[2] = {"Rainchance", "Coldchance"};
        for (int k = 0; k < 2; ++k) {
            if (!values[k])
                continue;
            std::optional<size_t> own, last;
            std::optional<std::string> section;
            bool reads = false; // the section being walked is read for this sector
            for (size_t i = 0; i < head; ++i) {
                if (const auto name = sectionName(lines[i].text)) {
                    section = name;
                    if (!own && ini::NamesEqual(*name, p.section))
                        own = i;
                    reads = ini::NamesEqual(*name, p.section) || (sector && ServerSectorOfSection(*name) == sector);
                    continue;
                }
                const ini::LineInfo info = ini::ClassifyLine(lines[i].text);
                if (reads && info.kind == ini::LineKind::Key && ini::NamesEqual(info.name(lines[i].text), keys[k]))
                    last = i;
            }
            if (last) {
                const std::string& text = lines[*last].text;
                const ini::LineInfo info = ini::ClassifyLine(text);
                if (ServerNumber(info.value(text)) == values[k])
                    continue;
                if (own && *last > *own) {
                    lines[*last].text = text.substr(0, info.valueBegin) + std::to_string(*values[k]) +
                                        text.substr(info.valueEnd);
                    continue;
                }
            }
            adds.emplace_back(p.section, keys[k]);
            addValues.push_back(*values[k]);
        }
    }
    // The [EOF] line goes with the part before it: the document puts new
    // sections before a closing [EOF], and learns the ending of added lines
    // from the first line even when that is the [EOF] line.
    std::string before = bom, after;
    for (size_t i = 0; i < lines.size(); ++i)
        (i <= head ? before : after) += lines[i].text + lines[i].ending;
    ini::IniDocument doc(before);
    for (size_t i = 0; i < adds.size(); ++i)
        doc.WriteInt(adds[i].first, adds[i].second, addValues[i]);
    return doc.Serialize() + after;
}

// The value of a key the server reads for a sector of a map: its last line
// in any section read for that sector, before the first [EOF].
inline std::optional<int32_t> ServerReads(std::string_view world, int map, Sector sector, std::string_view key)
{
    std::optional<int32_t> value;
    bool reads = false;
    while (!world.empty()) {
        const size_t nl = world.find('\n');
        std::string line(world.substr(0, nl));
        world = nl == std::string_view::npos ? std::string_view() : world.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const ini::LineInfo info = ini::ClassifyLine(line);
        if (info.kind == ini::LineKind::Section) {
            if (ini::NamesEqual(info.name(line), "EOF"))
                break;
            const auto s = ServerSectionOf(info.name(line));
            reads = s && s->map == map && s->sector == sector;
        } else if (reads && info.kind == ini::LineKind::Key && ini::NamesEqual(info.name(line), key)) {
            value = ServerNumber(info.value(line));
        }
    }
    return value;
}

} // namespace nimbrel::testing
