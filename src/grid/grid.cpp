#include "grid.h"

#include <algorithm>
#include <cstdlib>

namespace nimbrel {

namespace {

// Arithmetic in 64 bits, wrapped back into 32 like the integers it models.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

void AppendStroke(std::vector<Point>& out, Point a, Point b)
{
    const int64_t dx = int64_t(b.x) - a.x;
    const int64_t dy = int64_t(b.y) - a.y;
    const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
    const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    out.reserve(out.size() + static_cast<size_t>(steps));
    for (int64_t k = 0; k < steps; ++k) {
        // Exact for straight and diagonal strokes; a general stroke walks the
        // longer axis and rounds the other.
        const int64_t ox = std::llabs(dx) == steps ? k * sx : (k * dx + (dx > 0 ? steps / 2 : -(steps / 2))) / steps;
        const int64_t oy = std::llabs(dy) == steps ? k * sy : (k * dy + (dy > 0 ? steps / 2 : -(steps / 2))) / steps;
        out.push_back({Wrap(a.x + ox), Wrap(a.y + oy)});
    }
}

} // namespace

Cell CellUnderPointer(int32_t px, int32_t py, int32_t left, int32_t top)
{
    const int64_t dx = int64_t(px) - left - kPointerOffsetX;
    const int64_t dy = int64_t(py) - top - kPointerOffsetY;
    // C++ integer division truncates toward zero, as the conversion requires.
    return {Wrap(dx / kCellSize), Wrap(dy / kCellSize)};
}

Sector SectorOfCell(Cell cell)
{
    return {Wrap(int64_t(cell.c) * kSectorSize), Wrap(int64_t(cell.r) * kSectorSize)};
}

Cell CellOfSector(Sector sector) { return {sector.x / kSectorSize, sector.y / kSectorSize}; }

std::string SectorKey(Sector sector)
{
    return std::to_string(sector.x) + ',' + std::to_string(sector.y);
}

std::string SectorSectionName(Sector sector) { return "Sector " + SectorKey(sector); }

std::vector<Point> StrokePixels(Point a, Point b)
{
    std::vector<Point> out;
    AppendStroke(out, a, b);
    return out;
}

std::array<Point, 13> CrossPixels(Cell cell)
{
    const int64_t x0 = int64_t(cell.c) * kCellSize;
    const int64_t y0 = int64_t(cell.r) * kCellSize;
    std::array<Point, 13> out{};
    size_t n = 0;
    for (int k = 1; k <= 7; ++k) // stroke (x0+1, y0+1) -> (x0+8, y0+8)
        out[n++] = {Wrap(x0 + k), Wrap(y0 + k)};
    for (int k = 1; k <= 7; ++k) { // stroke (x0+7, y0+1) -> (x0, y0+8)
        if (k == 4)
            continue; // the centre, already painted by the first stroke
        out[n++] = {Wrap(x0 + 8 - k), Wrap(y0 + k)};
    }
    return out;
}

std::vector<Point> OutlinePixels(Point a, Point b)
{
    std::vector<Point> out;
    if (a == b)
        return out;
    if (a.x == b.x || a.y == b.y) {
        // A flat rectangle: the four strokes cover the line between the
        // corners twice; list each of its pixels once, both ends included.
        AppendStroke(out, a, b);
        out.push_back(b);
        return out;
    }
    AppendStroke(out, a, {b.x, a.y});
    AppendStroke(out, {b.x, a.y}, b);
    AppendStroke(out, b, {a.x, b.y});
    AppendStroke(out, {a.x, b.y}, a);
    return out;
}

} // namespace nimbrel
