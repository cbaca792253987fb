#pragma once
// Drawing the sector grid over a map picture.
#include "picture.h"

#include <string>

namespace nimbrel {

// 96 vertical strokes (8i, 0) -> (8i, 512) and 64 horizontal strokes
// (0, 8i) -> (768, 8i), red.
void DrawGrid(Picture& picture);

// "Raster the Map": loads the file into `picture` (a refused load keeps what
// was there), then draws the grid. Throws UserError.
void RasterTheMap(Picture& picture, const std::string& path);

} // namespace nimbrel
