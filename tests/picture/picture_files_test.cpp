// Reading and writing picture files: kinds by extension, the operator's
// messages, BMP files the suite does not cover, metafiles, saving.
#include "picture_test_util.h"

#include "painting.h"
#include "replace_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace nimbrel::testing {
namespace {

// A 3 x 2 8-bit picture whose file has every part: header, 3-entry palette,
// rows of 3 pixels padded to 4 bytes.
std::string SmallBmp8()
{
    return MakeBmp(3, 2, 8, 0, {ArgbOf(255, 0, 0), ArgbOf(0, 255, 0), ArgbOf(0, 0, 255)},
                   std::string("\x00\x01\x02\x00\x02\x01\x00\x00", 8));
}

// An enhanced metafile of a header and an end record: a 20 x 10 mm frame on
// a device of 4 pixels a millimetre, so 80 x 40 pixels.
std::string SmallEmf()
{
    Bytes b;
    b.u32(1).u32(88).u32(0).u32(0).u32(79).u32(39).u32(0).u32(0).u32(2000).u32(1000);
    b.u32(0x464D4520).u32(0x10000).u32(108).u32(2).u16(1).u16(0).u32(0).u32(0).u32(0);
    b.u32(1920).u32(1080).u32(480).u32(270);
    b.u32(14).u32(20).u32(0).u32(16).u32(20);
    return b.s;
}

// A placeable Windows metafile: a box of 1440 x 720 units at 1440 units to
// the inch, so 96 x 48 pixels.
std::string SmallWmf()
{
    Bytes b;
    b.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(1440).u16(720).u16(1440).u32(0).u16(0);
    b.u16(1).u16(9).u16(0x300).u32(12).u16(0).u32(3).u16(0);
    b.u32(3).u16(0);
    return b.s;
}

// Extensions: in any letter case, checked before the file is opened.
TEST(PictureKindOfName, AnyCase)
{
    struct Case {
        const char* name;
        PictureKind kind;
        const char* error;
    };
    const Case cases[] = {
        {"map.bmp", PictureKind::Bitmap, ""},
        {"MAP.BMP", PictureKind::Bitmap, ""},
        {"dir/x.Ico", PictureKind::Icon, ""},
        {"a.emf", PictureKind::Metafile, ""},
        {"A.WMF", PictureKind::Metafile, ""},
        {".bmp", PictureKind::Bitmap, ""},
        {"map.png", PictureKind::None, "Unknown picture file extension (.png)"},
        {"map.tar.GZ", PictureKind::None, "Unknown picture file extension (.GZ)"},
        {"map.bmp.", PictureKind::None, "Unknown picture file extension (.)"},
        {"map", PictureKind::None, "Unknown picture file extension (.)"},
        {"maps.bmp/", PictureKind::None, "Unknown picture file extension (.)"},
        {"maps.bmp/map", PictureKind::None, "Unknown picture file extension (.)"},
        {"", PictureKind::None, "Unknown picture file extension (.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureKind kind = PictureKind::None;
        EXPECT_EQ(ErrorOf([&] { kind = PictureKindOfName(c.name); }), c.error);
        EXPECT_EQ(kind, c.kind);
        if (*c.error) { // refused before anything is opened
            EXPECT_EQ(ErrorOf([&] { LoadPicture(c.name); }), c.error);
        }
    }
}

using PictureFiles = TempDirTest;

// Upper case extension loads as bitmap.
TEST_F(PictureFiles, UpperCaseExtension)
{
    WriteFile(path("MAP.BMP"), SmallBmp8());
    const Picture p = LoadPicture(path("MAP.BMP"));
    EXPECT_EQ(p.kind(), PictureKind::Bitmap);
    EXPECT_EQ(p.width(), 3);
    EXPECT_EQ(p.height(), 2);
}

// Cannot open gives the full path and the system's reason.
TEST_F(PictureFiles, CannotOpen)
{
    fs::create_directories(dir_ / "sub" / "folder.bmp");
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    const std::string missing = ErrorOf([] { LoadPicture("sub/../none.bmp"); });
    const std::string folder = ErrorOf([] { LoadPicture("sub/folder.bmp"); });
    fs::current_path(old);
    EXPECT_EQ(missing, "Cannot open file \"" + path("none.bmp") + "\". No such file or directory");
    // Named with the system's separators, whatever the name given used.
    EXPECT_EQ(folder, "Cannot open file \"" + path((fs::path("sub") / "folder.bmp").string()) + "\". Is a directory");
}

#ifndef _WIN32
// FIFOs: Windows has none in a folder (its pipes live under \\.\pipe\).

// A FIFO under a picture name fails without waiting.
TEST_F(PictureFiles, FifoFailsAtOnce)
{
    ASSERT_EQ(mkfifo(path("pipe.bmp").c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { LoadPicture(path("pipe.bmp")); }),
              "Cannot open file \"" + path("pipe.bmp") + "\". Not a regular file");
}
#endif

// Zero byte bitmap is an empty picture and saves as zero bytes.
TEST_F(PictureFiles, ZeroByteBitmap)
{
    WriteFile(path("empty.bmp"), "");
    const Picture p = LoadPicture(path("empty.bmp"));
    EXPECT_EQ(p.kind(), PictureKind::Bitmap);
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
    WriteFile(path("out.bmp"), "old");
    SavePicture(p, path("out.bmp"));
    EXPECT_EQ(ReadFile(path("out.bmp")), "");
}

// Where a BMP file ends decides the message: before the signature is
// complete, inside a header, the palette or the pixels.
TEST(BmpDecoding, CutShort)
{
    const std::string full = SmallBmp8(); // 14 + 40 + 12 + 8 bytes
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"BA" + full.substr(2), "Bitmap image is not valid"},
        {"GIF89a", "Bitmap image is not valid"},
        {"b", "Bitmap image is not valid"},
        {"B", "Stream read error"},
        {"BM", "Stream read error"},
        {full.substr(0, 17), "Stream read error"},      // file header
        {full.substr(0, 40), "Stream read error"},      // info header
        {full.substr(0, 60), "Stream read error"},      // palette
        {full.substr(0, 66), "Stream read error"},      // no pixels at all
        {full.substr(0, 69), "Stream read error"},      // half the rows
        {full.substr(0, 70), "Stream read error"},      // the last row missing
        {full.substr(0, 71), "Stream read error"},      // ... or its pixels in part
        {full.substr(0, 72), "Stream read error"},
        {full.substr(0, full.size() - 1), ""},          // only the last row's padding is missing
        {full, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.size()) + " bytes");
        EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, c.bytes); }), c.error);
    }
}

