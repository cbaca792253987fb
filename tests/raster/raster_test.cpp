// The sector grid over a map picture, pixel for pixel.
#include "../picture/picture_test_util.h"

#include "raster.h"

namespace nimbrel::testing {
namespace {

const QRgb kGround = qRgb(20, 90, 30);
const QRgb kGridRed = qRgb(255, 0, 0);

QImage Filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Vertical stroke i covers x = 8i, y 0 … 511 (i = 1 … 96); horizontal stroke
// i covers y = 8i, x 0 … 767 (i = 1 … 64).
bool OnGrid(int x, int y)
{
    return (x > 0 && x % 8 == 0 && x <= 768 && y < 512) || (y > 0 && y % 8 == 0 && y <= 512 && x < 768);
}

// Exact pixels on maps of every size.
TEST(DrawGrid, EverySize)
{
    for (const QSize size : {QSize(768, 512), QSize(800, 600), QSize(769, 513), QSize(100, 50)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << " x " << size.height());
        Picture p = Picture::FromImage(Filled(size.width(), size.height(), kGround));
        DrawGrid(p);
        const QImage& image = p.image();
        ASSERT_EQ(image.size(), size);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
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
    EXPECT_EQ(Argb(twice.image()), Argb(once.image()));
    EXPECT_EQ(once.image().pixel(8, 100), kGridRed);
}

// Refused load keeps the picture and its grid.
TEST_F(RasterTheMapTest, RefusedLoad)
{
    SavePicture(Picture::FromImage(Filled(768, 512, kGround)), path("map.bmp"));
    WriteFile(path("bad.bmp"), "not a bitmap");
    Picture page;
    RasterTheMap(page, path("map.bmp"));
    const QImage before = page.image();
    // Missing, not a bitmap, unknown extension, and an emptied name, which
    // leaves the program directory alone.
    for (const std::string& source : {path("none.bmp"), path("bad.bmp"), path("map.txt"), dir_.string() + "/"}) {
        EXPECT_NE(ErrorOf([&] { RasterTheMap(page, source); }), "") << source;
        EXPECT_EQ(page.image(), before);
    }
    EXPECT_EQ(ErrorOf([&] { RasterTheMap(page, dir_.string() + "/"); }), "Unknown picture file extension (.)");
}

// Icon loads then refuses the grid.
TEST_F(RasterTheMapTest, IconRefusesGrid)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(qRgb(1, 2, 3));
    SavePicture(Picture::FromImage(icon, PictureKind::Icon), path("map.ico"));
    Picture page;
    EXPECT_EQ(ErrorOf([&] { RasterTheMap(page, path("map.ico")); }), "Can only modify an image if it contains a bitmap");
    EXPECT_EQ(page.kind(), PictureKind::Icon);
    EXPECT_EQ(page.image().pixel(8, 8), qRgb(1, 2, 3));
}

// Paletted map keeps its depth with red added.
TEST_F(RasterTheMapTest, PalettedMap)
{
    const Picture map = PalettedPicture(768, 512, 8, {qRgb(0, 0, 0), qRgb(0, 128, 255)});
    SavePicture(map, path("map.bmp"));
    Picture page;
    RasterTheMap(page, path("map.bmp"));
    SavePicture(page, path("rastred_map.bmp"));
    const std::string saved = ReadFile(path("rastred_map.bmp"));
    EXPECT_EQ(SavedBpp(saved), 8);
    const QImage image = DecodePicture(PictureKind::Bitmap, Q(saved)).image();
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.colorCount(), 3);
    EXPECT_EQ(image.pixel(16, 5), kGridRed);
    EXPECT_EQ(image.pixel(15, 5), qRgb(0, 0, 0));
}

} // namespace
} // namespace nimbrel::testing
