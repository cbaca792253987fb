#include "sector_sections.h"

#include "ini_text.h"

namespace nimbrel::ini {

namespace {

// Digits as std::to_string writes a number from 0 to max: no sign, no
// leading zero.
bool CanonicalNumber(std::string_view text, int32_t max, int32_t& value)
{
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    return value <= max;
}

// The sector a section name spelled as SectorSectionName spells one stands
// for, at any distance up to max.
std::optional<Sector> CanonicalSectorOfName(std::string_view name, int32_t maxX, int32_t maxY)
{
    constexpr std::string_view kPrefix = "sector ";
    if (name.size() < kPrefix.size() || !NamesEqual(name.substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const size_t comma = name.find(',');
    int32_t x = 0, y = 0;
    if (comma == std::string_view::npos || !CanonicalNumber(name.substr(0, comma), maxX, x) ||
        !CanonicalNumber(name.substr(comma + 1), maxY, y) || x % kSectorSize || y % kSectorSize)
        return std::nullopt;
    return Sector{x, y};
}

// The map and sector of a name spelled as MapSectorSectionName spells one
// for a map from 1 up: "Sector X,Y,0,M".
std::optional<std::pair<int, Sector>> CanonicalMapSectorOfName(std::string_view name)
{
    const size_t first = name.find(',');
    const size_t third = first == std::string_view::npos ? first : name.find(',', first + 1);
    if (third == std::string_view::npos || name.substr(third, 3) != ",0,")
        return std::nullopt;
    int32_t map = 0;
    if (!CanonicalNumber(name.substr(third + 3), 255, map) || map == 0)
        return std::nullopt;
    const auto s = CanonicalSectorOfName(name.substr(0, third), INT32_MAX, INT32_MAX);
    if (!s)
        return std::nullopt;
    return std::make_pair(static_cast<int>(map), *s);
}

} // namespace

int GridCellOfName(std::string_view name, int columns, int rows)
{
    const auto s = CanonicalSectorOfName(name, (columns - 1) * kSectorSize, (rows - 1) * kSectorSize);
    return s ? s->x / kSectorSize * rows + s->y / kSectorSize : -1;
}

std::string MapSectorSectionName(int map, Sector sector)
{
    std::string name = SectorSectionName(sector);
    if (map != 0)
        name += ",0," + std::to_string(map);
    return name;
}

std::optional<std::pair<int, Sector>> MapSectorOfName(std::string_view name)
{
    if (const auto s = CanonicalSectorOfName(name, INT32_MAX, INT32_MAX))
        return std::make_pair(0, *s);
    return CanonicalMapSectorOfName(name);
}

} // namespace nimbrel::ini
