#include "weather_overview.h"


#include "formats.h"
#include "picture.h"
#include "user_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace nimbrel {

namespace {

// Plasma at nine even stops (dark blue-violet, magenta, orange, yellow);
// between them linear in RGB, which stays within a shade of the full table.
// Its dark end is blue-violet rather than near-black purple, and every stop
// differs from the map's sea blues and land greens in hue as well as light.
constexpr std::array<Rgb, 9> kPlasma{{{13, 8, 135},
                                     {75, 3, 161},
                                     {125, 3, 168},
                                     {168, 34, 150},
                                     {203, 70, 121},
                                     {229, 107, 93},
                                     {248, 148, 65},
                                     {253, 195, 40},
                                     {240, 249, 33}}};

// x / 255 rounded, exact for x up to 65535 (255 is odd, so no halves).
constexpr uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

uint8_t Mix(int base, int over, int alpha)
{
    return static_cast<uint8_t>(Div255(static_cast<uint32_t>(base * (255 - alpha) + over * alpha)));
}

// A 5 x 7 pixel font for the legend: the command line has no font database
// to draw with, and the picture stays the same on every machine.
struct Glyph {
    char ch;
    const char* rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {',', {".....", ".....", ".....", ".....", ".....", "..#..", ".#..."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".....", "..#.."}},
    {':', {".....", "..#..", ".....", ".....", ".....", "..#..", "....."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
};

constexpr int kGlyphAdvance = 6;

const Glyph* GlyphOf(char ch)
{
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const Glyph& g : kGlyphs)
        if (g.ch == ch)
            return &g;
    return nullptr; // a blank
}

void PutPixel(Image& image, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    reinterpret_cast<Argb*>(image.scanLine(y))[x] = ArgbOf(c.r, c.g, c.b);
}

void FillRect(Image& image, int x, int y, int w, int h, Rgb c)
{
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            PutPixel(image, i, j, c);
}

int TextWidth(std::string_view text) { return static_cast<int>(text.size()) * kGlyphAdvance - 1; }

void DrawText(Image& image, int x, int y, std::string_view text, Rgb c)
{
    for (char ch : text) {
        if (const Glyph* g = GlyphOf(ch))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row][col] == '#')
                        PutPixel(image, x + col, y + row, c);
        x += kGlyphAdvance;
    }
}

Image Rgb32(const Image& image)
{
    return image.format() == Image::Format::Rgb32 ? image : image.convertToFormat(Image::Format::Rgb32);
}

std::string LowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    for (char& ch : ext)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

} // namespace

Rgb RampColour(int value)
{
    value = std::clamp(value, 0, 100);
    // Along the ramp by the square root of the value: the low chances an
    // operator sets most (0, 10, 20) lie far apart instead of in the ramp's
    // first, darkest eighth.
    const int scaled = static_cast<int>(std::lround(std::sqrt(value / 100.0) * 800)); // 0 … 800, 100 per stop
    const int i = std::min(scaled / 100, 7);
    const int f = scaled - i * 100;
    const Rgb a = kPlasma[static_cast<size_t>(i)], b = kPlasma[static_cast<size_t>(i + 1)];
    auto lerp = [f](int x, int y) { return static_cast<uint8_t>(x + ((y - x) * f + (y > x ? 50 : -50)) / 100); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b)};
}

Rgb TintedPixel(Rgb base, const StoredChance& chance)
{
    if (!chance.isSet())
        return base;
    if (!chance.inRange())
        return kOutOfRangeColour;
    const Rgb c = RampColour(chance.value);
    return {Mix(base.r, c.r, kTintAlpha), Mix(base.g, c.g, kTintAlpha), Mix(base.b, c.b, kTintAlpha)};
}

void TintCells(Image& image, const WeatherGrid& grid, bool rain)
{
    const int columns = std::min(grid.columns(), (image.width() + kCellSize - 1) / kCellSize);
    const int rows = std::min(grid.rows(), (image.height() + kCellSize - 1) / kCellSize);
    // By the sectors held, not by the cells: a large map has a million.
    for (const Cell cell : grid.held()) {
        const int c = cell.c, r = cell.r;
        if (c >= columns || r >= rows)
            continue;
        const int y1 = std::min(image.height(), (r + 1) * kCellSize);
        const SectorWeather& w = grid.at(c, r);
        const StoredChance& chance = rain ? w.rain : w.cold;
        if (!chance.isSet())
            continue;
        const int x0 = c * kCellSize, x1 = std::min(image.width(), x0 + kCellSize);
        if (!chance.inRange()) {
            const Argb solid = ArgbOf(kOutOfRangeColour.r, kOutOfRangeColour.g, kOutOfRangeColour.b);
            for (int y = r * kCellSize; y < y1; ++y)
                std::fill(reinterpret_cast<Argb*>(image.scanLine(y)) + x0,
                          reinterpret_cast<Argb*>(image.scanLine(y)) + x1, solid);
            continue;
        }
        // Two channels a step, each in its own 16-bit lane: red with
        // blue, then alpha with green; no lane can carry into the next.
        const Rgb t = RampColour(chance.value);
        constexpr uint32_t keep = 255 - kTintAlpha, lanes = 0x00FF00FFu;
        const uint32_t tintRB = (uint32_t{t.r} << 16 | t.b) * kTintAlpha;
        const uint32_t tintAG = (uint32_t{255} << 16 | t.g) * kTintAlpha;
        auto div255 = [](uint32_t x) {
            x += 0x00800080u;
            return ((x + ((x >> 8) & lanes)) >> 8) & lanes;
        };
        for (int y = r * kCellSize; y < y1; ++y) {
            Argb* line = reinterpret_cast<Argb*>(image.scanLine(y));
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = line[x];
                const uint32_t rb = div255((p & lanes) * keep + tintRB);
                const uint32_t ag = div255(((p >> 8) & lanes) * keep + tintAG);
                line[x] = rb | (ag << 8);
            }
        }
    }
}