// Headers that cannot be trusted.
TEST(BmpDecoding, BadHeaders)
{
    auto patched = [](uint32_t at, uint32_t value) {
        std::string bytes = SmallBmp8();
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (8 * i));
        return bytes;
    };
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        // 100000 x 100000 pixels claimed by a 74-byte file: refused from the
        // sizes alone, before anything is allocated.
        {patched(18, 100000).replace(22, 4, patched(22, 100000).substr(22, 4)), "Stream read error"},
        {patched(22, uint32_t(-100000)), "Stream read error"},
        {patched(18, uint32_t(-3)), "Bitmap image is not valid"},   // negative width
        {patched(18, 0), "Bitmap image is not valid"},
        {patched(14, 66), "Bitmap image is not valid"},             // no such header size
        {patched(28, 7), "Bitmap image is not valid"},              // 7 bits a pixel, 0 compression
        {patched(30, 9), "Bitmap image is not valid"},              // unknown compression
        {patched(10, 0), ""},                                       // pixel offset into the headers
        {patched(22, uint32_t(-2)), ""},                            // top-down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, c.bytes); }), c.error);
    }
    // Large but honest: refused as not valid rather than allocated.
    const std::string huge = MakeBmp(9000, 9000, 1, 0, {0, 0xFFFFFF}, std::string(1128 * 9000, '\0'));
    EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, huge); }), "Bitmap image is not valid");
    // A few bytes of RLE8 declaring 1 x 67,108,864 pixels: within the pixel
    // cap, but each one-pixel row decodes to 4 bytes.
    const std::string tall = MakeBmp(1, 1 << 26, 8, 1, {0, 0xFFFFFF}, std::string("\0\1", 2));
    EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, tall); }), "Bitmap image is not valid");
}

