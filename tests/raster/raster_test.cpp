// The sector grid over a map picture, pixel for pixel.
#include "../picture/picture_test_util.h"

#include "raster.h"

namespace nimbrel::testing {
namespace {

const Argb kGround = ArgbOf(20, 90, 30);
const Argb kGridRed = ArgbOf(255, 0, 0);

// Vertical stroke i covers x = 8i, y 0 … 511 (i = 1 … 96); horizontal stroke
// i covers y = 8i, x 0 … 767 (i = 1 … 64).
bool OnGrid(int x, int y)
{
    return (x > 0 && x % 8 == 0 && x <= 768 && y < 512) || (y > 0 && y % 8 == 0 && y <= 512 && x < 768);
}

// Exact pixels on maps of every size.
TEST(DrawGrid, EverySize)
{
    for (const Size size : {Size{768, 512}, Size{800, 600}, Size{769, 513}, Size{100, 50}}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        Picture p = Picture::FromImage(Filled(size.width, size.height, kGround));
        DrawGrid(p);
        const Image& image = p.image();
        ASSERT_EQ(image.size(), size);
        int wrong = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                if (image.pixel(x, y) != (OnGrid(x, y) ? kGridRed : kGround) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }
}

// A map-sized picture has 95 by 63 lines and none at the edge.
TEST(DrawGrid, MapSized)
{
    Picture p = Picture::FromImage(Filled(768, 512, kGround));
    DrawGrid(p);
    int columns = 0, rows = 0;
    for (int x = 0; x < 768; ++x)
        columns += p.image().pixel(x, 3) == kGridRed;
    for (int y = 0; y < 512; ++y)
        rows += p.image().pixel(3, y) == kGridRed;
    EXPECT_EQ(columns, 95);
    EXPECT_EQ(rows, 63);
    EXPECT_EQ(p.image().pixel(0, 0), kGround);
    EXPECT_EQ(p.image().pixel(760, 504), kGridRed);
}

using RasterTheMapTest = TempDirTest;

// Each press starts again from the file.
TEST_F(RasterTheMapTest, EachPressReloads)
{
    SavePicture(Picture::FromImage(Filled(768, 512, kGround)), path("map.bmp"));
    Picture once;
    RasterTheMap(once, path("map.bmp"));
    Picture twice;
    RasterTheMap(twice, path("map.bmp"));
    RasterTheMap(twice, path("map.bmp"));
    EXPECT_EQ(Argb32(twice.image()), Argb32(once.image()));
    EXPECT_EQ(once.image().pixel(8, 100), kGridRed);
}

// Refused load keeps the picture and its grid.
TEST_F(RasterTheMapTest, RefusedLoad)
{
    SavePicture(Picture::FromImage(Filled(768, 512, kGround)), path("map.bmp"));
    WriteFile(path("bad.bmp"), "not a bitmap");
    Picture page;
    RasterTheMap(page, path("map.bmp"));
    const Image before = page.image();
    // Missing, not a bitmap, unknown extension, and an emptied name, which
    // leaves the program directory alone.
    for (const std::string& source : {path("none.bmp"), path("bad.bmp"), path("map.txt"), dir_.string() + "/"}) {
        EXPECT_NE(ErrorOf([&] { RasterTheMap(page, source); }), "") << source;
        EXPECT_EQ(page.image(), before);
    }
    EXPECT_EQ(ErrorOf([&] { RasterTheMap(page, dir_.string() + "/"); }), "Unknown picture file extension (.)");
}

// A metafile loads, then refuses the grid (an icon does the same: the
// command line's tests show it).
TEST_F(RasterTheMapTest, MetafileRefusesGrid)
{
    // A placeable Windows metafile of 96 x 48 pixels.
    Bytes wmf;
    wmf.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(1440).u16(720).u16(1440).u32(0).u16(0);
    wmf.u16(1).u16(9).u16(0x300).u32(12).u16(0).u32(3).u16(0).u32(3).u16(0);
    WriteFile(path("map.wmf"), wmf.s);
    Picture page;
    EXPECT_EQ(ErrorOf([&] { RasterTheMap(page, path("map.wmf")); }), "Can only modify an image if it contains a bitmap");
    EXPECT_EQ(page.kind(), PictureKind::Metafile);
    EXPECT_EQ(page.width(), 96);
}

// Paletted map keeps its depth with red added.
TEST_F(RasterTheMapTest, PalettedMap)
{
    const Picture map = PalettedPicture(768, 512, 8, {ArgbOf(0, 0, 0), ArgbOf(0, 128, 255)});
    SavePicture(map, path("map.bmp"));
    Picture page;
    RasterTheMap(page, path("map.bmp"));
    SavePicture(page, path("rastred_map.bmp"));
    const std::string saved = ReadFile(path("rastred_map.bmp"));
    EXPECT_EQ(SavedBpp(saved), 8);
    const Image image = DecodePicture(PictureKind::Bitmap, saved).image();
    ASSERT_EQ(image.format(), Image::Format::Indexed8);
    EXPECT_EQ(image.colorCount(), 3);
    EXPECT_EQ(image.pixel(16, 5), kGridRed);
    EXPECT_EQ(image.pixel(15, 5), ArgbOf(0, 0, 0));
}

} // namespace
} // namespace nimbrel::testing