Image TintedMap(const Image& map, const WeatherGrid& grid, bool rain)
{
    Image out;
    if (map.isNull() || map.width() == 0 || map.height() == 0) {
        out = Image(kMapWidth, kMapHeight, Image::Format::Rgb32);
        out.fill(ArgbOf(kPlainBackground.r, kPlainBackground.g, kPlainBackground.b));
    } else {
        out = Rgb32(map);
    }
    TintCells(out, grid, rain);
    return out;
}

namespace {

// Draws the legend over rows top … top + kLegendHeight - 1 of img.
void DrawLegendAt(Image& img, int top, const LegendInfo& info)
{
    FillRect(img, 0, top, img.width(), kLegendHeight, {240, 240, 240});
    constexpr Rgb ink{20, 20, 20};
    const std::string title = std::string(info.rain ? "Rain chance" : "Cold chance") + " from the " +
                              (info.source == WeatherSource::Settings ? "settings file" : "world save");
    DrawText(img, 8, top + 4, title, ink);

    // The ramp, three pixels a step, with 0, 50 and 100 marked below it.
    constexpr int rampX = 8, step = 3;
    const int rampY = top + 15;
    for (int v = 0; v <= 100; ++v)
        FillRect(img, rampX + v * step, rampY, step, 12, RampColour(v));
    for (int v : {0, 50, 100}) {
        const int x = rampX + v * step + 1;
        FillRect(img, x, rampY + 12, 1, 3, ink);
        const std::string label = std::to_string(v);
        DrawText(img, x - TextWidth(label) / 2, rampY + 17, label, ink);
    }

    auto swatch = [&](int x, Rgb fill, std::string_view label) {
        FillRect(img, x, rampY, 12, 12, ink);
        FillRect(img, x + 1, rampY + 1, 10, 10, fill);
        DrawText(img, x + 17, rampY + 3, label, ink);
        return x + 17 + TextWidth(label) + 16;
    };
    int x = rampX + 101 * step + 20;
    x = swatch(x, kPlainBackground, "not set");
    x = swatch(x, kOutOfRangeColour, "out of range");
    const std::string count = std::to_string(info.setCount) + (info.setCount == 1 ? " sector set" : " sectors set");
    DrawText(img, x, rampY + 3, count, ink);
    if (!info.note.empty())
        DrawText(img, rampX + 101 * step + 20, rampY + 17, info.note, {160, 0, 0});
}

} // namespace

Image DrawLegend(const LegendInfo& info, int width)
{
    Image img(std::max(width, 1), kLegendHeight, Image::Format::Rgb32);
    DrawLegendAt(img, 0, info);
    return img;
}

bool OverviewFits(int mapWidth, int mapHeight)
{
    const int64_t pixels = int64_t{std::max(mapWidth, kMapWidth)} * (int64_t{std::max(mapHeight, 0)} + kLegendHeight);
    return pixels <= kMaxPicturePixels && pixels * 4 <= kMaxPictureBytes;
}

// One picture, drawn in place: each large image costs its page faults again.
Image WeatherOverview(const Image& map, const WeatherGrid& grid, const LegendInfo& info, Size plainSize)
{
    const bool plain = map.isNull() || map.width() == 0 || map.height() == 0;
    // Converted only when it is not already 32-bit RGB: a copy of a large
    // map would cost its page faults again.
    const Image converted = plain || map.format() == Image::Format::Rgb32 ? Image() : Rgb32(map);
    const Image& base = converted.isNull() ? map : converted;
    const int mapWidth = plain ? plainSize.width : base.width(), mapHeight = plain ? plainSize.height : base.height();
    const int width = std::max(mapWidth, kMapWidth);
    Image out(width, mapHeight + kLegendHeight, Image::Format::Rgb32);
    const Argb background = plain ? ArgbOf(kPlainBackground.r, kPlainBackground.g, kPlainBackground.b)
                                  : ArgbOf(240, 240, 240);
    for (int y = 0; y < mapHeight; ++y) {
        Argb* line = reinterpret_cast<Argb*>(out.scanLine(y));
        if (!plain)
            std::copy_n(reinterpret_cast<const Argb*>(base.constScanLine(y)), mapWidth, line);
        std::fill(line + (plain ? 0 : mapWidth), line + width, background);
    }
    // The map's own area, sharing out's pixels, so the tint stays off the
    // margins.
    Image area = Image::Wrap(out.bits(), mapWidth, mapHeight, out.bytesPerLine(), Image::Format::Rgb32);
    TintCells(area, grid, info.rain);
    DrawLegendAt(out, mapHeight, info);
    return out;
}

bool IsOverviewExtension(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    return ext == "png" || ext == "bmp";
}

void SaveOverview(const Image& image, const std::string& path)
{
    const std::string ext = LowerExtension(path);
    std::string bytes;
    if (ext == "bmp") {
        // As a bitmap picture of it saves, without copying it into one.
        bytes = EncodeBmp(image, image.format() == Image::Format::Indexed8 ? 8 : image.hasAlphaChannel() ? 32 : 24);
    } else if (ext == "png") {
        bytes = EncodePng(image);
    } else {
        std::string typed = std::filesystem::path(path).extension().string();
        if (!typed.empty())
            typed.erase(0, 1);
        throw UserError("Unknown picture file extension (." + typed + ")");
    }
    // Not synced: a picture that can be drawn again is not worth waiting
    // for the disk.
    WritePictureFile(bytes, path, false);
}

} // namespace nimbrel
