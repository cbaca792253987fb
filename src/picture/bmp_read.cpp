// Our own BMP reader. Qt's reader accepts files cut short in their pixel
// data and leaves RLE gaps as uninitialised memory; checking around it would
// mean parsing every header and RLE stream ourselves anyway, so we decode.
//
// Read: Windows headers of 40, 52, 56, 108 and 124 bytes, OS/2 headers of 12
// and 16 to 64 bytes; 1, 2, 4, 8, 16, 24 and 32 bits per pixel; no
// compression, RLE8, RLE4, BITFIELDS and ALPHABITFIELDS. Refused as not
// valid: embedded JPEG or PNG, OS/2 Huffman and RLE24, 64-bit pixels.
#include "formats.h"

#include "user_error.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace nimbrel {

namespace {

[[noreturn]] void NotValid() { throw UserError(kBitmapNotValid); }
[[noreturn]] void EndsEarly() { throw UserError(kStreamReadError); }

uint16_t U16(std::span<const uint8_t> f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> f, size_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
int32_t S32(std::span<const uint8_t> f, size_t at) { return static_cast<int32_t>(U32(f, at)); }

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One colour channel of a 16- or 32-bit pixel, scaled to 0 … 255 so that its
// largest value is full intensity (a 5-bit 31 is 255, not 248).
class Channel {
public:
    // False for a mask whose bits are not contiguous.
    bool set(uint32_t mask)
    {
        mask_ = mask;
        if (mask == 0)
            return true;
        shift_ = std::countr_zero(mask);
        max_ = mask >> shift_;
        return (uint64_t(max_) & (uint64_t(max_) + 1)) == 0;
    }
    bool present() const { return mask_ != 0; }
    int value(uint32_t pixel) const
    {
        if (mask_ == 0)
            return 0;
        const uint64_t v = (pixel & mask_) >> shift_;
        return int((v * 255 + max_ / 2) / max_);
    }

private:
    uint32_t mask_ = 0;
    int shift_ = 0;
    uint32_t max_ = 0;
};

// Walks an RLE8 or RLE4 stream of a bottom-up picture. Without an image it
// only checks that the stream is complete, so that a cut file fails before
// anything is allocated. Pixels beyond the right edge are dropped; pixels
// the stream skips keep the image's fill.
void WalkRle(std::span<const uint8_t> f, size_t pos, int bpp, int64_t width, int64_t rows, Image* image)
{
    int64_t x = 0;
    int64_t y = 0; // rows from the bottom
    auto put = [&](int index) {
        if (image && x < width)
            image->scanLine(int(rows - 1 - y))[x] = uint8_t(index);
        ++x;
    };
    while (y < rows) {
        if (pos + 2 > f.size())
            EndsEarly();
        const int count = f[pos];
        const int value = f[pos + 1];
        pos += 2;
        if (count > 0) { // a run of one index, or of two alternating nibbles
            for (int i = 0; i < count; ++i)
                put(bpp == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
        } else if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // delta: skip right and up
            if (pos + 2 > f.size())
                EndsEarly();
            x += f[pos];
            y += f[pos + 1];
            pos += 2;
        } else { // absolute: `value` literal pixels, padded to a 16-bit boundary
            const size_t bytes = bpp == 8 ? size_t(value) : size_t(value + 1) / 2;
            if (pos + bytes > f.size())
                EndsEarly();
            for (int i = 0; i < value; ++i)
                put(bpp == 8 ? f[pos + i] : (i % 2 == 0 ? f[pos + i / 2] >> 4 : f[pos + i / 2] & 15));
            pos += (bytes + 1) & ~size_t(1);
        }
    }
}

} // namespace

DecodedBmp DecodeBmp(std::span<const uint8_t> f)
{
    const size_t size = f.size();
    if (size == 0)
        return {};
    if (f[0] != 'B' || (size > 1 && f[1] != 'M'))
        NotValid();
    if (size < 18)
        EndsEarly();

    // Headers.
    const uint32_t offBits = U32(f, 10);
    const uint32_t hs = U32(f, 14);
    if (!(hs == 12 || (hs >= 16 && hs <= 64) || hs == 108 || hs == 124))
        NotValid();
    if (size < 14 + size_t(hs))
        EndsEarly();
    int64_t width = 0;
    int64_t height = 0;
    uint32_t planes = 0;
    uint32_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    if (hs == 12) { // OS/2 1.x: 16-bit unsigned sizes, always bottom-up
        width = U16(f, 18);
        height = U16(f, 20);
        planes = U16(f, 22);
        bpp = U16(f, 24);
    } else { // OS/2 2.x headers may stop after any field; absent ones are 0
        width = S32(f, 18);
        height = S32(f, 22);
        planes = U16(f, 26);
        bpp = U16(f, 28);
        if (hs >= 20)
            compression = U32(f, 30);
        if (hs >= 36)
            colorsUsed = U32(f, 46);
    }
    const bool os2v2 = hs >= 16 && hs <= 64 && hs != 40 && hs != 52 && hs != 56;
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -height : height;
    const bool rle = compression == kRle8 || compression == kRle4;
    const bool fields = compression == kBitfields || compression == kAlphaBitfields;

    if (planes != 1 || width <= 0 || rows == 0)
        NotValid();
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        NotValid();
    if (compression != kRgb && !rle && !fields)
        NotValid();
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4) || (rle && topDown))
        NotValid();
    // OS/2's compression 3 is Huffman coding, not bit fields.
    if (fields && (os2v2 || (bpp != 16 && bpp != 32)))
        NotValid();

    // Bit fields: inside a header of 52 bytes or more, else right after it.
    size_t pos = 14 + size_t(hs);
    uint32_t masks[4] = {};
    if (fields) {
        const int inHeader = hs >= 56 ? 4 : hs >= 52 ? 3 : 0;
        const int count = compression == kAlphaBitfields || inHeader == 4 ? 4 : 3;
        for (int i = 0; i < count; ++i) {
            if (i < inHeader) {
                masks[i] = U32(f, 14 + 40 + 4 * size_t(i));
            } else {
                if (size < pos + 4)
                    EndsEarly();
                masks[i] = U32(f, pos);
                pos += 4;
            }
        }
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    Channel channel[4];
    for (int i = 0; i < 4; ++i)
        if (!channel[i].set(masks[i]))
            NotValid();

    // Palette. A pixel offset that falls inside it cuts it short: OS/2 files
    // store fewer entries than their depth allows that way.
    std::vector<Argb> palette;
    size_t paletteEnd = pos;
    if (bpp <= 8) {
        const uint64_t entry = hs == 12 ? 3 : 4;
        uint64_t count = colorsUsed != 0 ? colorsUsed : uint64_t(1) << bpp;
        if (offBits > pos && offBits < pos + count * entry)
            count = (offBits - pos) / entry;
        if (pos + count * entry > size)
            EndsEarly();
        paletteEnd = pos + size_t(count * entry);
        const uint64_t keep = std::min<uint64_t>(count, uint64_t(1) << bpp);
        for (uint64_t i = 0; i < keep; ++i) {
            const size_t at = pos + size_t(i * entry);
            palette.push_back(ArgbOf(f[at + 2], f[at + 1], f[at]));
        }
    }
    // Pixels start at the offset the header gives, unless it points back into
    // the headers; then right after them.
    const size_t dataStart = std::max<size_t>(offBits, paletteEnd);
    if (dataStart > size)
        EndsEarly();

    // Sizes against the file before allocating.
    const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    if (!rle) {
        const uint64_t rowBytes = (uint64_t(width) * bpp + 7) / 8; // the last row may lack its padding
        const uint64_t available = size - dataStart;
        if (rowBytes > available || uint64_t(rows - 1) > (available - rowBytes) / stride)
            EndsEarly();
    }
    if (uint64_t(width) * uint64_t(rows) > uint64_t(kMaxPicturePixels))
        NotValid();
    const uint64_t decodedRow = bpp <= 8 ? (uint64_t(width) + 3) / 4 * 4 : uint64_t(width) * 4;
    if (decodedRow * uint64_t(rows) > uint64_t(kMaxPictureBytes))
        NotValid();
    if (rle)
        WalkRle(f, dataStart, int(bpp), width, rows, nullptr);

    const int w = int(width);
    const int h = int(rows);
    DecodedBmp out;
    if (bpp <= 8) {
        Image image(w, h, Image::Format::Indexed8);
        if (rle) {
            image.fill(0); // skipped pixels are the palette's first entry
            WalkRle(f, dataStart, int(bpp), width, rows, &image);
        } else {
            const int mask = (1 << bpp) - 1;
            for (int fy = 0; fy < h; ++fy) {
                const uint8_t* src = f.data() + dataStart + size_t(fy) * stride;
                uint8_t* dst = image.scanLine(topDown ? fy : h - 1 - fy);
                if (bpp == 8) {
                    std::copy(src, src + w, dst);
                    continue;
                }
                for (int x = 0; x < w; ++x) {
                    const size_t bit = size_t(x) * bpp;
                    dst[x] = uint8_t((src[bit / 8] >> (8 - bpp - bit % 8)) & mask);
                }
            }
        }
        // Indices beyond the palette show black, an entry of their own.
        int highest = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = image.constScanLine(y);
            highest = std::max<int>(highest, *std::max_element(row, row + w));
        }
        while (palette.size() <= size_t(highest))
            palette.push_back(ArgbOf(0, 0, 0));
        image.setColorTable(std::move(palette));
        out.image = std::move(image);
        out.depth = bpp == 2 ? 4 : int(bpp);
        return out;
    }

    const bool alpha = channel[3].present();
    Image image(w, h, alpha ? Image::Format::Argb32 : Image::Format::Rgb32);
    for (int fy = 0; fy < h; ++fy) {
        const uint8_t* src = f.data() + dataStart + size_t(fy) * stride;
        auto* dst = reinterpret_cast<Argb*>(image.scanLine(topDown ? fy : h - 1 - fy));
        for (int x = 0; x < w; ++x) {
            if (bpp == 24) {
                const uint8_t* p = src + size_t(x) * 3;
                dst[x] = ArgbOf(p[2], p[1], p[0]);
                continue;
            }
            const uint32_t px = bpp == 16 ? U16(f, dataStart + size_t(fy) * stride + size_t(x) * 2)
                                          : U32(f, dataStart + size_t(fy) * stride + size_t(x) * 4);
            dst[x] = ArgbOf(channel[0].value(px), channel[1].value(px), channel[2].value(px),
                            alpha ? channel[3].value(px) : 255);
        }
    }
    out.image = std::move(image);
    out.depth = alpha ? 32 : 24;
    return out;
}

} // namespace nimbrel
