// Reading a world save's weather: the streaming reader, fed in pieces of
// any size, must agree with a plain line-by-line reading of the whole text
// by the same rules (positions filed under their sectors, or under sector
// 0,0 outside the map; resets; how the map's sectors are named); and each
// line, read from its bytes in pieces as a long line is, must answer as the
// whole line does. The first byte picks the piece size, and its top bit
// whether the map's size is declared.
#include "ini_text.h"
#include "server_line.h"
#include "world_weather.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace nimbrel;
using namespace nimbrel::ini;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every line in turn, no skipping ahead; a BOM opening the text is no
// part of the first line.
WeatherGrid LineByLine(std::string_view text, const MapBounds& map, SectorNaming& naming)
{
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());
    WeatherGrid grid(map.columns, map.rows);
    SectorWeather* current = nullptr;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const LineInfo info = ClassifyLine(line);
        if (info.kind == LineKind::Section) {
            if (NamesEqual(info.name(line), "EOF"))
                break;
            current = nullptr;
            const auto s = ServerSectionOf(info.name(line));
            if (!s || s->map != map.number)
                continue;
            naming.add(map, s->position);
            const Sector filed = FiledSector(map, s->position);
            if (grid.inside(filed.x / 64, filed.y / 64))
                current = &grid.at(filed.x / 64, filed.y / 64);
        } else if (current && info.kind == LineKind::Key) {
            const bool rain = NamesEqual(info.name(line), "Rainchance");
            if (!rain && !NamesEqual(info.name(line), "Coldchance"))
                continue;
            const StoredChance c = ServerChance(info.value(line));
            if (!c.isSet())
                *current = {};
            else
                (rain ? current->rain : current->cold) = c;
        }
    }
    return grid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
    // The update grid of a map of unknown size, or a declared map: where
    // a section outside it lands differs.
    const MapBounds map = size > 0 && data[0] & 0x80 ? MapBounds{0, 96, 64, 6144, 4096} : MapBounds{};
    WorldWeatherReader reader(map);
    for (size_t i = 0; i < text.size(); i += piece)
        reader.feed(text.substr(i, piece));
    const WeatherGrid streamed = reader.finish();
    SectorNaming naming;
    const WeatherGrid expected = LineByLine(text, map, naming);
    for (int c = 0; c < map.columns; ++c)
        for (int r = 0; r < map.rows; ++r)
            Check(streamed.at(c, r) == expected.at(c, r));
    Check(reader.naming() == naming.form(map.number));
    for (std::string_view rest = text; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const std::string_view whole = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
        for (const bool inSector : {false, true}) {
            ServerLineStream s(inSector);
            for (size_t i = 0; i < line.size(); i += piece)
                s.feed(line.substr(i, piece));
            Check(s.finish() == ReadServerLine(whole, inSector));
        }
    }
    return 0;
}
