// Reading a world save's weather: the streaming reader, fed in pieces of
// any size, must agree with a plain line-by-line reading of the whole text
// by the same rules; and each line, read from its bytes in pieces as a long
// line is, must answer as the whole line does. The first byte picks the
// piece size.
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

StoredChance Chance(std::string_view value)
{
    const auto v = ServerNumber(value);
    return v ? StoredChance{StoredChance::State::Number, *v} : StoredChance{StoredChance::State::NotANumber, 0};
}

// Every line in turn, no skipping ahead; a BOM opening the text is no
// part of the first line.
WeatherGrid LineByLine(std::string_view text)
{
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());
    WeatherGrid grid;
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
            const auto s = WorldSectorOfSection(info.name(line));
            current = s ? &grid.at(s->x / 64, s->y / 64) : nullptr;
        } else if (current && info.kind == LineKind::Key) {
            if (NamesEqual(info.name(line), "Rainchance"))
                current->rain = Chance(info.value(line));
            else if (NamesEqual(info.name(line), "Coldchance"))
                current->cold = Chance(info.value(line));
        }
    }
    return grid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
    WorldWeatherReader reader;
    for (size_t i = 0; i < text.size(); i += piece)
        reader.feed(text.substr(i, piece));
    const WeatherGrid streamed = reader.finish();
    const WeatherGrid expected = LineByLine(text);
    for (int c = 0; c < WeatherGrid::kColumns; ++c)
        for (int r = 0; r < WeatherGrid::kRows; ++r)
            Check(streamed.at(c, r) == expected.at(c, r));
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
