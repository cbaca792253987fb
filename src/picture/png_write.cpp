// Our own PNG writer, on zlib: the overview is written without Qt. 8 bits a
// channel, no interlacing; each row takes the filter whose bytes sum to the
// least as signed values, the usual rule that keeps flat areas and gradients
// small; the fastest compression level, since the picture is mostly flat
// areas and a quick write matters more than the last few kilobytes.
#include "formats.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace nimbrel {

namespace {

void PutU32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

void PutChunk(std::string& out, const char (&type)[5], std::string_view data)
{
    PutU32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* crcFrom = reinterpret_cast<const Bytef*>(out.data() + start);
    PutU32(out, uint32_t(crc32(0, crcFrom, uInt(out.size() - start))));
}

int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The row filtered by type (0 none, 1 sub, 2 up, 3 average, 4 Paeth) into
// out, its type byte first; prev is the unfiltered row above (zeros for the
// first), bpp the bytes a pixel. A loop per type: this runs five times a row.
void Filter(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out)
{
    out[0] = uint8_t(type);
    uint8_t* to = out + 1;
    switch (type) {
    case 0:
        std::copy(row, row + n, to);
        break;
    case 1:
        std::copy(row, row + bpp, to);
        for (size_t i = bpp; i < n; ++i)
            to[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            to[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            to[i] = uint8_t(row[i] - prev[i] / 2);
        for (size_t i = bpp; i < n; ++i)
            to[i] = uint8_t(row[i] - (row[i - bpp] + prev[i]) / 2);
        break;
    default:
        for (size_t i = 0; i < bpp; ++i)
            to[i] = uint8_t(row[i] - prev[i]); // Paeth of (0, b, 0) is b
        for (size_t i = bpp; i < n; ++i)
            to[i] = uint8_t(row[i] - Paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

uint64_t SignedSum(const uint8_t* filtered, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 1; i <= n; ++i)
        sum += uint64_t(std::abs(int(int8_t(filtered[i]))));
    return sum;
}

} // namespace

std::string EncodePng(const Image& image)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    const Image converted = image.format() == (alpha ? Image::Format::Argb32 : Image::Format::Rgb32)
                                ? Image()
                                : image.convertToFormat(alpha ? Image::Format::Argb32 : Image::Format::Rgb32);
    const Image& source = converted.isNull() ? image : converted;
    const size_t w = size_t(source.width()), bpp = alpha ? 4 : 3, n = w * bpp;

    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    std::string idat(deflateBound(&z, uLong((n + 1) * size_t(source.height()))), '\0');
    z.next_out = reinterpret_cast<Bytef*>(idat.data());
    z.avail_out = uInt(idat.size());

    std::vector<uint8_t> row(n), prev(n, 0);
    std::array<std::vector<uint8_t>, 5> filtered;
    for (auto& f : filtered)
        f.resize(n + 1);
    for (int y = 0; y < source.height(); ++y) {
        const auto* px = reinterpret_cast<const Argb*>(source.constScanLine(y));
        for (size_t x = 0; x < w; ++x) {
            uint8_t* to = row.data() + x * bpp;
            to[0] = uint8_t(RedOf(px[x]));
            to[1] = uint8_t(GreenOf(px[x]));
            to[2] = uint8_t(BlueOf(px[x]));
            if (alpha)
                to[3] = uint8_t(AlphaOf(px[x]));
        }
        size_t best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (int type = 0; type < 5; ++type) {
            Filter(type, row.data(), prev.data(), n, bpp, filtered[size_t(type)].data());
            const uint64_t sum = SignedSum(filtered[size_t(type)].data(), n);
            if (sum < bestSum) {
                bestSum = sum;
                best = size_t(type);
            }
        }
        z.next_in = filtered[best].data();
        z.avail_in = uInt(n + 1);
        if (deflate(&z, Z_NO_FLUSH) != Z_OK)
            throw std::logic_error("PNG: deflate failed");
        row.swap(prev);
    }
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::logic_error("PNG: deflate did not finish");
    idat.resize(z.total_out);

    std::string header;
    PutU32(header, uint32_t(source.width()));
    PutU32(header, uint32_t(source.height()));
    header += char(8);                 // bits a channel
    header += char(alpha ? 6 : 2);     // RGBA or RGB
    header += std::string(3, '\0');    // deflate, adaptive filters, no interlace

    std::string out("\x89PNG\r\n\x1a\n", 8);
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", idat);
    PutChunk(out, "IEND", {});
    return out;
}

} // namespace nimbrel
