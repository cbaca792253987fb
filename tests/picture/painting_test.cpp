// Painting marks into a picture's own pixels.
#include "picture_test_util.h"

#include "painting.h"

#include <functional>
#include <set>
#include <utility>

namespace nimbrel::testing {
namespace {

// The positions whose colour differs from `background`.
std::set<std::pair<int, int>> Painted(const Image& image, Argb background)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                out.insert({x, y});
    return out;
}

std::set<std::pair<int, int>> CrossAt(int c, int r)
{
    std::set<std::pair<int, int>> out;
    for (const Point& p : CrossPixels({c, r}))
        out.insert({p.x, p.y});
    return out;
}

// After a failed load at start there is no picture; the first mark makes a
// white map-sized one that holds only that mark.
TEST(Painting, WhiteAfterFailedLoad)
{
    Picture view;
    EXPECT_NE(ErrorOf([&] { view = LoadPicture("/nonexistent/default.bmp"); }), "");
    ASSERT_TRUE(view.isNone());
    PaintCross(view, {2, 1}, kYellow);
    ASSERT_EQ(view.kind(), PictureKind::Bitmap);
    EXPECT_EQ(view.width(), 768);
    EXPECT_EQ(view.height(), 512);
    EXPECT_EQ(Painted(view.image(), ArgbOf(255, 255, 255)), CrossAt(2, 1));
    EXPECT_EQ(view.image().pixel(17, 9), ArgbOf(255, 255, 0));
}

// Icons and metafiles refuse every painting step.
TEST(Painting, NonBitmapsRefuse)
{
    const std::vector<std::function<void(Picture&)>> steps = {
        [](Picture& p) { PaintCross(p, {0, 0}, kBlack); },
        [](Picture& p) { PaintOutline(p, {0, 0}, {0, 0}, kRed); }, // even one that covers no pixel
        [](Picture& p) { FillMapWhite(p); },
        [](Picture& p) { ShowSelected(p, {"-64,0", "64,0"}); },
    };
    for (PictureKind kind : {PictureKind::Icon, PictureKind::Metafile}) {
        Picture p = Picture::FromImage(Filled(16, 16, ArgbOf(1, 2, 3)), kind);
        for (const auto& step : steps)
            EXPECT_EQ(ErrorOf([&] { step(p); }), "Can only modify an image if it contains a bitmap");
        EXPECT_EQ(p.kind(), kind);
    }
    // A scan that finds no listed cell paints nothing and so fails nothing.
    Picture icon = Picture::FromImage(Filled(16, 16, ArgbOf(1, 2, 3)), PictureKind::Icon);
    EXPECT_EQ(ErrorOf([&] { ShowSelected(icon, {"-64,0", "junk"}); }), "");
}

// Replaces colours and clips to the picture.
TEST(Painting, ReplacesAndClips)
{
    Picture p = Picture::FromImage(Filled(20, 12, ArgbOf(0, 0, 255, 100), Image::Format::Argb32));
    PaintOutline(p, {-5, 2}, {25, 30}, kYellow);
    PaintCross(p, {2, 1}, kRed); // x 17 … 23: partly outside
    PaintCross(p, {-1, 5}, kRed);
    std::set<std::pair<int, int>> expected;
    for (int x = 0; x < 20; ++x)
        expected.insert({x, 2});
    for (const auto& px : CrossAt(2, 1))
        if (px.first < 20 && px.second < 12)
            expected.insert(px);
    EXPECT_EQ(Painted(p.image(), ArgbOf(0, 0, 255, 100)), expected);
    EXPECT_EQ(p.image().pixel(5, 2), ArgbOf(255, 255, 0)); // opaque: replaced, not blended
    EXPECT_EQ(p.image().pixel(17, 9), ArgbOf(255, 0, 0));
}

// Bitmaps made in memory take exact colours.
TEST(Painting, ExactColours)
{
    Picture p = Picture::FromImage(Filled(8, 8, ArgbOf(0, 0, 0)));
    PaintCross(p, {0, 0}, kRed);
    EXPECT_EQ(p.image().pixel(1, 1), ArgbOf(255, 0, 0));
    EXPECT_EQ(p.bitDepth(), 24);
}

// An empty bitmap, from a 0-byte file, is a picture of no pixels: painting
// is clipped away entirely and does not replace it.
TEST(Painting, EmptyBitmapStaysEmpty)
{
    Picture p = DecodePicture(PictureKind::Bitmap, "");
    PaintCross(p, {0, 0}, kYellow);
    FillMapWhite(p);
    ShowSelected(p, {"0,0"});
    EXPECT_EQ(p.kind(), PictureKind::Bitmap);
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
}

std::vector<Argb> Greys(int n)
{
    std::vector<Argb> out;
    for (int i = 0; i < n; ++i) {
        const int v = i * 255 / (n - 1);
        out.push_back(ArgbOf(v, v, v));
    }
    return out;
}

// Paletted pictures are painted in their own format: the colour's entry,
// else a new entry while the depth has room, else the nearest entry.
TEST(Painting, PalettedKeepDepth)
{
    const Argb black = ArgbOf(0, 0, 0), white = ArgbOf(255, 255, 255), yellow = ArgbOf(255, 255, 0);
    struct Case {
        int depth;
        std::vector<Argb> palette;
        Rgb colour;
        int index;    // the entry the mark's pixels get
        int entries;  // the palette's size afterwards
    };
    const Case cases[] = {
        {8, {black, yellow}, kYellow, 1, 2},   // its own entry
        {8, {black, yellow}, kRed, 2, 3},      // added
        {8, Greys(256), kRed, 85, 256},        // full: nearest grey
        {4, Greys(12), kYellow, 12, 13},       // room up to 16
        {4, Greys(16), kYellow, 10, 16},
        {1, {black}, kYellow, 1, 2},
        {1, {black, white}, kYellow, 1, 2},    // nearest of two
        {1, {black, white}, kRed, 0, 2},       // red grid lines on a 1-bit map are black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << "-bit, " << c.palette.size() << " entries, case "
                                          << (&c - cases));
        Picture p = PalettedPicture(16, 16, c.depth, c.palette);
        ASSERT_EQ(p.bitDepth(), c.depth);
        PaintCross(p, {0, 0}, c.colour);
        PaintOutline(p, {8, 8}, {15, 15}, c.colour);
        const Image& image = p.image();
        ASSERT_EQ(image.format(), Image::Format::Indexed8);
        EXPECT_EQ(image.colorCount(), c.entries);
        EXPECT_EQ(image.pixelIndex(1, 1), c.index);
        EXPECT_EQ(image.pixelIndex(15, 8), c.index);
        EXPECT_EQ(image.pixelIndex(0, 0), 0);
        const std::string saved = EncodePicture(p);
        EXPECT_EQ(SavedBpp(saved), c.depth);
        EXPECT_EQ(Argb32(DecodePicture(PictureKind::Bitmap, saved).image()), Argb32(image));
    }
}

