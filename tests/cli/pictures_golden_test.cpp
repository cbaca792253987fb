// raster and overview write what the Qt-based picture program wrote before
// them: the CRC-32 of every output, taken from that program's runs over
// every BMP of the conformance suite and the sample maps. Raster's BMP bytes
// must be the same; overview's BMP holds its pixels, so they are the same
// too (its PNG is checked against them where Qt reads it).
#include "../picture/picture_test_util.h"

#include "cli_run.h"

#include <zlib.h>

#include <cstdlib>

namespace nimbrel::testing {
namespace {

// Expected for a row whose command exits with a nonzero status; Output returns it then, without
// reading any file.
constexpr uint32_t kRefused = 0; // the command failed

// One row of the table: a map and the CRC-32 of its bytes, and of what each of three commands
// wrote from it.
struct Golden {
    const char* map;  // a file of the suite, or a sample map
    // Checked before the outputs, so a different copy of the map is reported as such rather than
    // as three mismatched outputs.
    uint32_t input;   // the map file the outputs were made from
    uint32_t raster;  // raster --map MAP
    uint32_t rain;    // overview --settings S --map MAP
    uint32_t cold;    // ... --value cold
};

// Rows with equal values, such as g/pal8.bmp, g/pal8rle.bmp and g/pal8topdown.bmp, gave
// byte-identical outputs from differently stored maps. A raster value can differ while both
// overview values match (g/pal1.bmp, g/pal1wb.bmp). A row of kRefused expects all three commands
// to fail. The last two rows name sample maps, which MapFile finds apart from the suite.
constexpr Golden kGolden[] = {
    {"b/badbitcount.bmp", 0xf0f2c427, kRefused, kRefused, kRefused},
    {"b/badbitssize.bmp", 0x79609fad, 0x3871ee5e, 0x61334f5e, 0xa5d1371a},
    {"b/baddens1.bmp", 0x9570f6f9, 0x3871ee5e, 0x61334f5e, 0xa5d1371a},
    {"b/baddens2.bmp", 0xaf351afb, 0x3871ee5e, 0x61334f5e, 0xa5d1371a},
    {"b/badfilesize.bmp", 0x0b1b5bbf, 0x3871ee5e, 0x61334f5e, 0xa5d1371a},
    {"b/badheadersize.bmp", 0x35cb2358, kRefused, kRefused, kRefused},
    {"b/badpalettesize.bmp", 0x24c42d2f, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"b/badplanes.bmp", 0x6785b21f, kRefused, kRefused, kRefused},
    {"b/badrle.bmp", 0x8f429bfd, 0xa0e6ec75, 0xfa746910, 0xe871c31d},
    {"b/badrle4.bmp", 0x0eee448e, 0x2b579c2f, 0x2befb341, 0xb25340f3},
    {"b/badrle4bis.bmp", 0x00899156, 0xea1cb6ab, 0x2b1518c0, 0xfa169a0f},
    {"b/badrle4ter.bmp", 0x635311bc, 0xa8ef4b41, 0x2b84ac2b, 0xd8a2cee5},
    {"b/badrlebis.bmp", 0x8f88d877, 0x6ee34d50, 0xc6e3d749, 0xe5153178},
    {"b/badrleter.bmp", 0xe0b34777, 0x96068932, 0x447f9104, 0x2c9f8d8d},
    {"b/badwidth.bmp", 0xa0909d6a, kRefused, kRefused, kRefused},
    {"b/pal8badindex.bmp", 0x743220c2, 0xf3f3a30f, 0x288fd9b3, 0xd323661a},
    {"b/reallybig.bmp", 0x1a1d2548, kRefused, kRefused, kRefused},
    {"b/rgb16-880.bmp", 0xea4f18c2, 0xde2932d1, 0xaff386bf, 0x6a4ab0be},
    {"b/rletopdown.bmp", 0xc1a1e6cf, kRefused, kRefused, kRefused},
    {"b/shortfile.bmp", 0x0839559a, kRefused, kRefused, kRefused},
    {"g/pal1.bmp", 0x6f241c93, 0x3871ee5e, 0x61334f5e, 0xa5d1371a},
    {"g/pal1bg.bmp", 0xe60c5edc, 0xb159ac11, 0x147ec817, 0xcfe4d713},
    {"g/pal1wb.bmp", 0xf4ca1d3a, 0xa39feff7, 0x61334f5e, 0xa5d1371a},
    {"g/pal4.bmp", 0x4ae6ecb6, 0x0c93f654, 0xee61ca0a, 0x3f6248c5},
    {"g/pal4gs.bmp", 0xd1d74247, 0x9e7e6e0c, 0x540785dc, 0xfcb953d8},
    {"g/pal4rle.bmp", 0x9a351633, 0x0c93f654, 0xee61ca0a, 0x3f6248c5},
    {"g/pal8-0.bmp", 0xc93dc308, 0xb5254013, 0xee10e604, 0xcde60035},
    {"g/pal8.bmp", 0x979ce789, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"g/pal8gs.bmp", 0x672266f9, 0x26b20fc8, 0xabc602c8, 0x1d4c461d},
    {"g/pal8nonsquare.bmp", 0xeb4de477, 0x9101964e, 0x90765e0c, 0x9c1b1294},
    {"g/pal8os2.bmp", 0xcc0252b9, 0xb5254013, 0xee10e604, 0xcde60035},
    {"g/pal8rle.bmp", 0xef90e62e, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"g/pal8topdown.bmp", 0xc16d572f, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"g/pal8v4.bmp", 0xb31e6497, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"g/pal8v5.bmp", 0x875d395f, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"g/pal8w124.bmp", 0x44a7549a, 0x10e9b7c3, 0xa1c50056, 0xf6351e7d},
    {"g/pal8w125.bmp", 0xa7cd34cf, 0xe149fef9, 0x7ff8e758, 0xd82424eb},
    {"g/pal8w126.bmp", 0x20339757, 0x387483d3, 0x47503c4b, 0x6f8c6e22},
    {"g/rgb16-565.bmp", 0xd41fd1e5, 0x0a3aa877, 0xfefc7645, 0xbd42c17d},
    {"g/rgb16-565pal.bmp", 0xd4845998, 0x0a3aa877, 0xfefc7645, 0xbd42c17d},
    {"g/rgb16.bmp", 0x3e245901, 0xe02dd114, 0x86f0cd60, 0x46f21939},
    {"g/rgb16bfdef.bmp", 0x50a0efe0, 0xe02dd114, 0x86f0cd60, 0x46f21939},
    {"g/rgb24.bmp", 0x5154a787, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"g/rgb24pal.bmp", 0x6d5d74c9, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"g/rgb32.bmp", 0x3dd2d9cc, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"g/rgb32bf.bmp", 0x4937d410, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"g/rgb32bfdef.bmp", 0xf6b78889, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/pal1huffmsb.bmp", 0xd227b06b, kRefused, kRefused, kRefused},
    {"q/pal1p1.bmp", 0x1fa1242b, 0x8176c96b, 0xa3e94021, 0x941a9daa},
    {"q/pal2.bmp", 0x98ee9a7e, 0xa389447b, 0x3a9fb434, 0x571fe45e},
    {"q/pal2color.bmp", 0xac984128, 0x7981d029, 0xe33aba94, 0x0bc962f8},
    {"q/pal4rlecut.bmp", 0xa4634031, 0x79d8c878, 0x8842a335, 0x53e3c246},
    {"q/pal4rletrns.bmp", 0x808478ed, 0xca6554b2, 0xb8044be2, 0x6907c92d},
    {"q/pal8offs.bmp", 0xb262aef2, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"q/pal8os2-hs.bmp", 0x0e82bafe, 0xb5254013, 0xee10e604, 0xcde60035},
    {"q/pal8os2-sz.bmp", 0xaf60638d, 0xb5254013, 0xee10e604, 0xcde60035},
    {"q/pal8os2sp.bmp", 0x1a0154e9, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"q/pal8os2v2-16.bmp", 0xf4a09f98, 0xb5254013, 0xee10e604, 0xcde60035},
    {"q/pal8os2v2-40sz.bmp", 0x7f3a5955, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"q/pal8os2v2-sz.bmp", 0xe19ac7f6, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"q/pal8os2v2.bmp", 0x990ec1b4, 0x81775ac8, 0xee10e604, 0xcde60035},
    {"q/pal8oversizepal.bmp", 0xc8bcd134, 0xb5254013, 0xee10e604, 0xcde60035},
    {"q/pal8rlecut.bmp", 0x4b532190, 0x7195a05c, 0x302599f9, 0xe027a0e3},
    {"q/pal8rletrns.bmp", 0xcbd40a28, 0x527185e7, 0xb87567ec, 0x9b8381dd},
    {"q/rgb16-231.bmp", 0xc18c1bc3, 0x456ce79c, 0x3bb7d26d, 0x85d57898},
    {"q/rgb16-3103.bmp", 0x5eab1056, 0x70123455, 0xed27b613, 0xd7ec1cf8},
    {"q/rgb16faketrns.bmp", 0x51a1fa34, 0xe02dd114, 0x86f0cd60, 0x46f21939},
    {"q/rgb24jpeg.bmp", 0x482c561c, kRefused, kRefused, kRefused},
    {"q/rgb24largepal.bmp", 0x12cd5c89, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgb24lprof.bmp", 0x88cc9ca5, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgb24png.bmp", 0x7dadcc69, kRefused, kRefused, kRefused},
    {"q/rgb24prof.bmp", 0xb79861fb, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgb24prof2.bmp", 0x74ca867e, 0x46cacee4, 0x691c5e21, 0x27359b14},
    {"q/rgb24rle24.bmp", 0xc81d7243, kRefused, kRefused, kRefused},
    {"q/rgb32-111110.bmp", 0x6a6b7431, 0xa0ec5142, 0xe33b6414, 0xfafb24d3},
    {"q/rgb32-7187.bmp", 0x736dd2a6, 0x20a9c853, 0xe3eae9d8, 0xab20ad5d},
    {"q/rgb32-xbgr.bmp", 0x311264e2, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgb32fakealpha.bmp", 0x158f8664, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgb32h52.bmp", 0x4ab4e66c, 0xf0654a25, 0x109ec7a9, 0x3153a3f4},
    {"q/rgba16-1924.bmp", 0x86e66f0e, 0xc5d072b5, 0xfc8d3e65, 0x06ca6f02},
    {"q/rgba16-4444.bmp", 0x8a24d43a, 0x99e5c179, 0x9b3c075e, 0x8b544bce},
    {"q/rgba16-5551.bmp", 0x220fe210, 0x947a5ee1, 0x86f0cd60, 0x46f21939},
    {"q/rgba32-1.bmp", 0xff0ade3d, 0x4db9c4f5, 0x93d80a14, 0xb2156e49},
    {"q/rgba32-1010102.bmp", 0x0bd978aa, 0xf5b73a7a, 0x93d80a14, 0xb2156e49},
    {"q/rgba32-2.bmp", 0x0e526f76, 0x4db9c4f5, 0x93d80a14, 0xb2156e49},
    {"q/rgba32-61754.bmp", 0x23e2017f, 0x0e6cd661, 0xfba5cc60, 0xad122352},
    {"q/rgba32-81284.bmp", 0x78699946, 0xe6d72df5, 0x93d80a14, 0xb2156e49},
    {"q/rgba32abf.bmp", 0x3447cb4a, 0x4db9c4f5, 0x93d80a14, 0xb2156e49},
    {"q/rgba32h56.bmp", 0x42e96b35, 0x4db9c4f5, 0x93d80a14, 0xb2156e49},
    {"q/rgba64.bmp", 0xe1be21b6, kRefused, kRefused, kRefused},
    {"x/ba-bm.bmp", 0x6f42566a, kRefused, kRefused, kRefused},
    {"sample768", 0xb5d7658a, 0x1b90fe40, 0x6c88259e, 0xad9565f9},
    {"sample896", 0xfc273daa, 0x4bb462e1, 0x8eba269a, 0x12de5c5f},
};

// overview --settings S without a map: the plain background.
constexpr uint32_t kPlainOverview = 0xb6762158;

// Sectors of every kind of value, on the first cells and beyond a small map.
constexpr const char* kSettings =
    "[Sector 0,0]\nRainChance=0\nColdChance=100\n[Sector 64,0]\nRainChance=50\n[Sector 128,0]\nRainChance=100\n"
    "[Sector 192,0]\nRainChance=250\n[Sector 256,64]\nRainChance=abc\n[Sector 960,448]\nRainChance=33\n"
    "[Sector 64,192]\nRainChance=10\nColdChance=60\n";

// zlib's crc32 started from 0 over all the bytes; the size is cast to zlib's uInt.
uint32_t Crc(const std::string& bytes)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Where the map of a row is, or "" when this build or machine lacks it.
std::string MapFile(const std::string& name)
{
    // The sample maps' folder is known only when the build defines NIMBREL_SAMPLE_MAPS; otherwise
    // "" reports them as missing.
    if (name == "sample768" || name == "sample896") {
#ifdef NIMBREL_SAMPLE_MAPS
        return std::string(NIMBREL_SAMPLE_MAPS) + "/" + name + ".bmp";
#else
        return {};
#endif
    }
    // Suite files are looked up under NIMBREL_TESTDATA/bmpsuite; "" when the variable is unset or
    // the file is absent.
    const char* data = std::getenv("NIMBREL_TESTDATA");
    const fs::path file = data ? fs::path(data) / "bmpsuite" / name : fs::path();
    return data && fs::exists(file) ? file.string() : std::string();
}

// Runs each command into a fixed output file in the scratch folder and compares the CRC of that
// file with the table.
class PicturesAsBefore : public TempDirTest {
protected:
    // The output's CRC, or kRefused when the command failed.
    uint32_t Output(std::vector<std::string> args, const std::string& output)
    {
        // The old output is removed first, so a CRC is never taken from the file of an earlier
        // command.
        fs::remove(output);
        // "-o FILE" is appended after the command's own arguments.
        args.insert(args.end(), {"-o", output});
        const CliRun run = RunCliArgs(args);
        if (run.status != 0)
            return kRefused;
        return Crc(ReadFile(output));
    }

    // Checks every row whose map is a sample map (or is not); false when
    // their maps are missing.
    bool CheckRows(bool samples)
    {
        WriteFile(path("nastaveni.scp"), kSettings);
        const std::string settings = path("nastaveni.scp");
        for (const Golden& g : kGolden) {
            // rfind with position 0 tests for the "sample" prefix; only rows on the chosen side of
            // that test are checked.
            if ((std::string(g.map).rfind("sample", 0) == 0) != samples)
                continue;
            SCOPED_TRACE(g.map);
            const std::string map = MapFile(g.map);
            // Stops at the first missing map; the rows checked before it keep their results.
            if (map.empty())
                return false;
            EXPECT_EQ(Crc(ReadFile(map)), g.input) << "not the map these outputs were made from";
            EXPECT_EQ(Output({"raster", "--map", map}, path("r.bmp")), g.raster);
            // The rain and the cold overview both write o.bmp; Output removes it before each run.
            EXPECT_EQ(Output({"overview", "--settings", settings, "--map", map}, path("o.bmp")), g.rain);
            EXPECT_EQ(Output({"overview", "--settings", settings, "--map", map, "--value", "cold"}, path("o.bmp")),
                      g.cold);
        }
        return true;
    }
};

TEST_F(PicturesAsBefore, SuiteMaps)
{
    // Skipped rather than failed when the suite is not on this machine.
    if (!CheckRows(false))
        GTEST_SKIP() << "BMP Suite not found (NIMBREL_TESTDATA/bmpsuite); these tests need the shared test data "
                        "beside the project";
}

TEST_F(PicturesAsBefore, SampleMapsAndNoMap)
{
    WriteFile(path("nastaveni.scp"), kSettings);
    // The overview without a map is checked first, so it runs even when the sample maps are
    // missing and the test is skipped.
    EXPECT_EQ(Output({"overview", "--settings", path("nastaveni.scp")}, path("o.bmp")), kPlainOverview);
    if (!CheckRows(true))
        GTEST_SKIP() << "no sample maps: a build with Qt draws them";
}

} // namespace
} // namespace nimbrel::testing
