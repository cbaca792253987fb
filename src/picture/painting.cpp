#include "painting.h"

#include "user_error.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace nimbrel {

namespace {

// Painting into no picture first makes the blank picture a view of the
// map's size shows; only bitmaps take paint.
void EnsureBitmap(Picture& picture)
{
    if (picture.isNone()) {
        Image blank(kMapWidth, kMapHeight, Image::Format::Rgb32);
        blank.fill(ArgbOf(255, 255, 255));
        picture = Picture::FromImage(std::move(blank));
    }
    if (picture.kind() != PictureKind::Bitmap)
        throw UserError("Can only modify an image if it contains a bitmap");
}

// The value to store for a colour in the picture's own format. Paletted
// pixels take the colour's entry, else a new entry while the depth has room,
// else the nearest entry; a 1-bit picture thus paints red as black.
uint32_t PixelValue(Picture& picture, Rgb colour)
{
    Image& image = picture.image();
    const Argb rgb = ArgbOf(colour.r, colour.g, colour.b);
    if (image.format() != Image::Format::Indexed8)
        return rgb;
    const std::vector<Argb> table = image.colorTable();
    for (size_t i = 0; i < table.size(); ++i)
        if ((table[i] & kRgbMask) == (rgb & kRgbMask))
            return uint32_t(i);
    const int capacity = 1 << std::clamp(picture.bitDepth(), 1, 8);
    if (table.size() < size_t(capacity)) {
        image.setColor(int(table.size()), rgb);
        return uint32_t(table.size());
    }
    uint32_t best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
        const int dr = RedOf(table[i]) - colour.r, dg = GreenOf(table[i]) - colour.g, db = BlueOf(table[i]) - colour.b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = uint32_t(i);
        }
    }
    return best;
}

// Sets pixels one by one, resolving the colour at the first pixel that lands
// in the picture, so that marks wholly outside add no palette entry.
class Painter {
public:
    Painter(Picture& picture, Rgb colour) : picture_(picture), colour_(colour) { EnsureBitmap(picture_); }

    void set(int64_t x, int64_t y)
    {
        Image& image = picture_.image();
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return;
        if (!resolved_) {
            value_ = PixelValue(picture_, colour_);
            resolved_ = true;
        }
        if (image.format() == Image::Format::Indexed8)
            image.scanLine(int(y))[x] = uint8_t(value_);
        else
            image.setPixel(int(x), int(y), value_);
    }

    // The rectangle x 0 … w-1, y 0 … h-1, already clipped to the picture.
    void fill(int w, int h)
    {
        if (w <= 0 || h <= 0)
            return;
        set(0, 0);
        Image& image = picture_.image();
        for (int y = 0; y < h; ++y) {
            if (image.format() == Image::Format::Indexed8)
                std::fill_n(image.scanLine(y), w, uint8_t(value_));
            else
                std::fill_n(reinterpret_cast<Argb*>(image.scanLine(y)), w, Argb(value_));
        }
    }

private:
    Picture& picture_;
    Rgb colour_;
    uint32_t value_ = 0;
    bool resolved_ = false;
};

} // namespace

void PaintPixels(Picture& picture, std::span<const Point> pixels, Rgb colour)
{
    Painter painter(picture, colour);
    for (const Point& p : pixels)
        painter.set(p.x, p.y);
}

void PaintCross(Picture& picture, Cell cell, Rgb colour)
{
    const auto pixels = CrossPixels(cell);
    PaintPixels(picture, pixels, colour);
}

void PaintOutline(Picture& picture, Point a, Point b, Rgb colour)
{
    PaintPixels(picture, OutlinePixels(a, b), colour);
}

void FillMapWhite(Picture& picture)
{
    Painter painter(picture, kWhite);
    painter.fill(std::min(picture.width(), kMapWidth), std::min(picture.height(), kMapHeight));
}

void ShowSelected(Picture& picture, const std::vector<std::string>& entries, int columns, int rows)
{
    // By the entries, not by the cells: a large map has millions of cells.
    // An entry counts only in the exact form its cell's key takes.
    for (const std::string& entry : entries) {
        const size_t comma = entry.find(',');
        if (comma == std::string::npos)
            continue;
        int32_t x = 0, y = 0;
        const char* end = entry.data() + entry.size();
        const auto [xe, xerr] = std::from_chars(entry.data(), entry.data() + comma, x);
        const auto [ye, yerr] = std::from_chars(entry.data() + comma + 1, end, y);
        if (xerr != std::errc() || yerr != std::errc() || xe != entry.data() + comma || ye != end)
            continue;
        const Cell cell = CellOfSector({x, y});
        if (cell.c < 0 || cell.r < 0 || cell.c >= columns || cell.r >= rows || SectorKey(SectorOfCell(cell)) != entry)
            continue;
        PaintCross(picture, cell, kYellow);
    }
}

} // namespace nimbrel