// Painting wholly outside adds no palette entry.
TEST(Painting, OutsideAddsNoPalette)
{
    Picture p = PalettedPicture(16, 16, 8, {ArgbOf(0, 0, 0)});
    PaintCross(p, {5, 5}, kYellow);
    EXPECT_EQ(p.image().colorCount(), 1);
}

// The white fill of "Reset !": x 0 … 767, y 0 … 511, where the picture has them.
TEST(Painting, FillMapWhite)
{
    const Argb red = ArgbOf(255, 0, 0), white = ArgbOf(255, 255, 255);
    Picture large = Picture::FromImage(Filled(800, 600, red));
    FillMapWhite(large);
    std::set<std::pair<int, int>> beyond;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            if (x >= 768 || y >= 512)
                beyond.insert({x, y});
    EXPECT_EQ(Painted(large.image(), white), beyond);

    Picture small = Picture::FromImage(Filled(100, 50, red));
    FillMapWhite(small);
    EXPECT_EQ(small.image(), Filled(100, 50, white));

    Picture none;
    FillMapWhite(none);
    EXPECT_EQ(none.image(), Filled(768, 512, white));
}

// "Show !": a yellow cross in every cell of columns 0 … 96 and rows 0 … 64
// whose key is listed; other entries are ignored.
TEST(Painting, ShowSelected)
{
    const Argb grey = ArgbOf(50, 50, 50);
    Picture p = Picture::FromImage(Filled(784, 528, grey)); // room for column 96 and row 64
    ShowSelected(p, {"6080,0", "0,4032", "6144,4096", "64,64", "64,64", "-64,0", "6208,0", "0,4160", "64, 64",
                     "064,64", "junk", ""});
    std::set<std::pair<int, int>> expected;
    for (const auto& [c, r] : {std::pair{95, 0}, {0, 63}, {96, 64}, {1, 1}})
        expected.merge(CrossAt(c, r));
    EXPECT_EQ(Painted(p.image(), grey), expected);
    EXPECT_EQ(p.image().pixel(9, 9), ArgbOf(255, 255, 0));

    Picture none;
    ShowSelected(none, {});
    ShowSelected(none, {"-64,0"});
    EXPECT_TRUE(none.isNone()); // nothing painted, so no blank picture either
    ShowSelected(none, {"0,0"});
    EXPECT_EQ(Painted(none.image(), ArgbOf(255, 255, 255)), CrossAt(0, 0));
}

} // namespace
} // namespace nimbrel::testing
