// Map-sized pictures: decoding and encoding BMP (Qt's reader alongside, for
// scale), encoding an overview's PNG (Qt's writer as the overview used it
// alongside), the grid, "Show !" over a full selection, the white fill.
#include "formats.h"
#include "painting.h"
#include "picture.h"
#include "picture_qt.h"
#include "raster.h"
#include "weather_overview.h"

#include <benchmark/benchmark.h>

#include <QBuffer>

#include <string>
#include <vector>

using namespace nimbrel;

namespace {

// A 768 x 512 map: 24-bit, or 8-bit with a 200-colour palette.
Picture Map(int depth)
{
    // Builds the indexed form from a 200-entry palette; each pixel stores (x * 7 + y * 3) % 200,
    // so every index falls inside the palette. For example, x = 10 and y = 5 give 85.
    if (depth == 8) {
        Image image(kMapWidth, kMapHeight, Image::Format::Indexed8);
        std::vector<Argb> palette;
        for (int i = 0; i < 200; ++i)
            palette.push_back(ArgbOf(i, (i * 5) % 256, 255 - i));
        image.setColorTable(palette);
        for (int y = 0; y < kMapHeight; ++y)
            for (int x = 0; x < kMapWidth; ++x)
                image.scanLine(y)[x] = uint8_t((x * 7 + y * 3) % 200);
        return Picture::FromImage(std::move(image));
    }
    // In the 24-bit form each channel is reduced modulo 200, so no channel goes above 199.
    Image image(kMapWidth, kMapHeight, Image::Format::Rgb32);
    for (int y = 0; y < kMapHeight; ++y)
        for (int x = 0; x < kMapWidth; ++x)
            image.setPixel(x, y, ArgbOf((x * 7) % 200, (y * 3) % 200, (x + y) % 200));
    return Picture::FromImage(std::move(image));
}

void BM_DecodeBmp(benchmark::State& state)
{
    // The input bytes come from EncodePicture, so each decode reads a bitmap of the depth the
    // argument chose: 24 or 8.
    const std::string bytes = EncodePicture(Map(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePicture(PictureKind::Bitmap, bytes));
}
BENCHMARK(BM_DecodeBmp)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_DecodeBmpWithQt(benchmark::State& state)
{
    // Qt decodes the very same bytes, so the two timings compare like for like.
    const std::string bytes = EncodePicture(Map(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "BMP"));
}
BENCHMARK(BM_DecodeBmpWithQt)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_EncodeBmp(benchmark::State& state)
{
    const Picture map = Map(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePicture(map));
}
BENCHMARK(BM_EncodeBmp)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

// The overview of the map with a quarter of its sectors tinted.
Image Overview()
{
    // Only every second column and row is filled, which tints a quarter of the cells. Each rain
    // value is (c + r) % 101, which stays within 0 to 100; for example c = 4 and r = 2 give 6.
    WeatherGrid grid;
    for (int c = 0; c < kCellColumns; c += 2)
        for (int r = 0; r < kCellRows; r += 2)
            grid.at(c, r).rain = {StoredChance::State::Number, (c + r) % 101};
    return WeatherOverview(Map(24).image(), grid, LegendInfo{});
}

void BM_EncodeOverviewPng(benchmark::State& state)
{
    // The overview is built once, before the loop, so only the PNG encoding is timed.
    const Image overview = Overview();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePng(overview));
}
BENCHMARK(BM_EncodeOverviewPng)->Unit(benchmark::kMicrosecond);

void BM_EncodeOverviewPngWithQt(benchmark::State& state)
{
    // Converted to a QImage once; quality 80 is passed as the overview used it.
    const QImage overview = ToQImage(Overview());
    for (auto _ : state) {
        // A fresh array and buffer each round, so the bytes never pile up across iterations.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        overview.save(&buffer, "PNG", 80);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EncodeOverviewPngWithQt)->Unit(benchmark::kMicrosecond);

void BM_DrawGrid(benchmark::State& state)
{
    const Picture map = Map(int(state.range(0)));
    for (auto _ : state) {
        // Each round draws on its own Picture taken from map, not on the one drawn in the round
        // before.
        Picture p = map;
        DrawGrid(p);
        benchmark::DoNotOptimize(p.image().constBits());
    }
}
BENCHMARK(BM_DrawGrid)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_ShowSelectedWholeMap(benchmark::State& state)
{
    // A key for every cell, column by column, so ShowSelected sees the whole map selected.
    std::vector<std::string> keys;
    for (int c = 0; c < kCellColumns; ++c)
        for (int r = 0; r < kCellRows; ++r)
            keys.push_back(SectorKey(SectorOfCell({c, r})));
    const Picture map = Map(24);
    for (auto _ : state) {
        Picture p = map;
        ShowSelected(p, keys);
        benchmark::DoNotOptimize(p.image().constBits());
    }
}
BENCHMARK(BM_ShowSelectedWholeMap)->Unit(benchmark::kMicrosecond);

void BM_FillMapWhite(benchmark::State& state)
{
    const Picture map = Map(24);
    for (auto _ : state) {
        Picture p = map;
        FillMapWhite(p);
        benchmark::DoNotOptimize(p.image().constBits());
    }
}
BENCHMARK(BM_FillMapWhite)->Unit(benchmark::kMicrosecond);

} // namespace
