// The BMP Suite, read in place from the shared test data: every file loads
// or fails with one of the operator's messages, and every good file decodes
// to exactly the pixels of the reference rendering its HTML page shows.
#include "picture_test_util.h"

#include "picture_qt.h"

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace nimbrel::testing {
namespace {

fs::path SuiteDir()
{
    const char* data = std::getenv("NIMBREL_TESTDATA");
    return data ? fs::path(data) / "bmpsuite" : fs::path();
}

#define SKIP_WITHOUT_SUITE()                                                                              \
    if (SuiteDir().empty() || !fs::is_directory(SuiteDir()))                                              \
    GTEST_SKIP() << "BMP Suite not found (NIMBREL_TESTDATA/bmpsuite: " << SuiteDir()                      \
                 << "); these tests need the shared test data beside the project"

// What the file's row of html/bmpsuite.html shows as its correct rendering:
// every reference image of the row, the alternatives included.
const std::map<std::string, std::vector<std::string>>& References()
{
    static const auto refs = [] {
        std::map<std::string, std::vector<std::string>> out;
        const std::string html = ReadFile(SuiteDir() / "html" / "bmpsuite.html");
        std::vector<std::string> pending;
        for (size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at)) {
            at += 5;
            const std::string src = html.substr(at, html.find('"', at) - at);
            if (src.rfind("../", 0) == 0) { // the browser's own rendering: ends the row
                out[src.substr(3)] = pending;
                pending.clear();
            } else {
                pending.push_back(src);
            }
        }
        return out;
    }();
    return refs;
}

enum class Expect {
    Exact,  // loads; equals one of the references pixel for pixel
    Close,  // loads; channels within 1 of the reference (scaling of wide bit fields)
    Loads,  // loads; no reference to hold it to
    Invalid,
    EndsEarly,
};

struct SuiteCase {
    const char* file;
    Expect expect;
};

constexpr SuiteCase kSuite[] = {
    {"g/pal1.bmp", Expect::Exact},
    {"g/pal1bg.bmp", Expect::Exact},
    {"g/pal1wb.bmp", Expect::Exact},
    {"g/pal4.bmp", Expect::Exact},
    {"g/pal4gs.bmp", Expect::Exact},
    {"g/pal4rle.bmp", Expect::Exact},
    {"g/pal8-0.bmp", Expect::Exact},
    {"g/pal8.bmp", Expect::Exact},
    {"g/pal8gs.bmp", Expect::Exact},
    {"g/pal8nonsquare.bmp", Expect::Exact},
    {"g/pal8os2.bmp", Expect::Exact},
    {"g/pal8rle.bmp", Expect::Exact},
    {"g/pal8topdown.bmp", Expect::Exact},
    {"g/pal8v4.bmp", Expect::Exact},
    {"g/pal8v5.bmp", Expect::Exact},
    {"g/pal8w124.bmp", Expect::Exact},
    {"g/pal8w125.bmp", Expect::Exact},
    {"g/pal8w126.bmp", Expect::Exact},
    {"g/rgb16-565.bmp", Expect::Exact},
    {"g/rgb16-565pal.bmp", Expect::Exact},
    {"g/rgb16.bmp", Expect::Exact},
    {"g/rgb16bfdef.bmp", Expect::Exact},
    {"g/rgb24.bmp", Expect::Exact},
    {"g/rgb24pal.bmp", Expect::Exact},
    {"g/rgb32.bmp", Expect::Exact},
    {"g/rgb32bf.bmp", Expect::Exact},
    {"g/rgb32bfdef.bmp", Expect::Exact},

    {"q/pal1huffmsb.bmp", Expect::Invalid}, // OS/2 Huffman coding
    {"q/pal1p1.bmp", Expect::Exact},
    {"q/pal2.bmp", Expect::Exact},
    {"q/pal2color.bmp", Expect::Exact},
    {"q/pal4rlecut.bmp", Expect::Exact}, // skipped pixels: palette entry 0
    {"q/pal4rletrns.bmp", Expect::Exact},
    {"q/pal8offs.bmp", Expect::Exact},
    {"q/pal8os2-hs.bmp", Expect::Exact},
    {"q/pal8os2-sz.bmp", Expect::Exact},
    {"q/pal8os2sp.bmp", Expect::Exact}, // short OS/2 palette
    {"q/pal8os2v2-16.bmp", Expect::Exact},
    {"q/pal8os2v2-40sz.bmp", Expect::Exact},
    {"q/pal8os2v2-sz.bmp", Expect::Exact},
    {"q/pal8os2v2.bmp", Expect::Exact},
    {"q/pal8oversizepal.bmp", Expect::Exact},
    {"q/pal8rlecut.bmp", Expect::Exact},
    {"q/pal8rletrns.bmp", Expect::Exact},
    {"q/rgb16-231.bmp", Expect::Exact},
    {"q/rgb16-3103.bmp", Expect::Exact},
    {"q/rgb16faketrns.bmp", Expect::Exact},
    {"q/rgb24jpeg.bmp", Expect::Invalid}, // embedded JPEG
    {"q/rgb24largepal.bmp", Expect::Exact},
    {"q/rgb24lprof.bmp", Expect::Exact},
    {"q/rgb24png.bmp", Expect::Invalid}, // embedded PNG
    {"q/rgb24prof.bmp", Expect::Exact},
    {"q/rgb24prof2.bmp", Expect::Loads}, // its colour profile is not applied
    {"q/rgb24rle24.bmp", Expect::Invalid}, // OS/2 RLE24
    {"q/rgb32-111110.bmp", Expect::Close},
    {"q/rgb32-7187.bmp", Expect::Exact},
    {"q/rgb32-xbgr.bmp", Expect::Exact},
    {"q/rgb32fakealpha.bmp", Expect::Exact},
    {"q/rgb32h52.bmp", Expect::Exact},
    {"q/rgba16-1924.bmp", Expect::Exact},
    {"q/rgba16-4444.bmp", Expect::Exact},
    {"q/rgba16-5551.bmp", Expect::Exact},
    {"q/rgba32-1.bmp", Expect::Exact},
    {"q/rgba32-1010102.bmp", Expect::Exact},
    {"q/rgba32-2.bmp", Expect::Exact},
    {"q/rgba32-61754.bmp", Expect::Exact},
    {"q/rgba32-81284.bmp", Expect::Exact},
    {"q/rgba32abf.bmp", Expect::Exact},
    {"q/rgba32h56.bmp", Expect::Exact},
    {"q/rgba64.bmp", Expect::Invalid},

    {"b/badbitcount.bmp", Expect::Invalid},
    {"b/badbitssize.bmp", Expect::Loads}, // the image size field is not needed
    {"b/baddens1.bmp", Expect::Loads},
    {"b/baddens2.bmp", Expect::Loads},
    {"b/badfilesize.bmp", Expect::Loads},
    {"b/badheadersize.bmp", Expect::Invalid},
    {"b/badpalettesize.bmp", Expect::Loads}, // the pixel offset bounds the palette
    {"b/badplanes.bmp", Expect::Invalid},
    {"b/badrle.bmp", Expect::Loads}, // runs past the edge are dropped
    {"b/badrle4.bmp", Expect::Loads},
    {"b/badrle4bis.bmp", Expect::Loads},
    {"b/badrle4ter.bmp", Expect::Loads},
    {"b/badrlebis.bmp", Expect::Loads},
    {"b/badrleter.bmp", Expect::Loads},
    {"b/badwidth.bmp", Expect::Invalid},
    {"b/pal8badindex.bmp", Expect::Loads}, // indices beyond the palette are black
    {"b/reallybig.bmp", Expect::EndsEarly},
    {"b/rgb16-880.bmp", Expect::Exact},
    {"b/rletopdown.bmp", Expect::Invalid},
    {"b/shortfile.bmp", Expect::EndsEarly},

    {"x/ba-bm.bmp", Expect::Invalid},
};

void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.file; }

