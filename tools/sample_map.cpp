// Draws the sample world map that a first run shows: 768 x 512 pixels of
// sea, coast, lowland, forest, hills and snowy peaks from a seeded fractal
// noise, so the picture is the same on every build. --size draws one for a
// map of another size: one pixel per 8 world units (896x512 for a map of
// 7168 x 4096).
//   sample_map [--size WIDTHxHEIGHT] OUTPUT.bmp [SEED]
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t Hash(int x, int y, uint32_t seed)
{
    uint32_t h = seed ^ (static_cast<uint32_t>(x) * 0x27d4eb2dU) ^ (static_cast<uint32_t>(y) * 0x165667b1U);
    h ^= h >> 15;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    return h ^ (h >> 16);
}

double Lattice(int x, int y, uint32_t seed) { return (Hash(x, y, seed) & 0xffff) / 65535.0; }

double Smooth(double t) { return t * t * (3 - 2 * t); }

double ValueNoise(double x, double y, uint32_t seed)
{
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = Smooth(x - x0);
    const double fy = Smooth(y - y0);
    const double a = Lattice(x0, y0, seed), b = Lattice(x0 + 1, y0, seed);
    const double c = Lattice(x0, y0 + 1, seed), d = Lattice(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

double Height(int px, int py, int width, int height, uint32_t seed)
{
    double sum = 0, amp = 1, norm = 0, freq = 1.0 / 128;
    for (int octave = 0; octave < 6; ++octave) {
        sum += amp * ValueNoise(px * freq, py * freq, seed + static_cast<uint32_t>(octave) * 101);
        norm += amp;
        amp *= 0.5;
        freq *= 2;
    }
    // Lower the rim so the world is an island continent in an ocean.
    const double cx = width / 2.0, cy = height / 2.0;
    const double dx = (px - cx) / cx, dy = (py - cy) / cy;
    return sum / norm - 0.35 * (dx * dx + dy * dy);
}

QRgb Terrain(double h)
{
    struct Band {
        double top;
        QRgb colour;
    };
    static const Band bands[] = {
        {0.30, qRgb(18, 52, 110)},   {0.40, qRgb(32, 86, 160)},  {0.44, qRgb(70, 130, 190)},
        {0.46, qRgb(222, 208, 150)}, {0.55, qRgb(96, 160, 70)},  {0.62, qRgb(56, 120, 48)},
        {0.68, qRgb(120, 110, 80)},  {0.73, qRgb(150, 140, 130)}, {9.00, qRgb(245, 245, 250)},
    };
    for (const Band& b : bands)
        if (h < b.top)
            return b.colour;
    return bands[8].colour;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 768, height = 512;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            char x = 0;
            char rest = 0;
            if (std::sscanf(argv[++i], "%d%c%d%c", &width, &x, &height, &rest) != 3 || x != 'x' || width < 1 ||
                height < 1 || width > 16384 || height > 16384) {
                std::fprintf(stderr, "sample_map: --size takes WIDTHxHEIGHT in pixels, each 1 to 16384\n");
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: sample_map [--size WIDTHxHEIGHT] OUTPUT.bmp [SEED]\n");
        return 2;
    }
    const uint32_t seed = args.size() > 1 ? static_cast<uint32_t>(std::strtoul(args[1], nullptr, 10)) : 1999;
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, Terrain(Height(x, y, width, height, seed) + 0.12));
    if (!img.save(QString::fromLocal8Bit(args[0]), "BMP")) {
        std::fprintf(stderr, "sample_map: cannot write %s\n", args[0]);
        return 1;
    }
    return 0;
}
