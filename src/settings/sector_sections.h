#pragma once
// How Nimbrel's settings file names the section of a sector: "Sector X,Y"
// for map 0, "Sector X,Y,0,M" for map M, X and Y multiples of 64 written
// without sign or leading zero; apply plans by these names too.
#include "grid.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel::ini {

// The section name of a sector of a map in Nimbrel's settings file: map 0
// keeps "Sector X,Y"; map M is "Sector X,Y,0,M", as the server names it.
std::string MapSectorSectionName(int map, Sector sector);
// The map and sector of a name spelled, in any case, as MapSectorSectionName
// spells one (no sign, no leading zero, X and Y multiples of 64), or nullopt.
std::optional<std::pair<int, Sector>> MapSectorOfName(std::string_view name);

// The grid position (column * rows + row) of a section name spelled, in any
// case, as the update grid spells a sector: "Sector X,Y" with X and Y
// multiples of 64 on the grid, no sign, no leading zero; or -1.
int GridCellOfName(std::string_view name, int columns = kCellColumns + 1, int rows = kCellRows + 1);

} // namespace nimbrel::ini