// RLE: skipped and left-out pixels are the palette's first entry; a stream
// that stops before its end marker is a file cut short.
TEST(BmpDecoding, RleGaps)
{
    const Argb purple = ArgbOf(128, 0, 128), red = ArgbOf(255, 0, 0), green = ArgbOf(0, 255, 0);
    // 4 x 3, bottom row first: row 0 "run of 2 red", delta (1, 1) to x 3 of
    // row 1, one green, end of bitmap: rows 1 (but x 3) and 2 are skipped.
    const std::string rle("\x02\x01\x00\x02\x01\x01\x01\x02\x00\x01", 10);
    const Image image = DecodePicture(PictureKind::Bitmap, MakeBmp(4, 3, 8, 1, {purple, red, green}, rle)).image();
    const Argb expected[3][4] = {
        {purple, purple, purple, purple},
        {purple, purple, purple, green},
        {red, red, purple, purple},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.pixel(x, y), expected[y][x]) << x << "," << y;

    const std::string cut = MakeBmp(4, 3, 8, 1, {purple, red}, std::string("\x02\x01\x00\x00\x04", 5));
    EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, cut); }), "Stream read error");
    const std::string literalCut = MakeBmp(4, 3, 8, 1, {purple, red}, std::string("\x00\x04\x01\x01", 4));
    EXPECT_EQ(ErrorOf([&] { DecodePicture(PictureKind::Bitmap, literalCut); }), "Stream read error");
}

// Five bit channels reach full intensity.
TEST(BmpDecoding, FiveBitChannels)
{
    // 16-bit 5-5-5: white and a mid red.
    const std::string bytes = MakeBmp(2, 1, 16, 0, {}, std::string("\xFF\x7F\x00\x40", 4));
    const Image image = DecodePicture(PictureKind::Bitmap, bytes).image();
    EXPECT_EQ(image.pixel(0, 0), ArgbOf(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 0), ArgbOf(132, 0, 0)); // 16 of 31
}

// Without Qt's reader an icon is refused, saying why.
TEST_F(PictureFiles, IconsNeedQt)
{
    WriteFile(path("a.ico"), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(ErrorOf([&] { LoadPicture(path("a.ico")); }), "Icons need Qt's image reader, which this program does not have");
}

// Metafiles keep their bytes and show a placeholder of their size.
TEST_F(PictureFiles, Metafiles)
{
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;
    };
    // The extension picks the kind; either metafile format loads under either name.
    const Case cases[] = {{"a.emf", SmallEmf(), 80, 40}, {"b.wmf", SmallWmf(), 96, 48}, {"c.wmf", SmallEmf(), 80, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path(c.name), c.bytes);
        const Picture p = LoadPicture(path(c.name));
        EXPECT_EQ(p.kind(), PictureKind::Metafile);
        EXPECT_EQ(p.width(), c.width);
        EXPECT_EQ(p.height(), c.height);
        const Image& shown = p.displayImage();
        EXPECT_EQ(shown.size(), (Size{c.width, c.height}));
        EXPECT_EQ(shown.pixel(0, 0), shown.pixel(c.width - 1, c.height - 1));
        SavePicture(p, path("out.bmp"));
        EXPECT_EQ(ReadFile(path("out.bmp")), c.bytes);
    }

    std::string wrongKey = SmallWmf();
    wrongKey[0] = 0;
    std::string longerThanFile = SmallEmf();
    longerThanFile[48] = char(200);
    for (const std::string& bad : {std::string(), SmallBmp8(), wrongKey, longerThanFile, SmallEmf().substr(0, 80),
                                   SmallWmf().substr(0, 44)}) {
        WriteFile(path("bad.emf"), bad);
        EXPECT_EQ(ErrorOf([&] { LoadPicture(path("bad.emf")); }), "Metafile is not valid") << bad.size();
    }
}

