#pragma once
// The colour overview of stored chances: every sector cell that holds a
// value tinted by it over the map, and a legend. Shared by the window's
// Weather page and `nimbrel-cli overview`, so both show the same picture.
#include "grid.h"
#include "image.h"
#include "sector_weather.h"

#include <string>

namespace nimbrel {

// Tint opacity: strong enough that 0, 10, 50 and 100 stay apart over the
// darkest sea, weak enough that coasts stay readable under it.
inline constexpr int kTintAlpha = 160;
// Outside 0 … 100, or not a number: one colour the ramp never reaches, opaque.
inline constexpr Rgb kOutOfRangeColour{255, 0, 255};
// Where no map is given.
inline constexpr Rgb kPlainBackground{200, 200, 200};
inline constexpr int kLegendHeight = 44;

// Plasma from 0 (dark blue-violet) to 100 (yellow), by the square root of
// the value; clamped.
Rgb RampColour(int value);
// What a pixel of colour base becomes in a cell holding chance.
Rgb TintedPixel(Rgb base, const StoredChance& chance);

// Tints, in place, the cells of a 32-bit image that hold the rain (or cold)
// value; unset cells are left as they are.
void TintCells(Image& image, const WeatherGrid& grid, bool rain);

// The map as a view shows it (a null image: a plain 768 x 512 background),
// converted to 32 bits and tinted.
Image TintedMap(const Image& map, const WeatherGrid& grid, bool rain);

struct LegendInfo {
    bool rain = true;
    WeatherSource source = WeatherSource::Settings;
    int setCount = 0;
    std::string note; // e.g. why nothing could be read; may be empty
};
Image DrawLegend(const LegendInfo& info, int width);

// Whether the overview of a map this size stays within the cap on pictures
// (pixels, and bytes at 4 a pixel): a small file can declare a huge map.
bool OverviewFits(int mapWidth, int mapHeight);

// The tinted map at its own size in the top-left corner, the legend below;
// without a map picture, a plain background of the given size.
Image WeatherOverview(const Image& map, const WeatherGrid& grid, const LegendInfo& info,
                      Size plain = Size{kMapWidth, kMapHeight});

// Writes PNG or BMP by the name's extension (any case), replacing the file in
// one step. Throws UserError.
void SaveOverview(const Image& image, const std::string& path);
bool IsOverviewExtension(const std::string& path);

} // namespace nimbrel
