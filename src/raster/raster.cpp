/*
 * Draws red grid lines over a picture, and loads a map file before drawing on it.
 */
#include "raster.h"

#include "painting.h"

namespace nimbrel {

void DrawGrid(Picture& picture)
{
    // Lines start one cell in, at kCellSize·i, and end at i = kCellColumns or kCellRows. The edge
    // at 0 gets none.
    for (int i = 1; i <= kCellColumns; ++i)
        PaintPixels(picture, StrokePixels({kCellSize * i, 0}, {kCellSize * i, kMapHeight}), kRed);
    for (int i = 1; i <= kCellRows; ++i)
        PaintPixels(picture, StrokePixels({0, kCellSize * i}, {kMapWidth, kCellSize * i}), kRed);
}

void RasterTheMap(Picture& picture, const std::string& path)
{
    picture = LoadPicture(path); // replaced only once the load has succeeded
    DrawGrid(picture);
}

} // namespace nimbrel