// Premultiplied, so that the colour under a fully transparent pixel, which
// nobody sees, does not count.
int MaxChannelDifference(const QImage& a, const QImage& b)
{
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < pa.height(); ++y)
        for (int x = 0; x < pa.width(); ++x) {
            const QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

class BmpSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(BmpSuite, Load)
{
    SKIP_WITHOUT_SUITE();
    const SuiteCase& c = GetParam();
    const fs::path file = SuiteDir() / c.file;
    ASSERT_TRUE(fs::exists(file)) << file;

    if (c.expect == Expect::Invalid || c.expect == Expect::EndsEarly) {
        EXPECT_EQ(ErrorOf([&] { LoadPicture(file.string()); }),
                  c.expect == Expect::Invalid ? "Bitmap image is not valid" : "Stream read error");
        return;
    }

    Picture picture;
    ASSERT_EQ(ErrorOf([&] { picture = LoadPicture(file.string()); }), "");
    ASSERT_EQ(picture.kind(), PictureKind::Bitmap);
    const QImage image = ToQImage(picture.image());
    ASSERT_FALSE(image.isNull());
    // Paletted files stay paletted; every index has a colour.
    if (image.format() == QImage::Format_Indexed8) {
        EXPECT_TRUE(picture.bitDepth() == 1 || picture.bitDepth() == 4 || picture.bitDepth() == 8);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_LT(image.constScanLine(y)[x], image.colorCount()) << x << "," << y;
    }

    // Saving and reading back gives the same pixels and depth.
    const Picture again = DecodePicture(PictureKind::Bitmap, EncodePicture(picture));
    EXPECT_EQ(again.bitDepth(), picture.bitDepth());
    EXPECT_EQ(Argb32(again.image()), Argb32(picture.image()));

    if (c.expect == Expect::Loads)
        return;
    const auto refs = References().find(c.file);
    ASSERT_NE(refs, References().end()) << "no row for " << c.file << " in bmpsuite.html";
    ASSERT_FALSE(refs->second.empty()) << "no reference rendering for " << c.file;
    int best = 256;
    for (const std::string& ref : refs->second) {
        const QImage expected(QString::fromStdString((SuiteDir() / "html" / ref).string()));
        ASSERT_FALSE(expected.isNull()) << ref;
        if (expected.size() == image.size())
            best = std::min(best, MaxChannelDifference(image, expected));
    }
    EXPECT_LE(best, c.expect == Expect::Exact ? 0 : 1) << "against the references of " << c.file;
}

std::string CaseName(const ::testing::TestParamInfo<SuiteCase>& info)
{
    std::string name = info.param.file;
    name = name.substr(0, name.size() - 4); // ".bmp"
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpSuite, ::testing::ValuesIn(kSuite), CaseName);

// A file added to the suite must get a row above.
TEST(BmpSuiteTable, CoversSuite)
{
    SKIP_WITHOUT_SUITE();
    std::set<std::string> listed;
    for (const SuiteCase& c : kSuite)
        listed.insert(c.file);
    for (const char* folder : {"g", "q", "b", "x"})
        for (const auto& e : fs::directory_iterator(SuiteDir() / folder))
            if (e.path().extension() == ".bmp") {
                EXPECT_TRUE(listed.count(std::string(folder) + "/" + e.path().filename().string()))
                    << e.path() << " is not in the table";
            }
}

} // namespace
} // namespace nimbrel::testing
