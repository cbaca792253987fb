// The colours of the weather overview and the cells they tint.
#include "weather_overview.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace {

double Luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

StoredChance Num(int32_t v) { return {StoredChance::State::Number, v}; }

} // namespace

// Ramp runs dark to light from viridis ends.
TEST(WeatherTint, RampDarkToLight)
{
    EXPECT_EQ(RampColour(0), (Rgb{68, 1, 84}));
    EXPECT_EQ(RampColour(50), (Rgb{33, 144, 140}));
    EXPECT_EQ(RampColour(100), (Rgb{253, 231, 37}));
    // Lighter with every step, so the order reads without telling hues apart.
    for (int v = 1; v <= 100; ++v)
        EXPECT_GT(Luminance(RampColour(v)), Luminance(RampColour(v - 1))) << v;
    EXPECT_EQ(RampColour(-3), RampColour(0));
    EXPECT_EQ(RampColour(140), RampColour(100));
}

// Only set cells change and out of range is opaque.
TEST(WeatherTint, OnlySetCells)
{
    WeatherGrid grid;
    grid.at(0, 0).rain = Num(0);
    grid.at(1, 0).rain = Num(101);
    grid.at(2, 0).rain = {StoredChance::State::NotANumber, 0};
    grid.at(3, 0).cold = Num(50);
    grid.at(96, 64).rain = Num(20); // beyond a 768 x 512 map
    QImage img(770, 520, QImage::Format_RGB32); // a map a little larger than usual
    img.fill(qRgb(10, 200, 30));
    TintCells(img, grid, true);
    const Rgb base{10, 200, 30};
    auto at = [&](int x, int y) {
        const QRgb p = img.pixel(x, y);
        return Rgb{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
    };
    const Rgb tinted = TintedPixel(base, Num(0));
    EXPECT_NE(tinted, base);
    EXPECT_EQ(at(0, 0), tinted);
    EXPECT_EQ(at(7, 7), tinted);
    EXPECT_EQ(at(8, 8), base);
    EXPECT_EQ(at(12, 3), kOutOfRangeColour);
    EXPECT_EQ(at(20, 3), kOutOfRangeColour) << "not a number";
    EXPECT_EQ(at(28, 3), base) << "cold is not shown";
    EXPECT_EQ(at(769, 519), TintedPixel(base, Num(20))) << "the grid's last cell, clipped";

    // Half the tint, half the map: neither hides the other.
    const Rgb mid = TintedPixel({0, 0, 0}, Num(100));
    EXPECT_GT(mid.r, 100);
    EXPECT_LT(mid.r, 200);
}