// Bitmaps save as BMP keeping depth and alpha.
TEST_F(PictureFiles, BitmapsSaveAsBmp)
{
    // Paletted files keep their depth and palette; 2-bit ones become 4-bit.
    const std::string pal1 = MakeBmp(9, 1, 1, 0, {ArgbOf(0, 0, 0), ArgbOf(0, 0, 255)}, std::string("\xA5\x80\0\0", 4));
    const std::string pal2 = MakeBmp(3, 1, 2, 0, {0, 0x404040, 0x808080, 0xFFFFFF}, std::string("\x1B\0\0\0", 4));
    const std::string pal4 = MakeBmp(3, 1, 4, 0, {0, 0xFF0000, 0x00FF00}, std::string("\x12\x00\0\0", 4));
    struct Case {
        std::string file;
        int bpp;
    };
    for (const Case& c : {Case{pal1, 1}, Case{pal2, 4}, Case{pal4, 4}, Case{SmallBmp8(), 8}}) {
        WriteFile(path("in.bmp"), c.file);
        const Picture p = LoadPicture(path("in.bmp"));
        SavePicture(p, path("out.ico")); // a bitmap is written as BMP, even under .ico
        const std::string saved = ReadFile(path("out.ico"));
        ASSERT_EQ(saved.substr(0, 2), "BM");
        EXPECT_EQ(SavedBpp(saved), c.bpp);
        EXPECT_EQ(Argb32(DecodePicture(PictureKind::Bitmap, saved).image()), Argb32(p.image()));
    }

    Image rgba(2, 1, Image::Format::Argb32);
    rgba.setPixel(0, 0, ArgbOf(10, 20, 30, 40));
    rgba.setPixel(1, 0, ArgbOf(50, 60, 70, 255));
    Image rgb = rgba.convertToFormat(Image::Format::Rgb32);
    for (const auto& [image, bpp] : {std::pair{rgba, 32}, std::pair{rgb, 24}}) {
        SavePicture(Picture::FromImage(image), path("out.bmp"));
        EXPECT_EQ(SavedBpp(ReadFile(path("out.bmp"))), bpp);
        EXPECT_EQ(Argb32(LoadPicture(path("out.bmp")).image()), Argb32(image));
    }
}

// No picture writes nothing.
TEST_F(PictureFiles, NoPictureNoFile)
{
    SavePicture(Picture(), path("none.bmp"));
    EXPECT_FALSE(fs::exists(path("none.bmp")));
}

// Failed save leaves the old file.
TEST_F(PictureFiles, FailedSaveKeepsOld)
{
    WriteFile(path("map.bmp"), "old picture");
    ReplaceFile::failureHook = [](const char* step) { return std::strcmp(step, "rename") == 0 ? EACCES : 0; };
    const std::string error = ErrorOf([&] { SavePicture(Picture::FromImage(Filled(4, 4, 0)), path("map.bmp")); });
    ReplaceFile::failureHook = nullptr;
    EXPECT_EQ(error, "Cannot create file \"" + path("map.bmp") + "\". Permission denied");
    EXPECT_EQ(ReadFile(path("map.bmp")), "old picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    const std::string missingFolder = path((fs::path("no") / "map.bmp").string());
    EXPECT_EQ(ErrorOf([&] { SavePicture(Picture::FromImage(Filled(4, 4, 0)), missingFolder); }),
              "Cannot create file \"" + missingFolder + "\". No such file or directory");
}

} // namespace
} // namespace nimbrel::testing
