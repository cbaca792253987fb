// The colours of the weather overview and the cells they tint.
#include "weather_overview.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace nimbrel;

namespace {

double Luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

StoredChance Num(int32_t v) { return {StoredChance::State::Number, v}; }

} // namespace

// Ramp runs dark to light between plasma's ends.
TEST(WeatherTint, RampDarkToLight)
{
    EXPECT_EQ(RampColour(0), (Rgb{13, 8, 135}));
    EXPECT_EQ(RampColour(50), (Rgb{242, 134, 75}));
    EXPECT_EQ(RampColour(100), (Rgb{240, 249, 33}));
    // Lighter with every step, so the order reads without telling hues apart.
    for (int v = 1; v <= 100; ++v)
        EXPECT_GT(Luminance(RampColour(v)), Luminance(RampColour(v - 1))) << v;
    EXPECT_EQ(RampColour(-3), RampColour(0));
    EXPECT_EQ(RampColour(140), RampColour(100));
}

// Low values stay visible over the sample map's dark sea as over its land:
// over each of its colours the untinted cell and the tints of 0, 10, 50
// and 100 all lie apart (CIE 1976 colour distance), and under any one tint
// the coast stays readable.
TEST(WeatherTint, ValuesApartOverLandAndWater)
{
    auto lab = [](Rgb c) {
        auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
        const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    auto distance = [&](Rgb a, Rgb b) {
        const auto p = lab(a), q = lab(b);
        return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    };
    // The sample map's colours (tools/sample_map.cpp), sea first.
    const struct {
        const char* name;
        Rgb colour;
    } ground[] = {
        {"deep sea", {18, 52, 110}}, {"sea", {32, 86, 160}},      {"shallows", {70, 130, 190}},
        {"beach", {222, 208, 150}},  {"lowland", {96, 160, 70}},  {"forest", {56, 120, 48}},
        {"hills", {120, 110, 80}},   {"rock", {150, 140, 130}},   {"snow", {245, 245, 250}},
    };
    constexpr double kApart = 15; // about six times the smallest difference the eye sees
    const int values[] = {0, 10, 50, 100};
    for (const auto& g : ground) {
        std::vector<std::pair<std::string, Rgb>> shown{{"unset", g.colour}};
        for (int v : values)
            shown.emplace_back(std::to_string(v), TintedPixel(g.colour, Num(v)));
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_GE(distance(shown[i].second, shown[j].second), kApart)
                    << g.name << ": " << shown[i].first << " and " << shown[j].first;
    }
    // The coast: the shallows meet the beach.
    for (int v = 0; v <= 100; v += 5)
        EXPECT_GE(distance(TintedPixel(ground[2].colour, Num(v)), TintedPixel(ground[3].colour, Num(v))), kApart) << v;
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
    Image img(770, 520, Image::Format::Rgb32); // a map a little larger than usual
    img.fill(ArgbOf(10, 200, 30));
    TintCells(img, grid, true);
    const Rgb base{10, 200, 30};
    auto at = [&](int x, int y) {
        const Argb p = img.pixel(x, y);
        return Rgb{uint8_t(RedOf(p)), uint8_t(GreenOf(p)), uint8_t(BlueOf(p))};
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
