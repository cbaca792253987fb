// Map-sized pictures: decoding and encoding BMP (Qt's reader alongside, for
// scale), the grid, "Show !" over a full selection, the white fill.
#include "painting.h"
#include "picture.h"
#include "raster.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace nimbrel;

namespace {

// A 768 x 512 map: 24-bit, or 8-bit with a 200-colour palette.
Picture Map(int depth)
{
    QImage image(kMapWidth, kMapHeight, QImage::Format_RGB32);
    for (int y = 0; y < kMapHeight; ++y)
        for (int x = 0; x < kMapWidth; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 200, (y * 3) % 200, (x + y) % 200));
    if (depth == 8) {
        QList<QRgb> palette;
        for (int i = 0; i < 200; ++i)
            palette.push_back(qRgb(i, (i * 5) % 256, 255 - i));
        return Picture::FromImage(image.convertToFormat(QImage::Format_Indexed8, palette));
    }
    return Picture::FromImage(image);
}

void BM_DecodeBmp(benchmark::State& state)
{
    const QByteArray bytes = EncodePicture(Map(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePicture(PictureKind::Bitmap, bytes));
}
BENCHMARK(BM_DecodeBmp)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_DecodeBmpWithQt(benchmark::State& state)
{
    const QByteArray bytes = EncodePicture(Map(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(bytes, "BMP"));
}
BENCHMARK(BM_DecodeBmpWithQt)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_EncodeBmp(benchmark::State& state)
{
    const Picture map = Map(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePicture(map));
}
BENCHMARK(BM_EncodeBmp)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_DrawGrid(benchmark::State& state)
{
    const Picture map = Map(int(state.range(0)));
    for (auto _ : state) {
        Picture p = map;
        DrawGrid(p);
        benchmark::DoNotOptimize(p.image().constBits());
    }
}
BENCHMARK(BM_DrawGrid)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_ShowSelectedWholeMap(benchmark::State& state)
{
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
