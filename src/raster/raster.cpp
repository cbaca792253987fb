// Placeholder until the raster work lands.
#include "raster.h"

#include "painting.h"

namespace nimbrel {

void DrawGrid(Picture& picture)
{
    for (int i = 1; i <= kCellColumns; ++i)
        PaintPixels(picture, StrokePixels({8 * i, 0}, {8 * i, kMapHeight}), kRed);
    for (int i = 1; i <= kCellRows; ++i)
        PaintPixels(picture, StrokePixels({0, 8 * i}, {kMapWidth, 8 * i}), kRed);
}

void RasterTheMap(Picture& picture, const std::string& path)
{
    picture = LoadPicture(path);
    DrawGrid(picture);
}

} // namespace nimbrel
