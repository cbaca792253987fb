// Our own BMP writer: Qt's writes neither 4-bit pixels nor alpha.
#include "formats.h"

#include <algorithm>
#include <vector>

namespace nimbrel {

namespace {

// Little-endian fields into a buffer sized up front.
class Writer {
public:
    // The buffer starts zero-filled, so zeros() only moves the cursor. Nothing checks the cursor
    // against the size given here, so every write must fit within it.
    explicit Writer(size_t size) : bytes_(size, '\0'), at_(reinterpret_cast<uint8_t*>(bytes_.data())) {}
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void zeros(int n) { at_ += n; }
    void byte(uint32_t v) { *at_++ = uint8_t(v); }
    std::string take() { return std::move(bytes_); }

private:
    // Writes lowest byte first: u16(0x1234) stores 0x34, then 0x12.
    void put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            byte(v >> (8 * i));
    }
    std::string bytes_;
    uint8_t* at_;
};

constexpr uint32_t kPixelsPerMetre = 3780; // 96 dots per inch

} // namespace

std::string EncodeBmp(const Image& source, int depth)
{
    if (source.isNull())
        return {};
    const bool indexed = depth <= 8;
    const Image::Format format = indexed ? Image::Format::Indexed8 : depth == 32 ? Image::Format::Argb32 : Image::Format::Rgb32;
    // Converts only when the format differs, and a null result means the source is used as it is.
    // An indexed depth needs a source that is already Indexed8, because convertToFormat throws for
    // that target.
    const Image converted = source.format() == format ? Image() : source.convertToFormat(format);
    const Image& image = converted.isNull() ? source : converted;
    // Any depth above 8 other than 32 is written as 24 bits.
    const int bpp = indexed ? depth : depth == 32 ? 32 : 24;
    // Only 32-bit output takes the 124-byte header that carries the masks. Every other depth uses
    // the 40-byte one.
    const uint32_t headerSize = bpp == 32 ? 124 : 40;
    std::vector<Argb> palette;
    if (indexed) {
        const std::vector<Argb>& table = image.colorTable();
        // At most 2^bpp entries are kept, for example 16 at 4 bits. An empty table gets one black
        // entry.
        palette.assign(table.begin(), table.begin() + std::min(table.size(), size_t(1) << bpp));
        if (palette.empty())
            palette.push_back(ArgbOf(0, 0, 0));
    }
    const int w = image.width();
    const int h = image.height();
    // Rows are padded to a multiple of 4 bytes. For example, 5 pixels at 4 bits make 20 bits, so
    // the stride is 4.
    const uint32_t stride = uint32_t((uint64_t(w) * bpp + 31) / 32 * 4);
    // Each palette entry takes 4 bytes: blue, green, red and a zero byte.
    const uint32_t offBits = 14 + headerSize + 4 * uint32_t(palette.size());
    const uint32_t imageSize = stride * uint32_t(h);

    Writer out(offBits + imageSize);
    out.byte('B');
    out.byte('M');
    out.u32(offBits + imageSize);
    out.u32(0);
    out.u32(offBits);
    out.u32(headerSize);
    out.u32(uint32_t(w));
    out.u32(uint32_t(h)); // bottom-up
    out.u16(1);
    out.u16(uint32_t(bpp));
    out.u32(bpp == 32 ? 3 : 0); // BITFIELDS carries the alpha mask
    out.u32(imageSize);
    out.u32(kPixelsPerMetre);
    out.u32(kPixelsPerMetre);
    // The colours-used field equals the palette size written below.
    out.u32(uint32_t(palette.size()));
    out.u32(0);
    if (bpp == 32) { // the rest of a BITMAPV5HEADER
        out.u32(0x00FF0000);
        out.u32(0x0000FF00);
        out.u32(0x000000FF);
        out.u32(0xFF000000);
        out.u32(0x73524742); // 'sRGB'
        out.zeros(36 + 12);  // endpoints and gamma, unused for sRGB
        out.u32(4);          // LCS_GM_IMAGES
        out.zeros(12);       // no profile, reserved
    }
    for (const Argb c : palette) {
        out.byte(uint32_t(BlueOf(c)));
        out.byte(uint32_t(GreenOf(c)));
        out.byte(uint32_t(RedOf(c)));
        out.byte(0);
    }
    // The height was written positive, which means bottom-up, so the last image row goes first.
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* line = image.constScanLine(y);
        uint32_t written = 0;
        if (indexed) {
            const int perByte = 8 / bpp;
            // Pixels are packed with the high bits first, each index masked to bpp bits. A partial
            // last byte is padded with zero pixels: w=5 at 4 bits gives 3 bytes.
            for (int x = 0; x < w; x += perByte) {
                uint32_t b = 0;
                for (int k = 0; k < perByte; ++k)
                    b = (b << bpp) | (x + k < w ? line[x + k] & ((1u << bpp) - 1) : 0);
                out.byte(b);
                ++written;
            }
        } else {
            const auto* px = reinterpret_cast<const Argb*>(line);
            for (int x = 0; x < w; ++x) {
                out.byte(uint32_t(BlueOf(px[x])));
                out.byte(uint32_t(GreenOf(px[x])));
                out.byte(uint32_t(RedOf(px[x])));
                if (bpp == 32)
                    out.byte(uint32_t(AlphaOf(px[x])));
            }
            // The number of bytes written is needed only to size the row's padding.
            written = uint32_t(w) * uint32_t(bpp / 8);
        }
        // Pads the row to the stride, for example 3 written bytes to 4. The buffer is already
        // zero, so this only advances the cursor.
        out.zeros(int(stride - written));
    }
    return out.take();
}

} // namespace nimbrel
