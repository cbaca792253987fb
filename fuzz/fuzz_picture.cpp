// The picture loader on any bytes, as each of the three kinds. Beyond not
// crashing: a bitmap that decodes must save and decode back to the same
// pixels; painting an outline at corners taken from the input must change
// exactly the outline's pixels, all to one value (the colour itself where
// the format can hold it), and survive saving; an icon must save through
// the icon writer and read back at its size.
#include "../src/picture/painting.h"
#include "../src/picture/picture.h"
#include "user_error.h"
#ifdef NIMBREL_FUZZ_ICONS
#include "../src/picture_qt/picture_qt.h"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

using namespace nimbrel;

namespace {

// Which property failed is told before the crash that libFuzzer records.
#define CHECK(ok)                                                                                                  \
    do {                                                                                                           \
        if (!(ok)) {                                                                                               \
            std::fprintf(stderr, "fuzz_picture: check failed: %s (line %d)\n", #ok, __LINE__);                     \
            std::abort();                                                                                          \
        }                                                                                                          \
    } while (false)

uint32_t Le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The pixels a bitmap file's header declares: a few hundred bytes of RLE
// can declare tens of millions, which a unit test covers; here they would
// only slow every run down.
int64_t DeclaredPixels(const uint8_t* data, size_t size)
{
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return 0;
    if (Le(data + 14, 4) == 12)
        return int64_t(Le(data + 18, 2)) * Le(data + 20, 2);
    const auto w = int32_t(Le(data + 18, 4));
    const auto h = int32_t(Le(data + 22, 4));
    return std::abs(int64_t(w)) * std::abs(int64_t(h));
}

Image Argb32(const Image& image) { return image.convertToFormat(Image::Format::Argb32); }

// Paints an outline with corners and colour from the input's last bytes.
void CheckPainting(Picture picture, const uint8_t* data, size_t size)
{
    const int w = picture.width(), h = picture.height();
    if (w == 0 || h == 0 || size < 11)
        return;
    const uint8_t* p = data + size - 11;
    const Point a{int32_t(Le(p, 2) % uint32_t(w)), int32_t(Le(p + 2, 2) % uint32_t(h))};
    const Point b{int32_t(Le(p + 4, 2) % uint32_t(w)), int32_t(Le(p + 6, 2) % uint32_t(h))};
    const Rgb colour{p[8], p[9], p[10]};
    const Image before = Argb32(picture.image());
    const Argb wanted = ArgbOf(colour.r, colour.g, colour.b);
    const std::vector<Argb> table = picture.image().colorTable();
    const bool exact = picture.image().format() != Image::Format::Indexed8 ||
                       table.size() < size_t(1 << std::clamp(picture.bitDepth(), 1, 8)) ||
                       std::any_of(table.begin(), table.end(),
                                   [&](Argb c) { return (c & kRgbMask) == (wanted & kRgbMask); });

    PaintOutline(picture, a, b, colour);
    const Image after = Argb32(picture.image());
    CHECK(after.size() == before.size());
    const auto outline = OutlinePixels(a, b);
    std::vector<bool> marked(size_t(w) * size_t(h));
    for (const Point& q : outline)
        marked[size_t(q.y) * size_t(w) + size_t(q.x)] = true;
    const Argb painted = outline.empty() ? 0 : after.pixel(outline[0].x, outline[0].y);
    if (!outline.empty() && exact)
        CHECK((painted & kRgbMask) == (wanted & kRgbMask));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            CHECK(marked[size_t(y) * size_t(w) + size_t(x)] ? after.pixel(x, y) == painted
                                                             : after.pixel(x, y) == before.pixel(x, y));

    // A palette that grew is saved with it.
    const Picture again = DecodePicture(PictureKind::Bitmap, EncodePicture(picture));
    CHECK(again.bitDepth() == picture.bitDepth() && Argb32(again.image()) == after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (DeclaredPixels(data, size) > (int64_t(1) << 20))
        return 0;
#ifdef NIMBREL_FUZZ_ICONS
    static const bool icons = (UseQtIcons(), true);
    (void)icons;
#endif
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (PictureKind kind : {PictureKind::Bitmap, PictureKind::Icon, PictureKind::Metafile}) {
        try {
            const Picture picture = DecodePicture(kind, bytes);
            if (kind == PictureKind::Icon && !picture.image().isNull()) {
                const Picture saved = DecodePicture(
                    PictureKind::Icon, EncodePicture(Picture::FromImage(picture.image(), PictureKind::Icon)));
                CHECK(saved.width() == picture.width() && saved.height() == picture.height());
            }
            if (kind != PictureKind::Bitmap || int64_t(picture.width()) * picture.height() > (int64_t(1) << 20))
                continue;
            const Image before = Argb32(picture.image());
            const Picture again = DecodePicture(kind, EncodePicture(picture));
            CHECK(again.bitDepth() == picture.bitDepth() && Argb32(again.image()) == before);
            CheckPainting(picture, data, size);
        } catch (const UserError&) {
        }
    }
    return 0;
}
