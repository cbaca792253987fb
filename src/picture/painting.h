#pragma once
// Painting marks and lines into a picture's own pixels. Painting into no
// picture first makes a blank white 768 x 512 bitmap; into an icon or a
// metafile it throws "Can only modify an image if it contains a bitmap".
#include "picture.h"

#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Sets each pixel that lies in the picture to the colour.
void PaintPixels(Picture& picture, std::span<const Point> pixels, Rgb colour);
void PaintCross(Picture& picture, Cell cell, Rgb colour);
void PaintOutline(Picture& picture, Point a, Point b, Rgb colour);
// The white fill of "Reset !": x 0 … 767, y 0 … 511, where in the picture.
void FillMapWhite(Picture& picture);
// A yellow cross in every cell of columns 0 … 96 and rows 0 … 64 (or of a
// larger map's columns and rows) whose key is listed.
void ShowSelected(Picture& picture, const std::vector<std::string>& entries, int columns = kCellColumns + 1,
                  int rows = kCellRows + 1);

} // namespace nimbrel
