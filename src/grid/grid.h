#pragma once
// Geometry shared by the whole program: pointer positions, map cells, world
// sectors, the texts that name a sector, and the pixels of the two marks.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

inline constexpr int kMapWidth = 768;
inline constexpr int kMapHeight = 512;
inline constexpr int kCellSize = 8;
inline constexpr int kSectorSize = 64;
inline constexpr int kCellColumns = 96;
inline constexpr int kCellRows = 64;
// Where the map's top-left pixel lies relative to the window's outer corner.
inline constexpr int kPointerOffsetX = 13;
inline constexpr int kPointerOffsetY = 52;

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Cell {
    int32_t c = 0;
    int32_t r = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Sector {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Sector&, const Sector&) = default;
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// The cell under the pointer's screen position (px, py) for a window whose
// outer corner is at (left, top). Truncating division, never clamped.
Cell CellUnderPointer(int32_t px, int32_t py, int32_t left, int32_t top);
Sector SectorOfCell(Cell cell);
Cell CellOfSector(Sector sector);
// "X,Y" in shortest decimal.
std::string SectorKey(Sector sector);
// "Sector X,Y".
std::string SectorSectionName(Sector sector);

// A stroke from a to b: a and every pixel on the way, but not b. Only
// horizontal, vertical and 45-degree strokes are defined; others give the
// pixels of the longer axis' walk.
std::vector<Point> StrokePixels(Point a, Point b);
// The 13 pixels of the cross mark of a cell.
std::array<Point, 13> CrossPixels(Cell cell);
// The closed outline of the rectangle with corners a and b, each pixel once.
std::vector<Point> OutlinePixels(Point a, Point b);

} // namespace nimbrel
