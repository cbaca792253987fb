#pragma once
// Small fixtures for picture tests: a scratch folder, files in it, and BMP
// bytes built field by field for the cases no sample file shows.
#include "picture.h"
#include "scratch.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace nimbrel::testing {

namespace fs = std::filesystem;

// The UserError text an expression throws, or "" when it does not throw.
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

// Little-endian fields appended to a byte string.
struct Bytes {
    std::string s;
    Bytes& u8(uint32_t v)
    {
        s.push_back(char(v & 0xFF));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            u8(uint32_t(b));
        return *this;
    }
};

// A Windows BMP with a 40-byte header, a palette of `colours` entries and
// the given pixel bytes (bottom row first, rows padded by the caller).
inline std::string MakeBmp(int32_t width, int32_t height, int bpp, uint32_t compression,
                           const std::vector<Argb>& palette, const std::string& pixels)
{
    const uint32_t offBits = 14 + 40 + 4 * uint32_t(palette.size());
    Bytes b;
    b.raw({'B', 'M'}).u32(offBits + uint32_t(pixels.size())).u32(0).u32(offBits);
    b.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(uint32_t(bpp)).u32(compression);
    b.u32(uint32_t(pixels.size())).u32(0).u32(0).u32(uint32_t(palette.size())).u32(0);
    for (Argb c : palette)
        b.u8(uint32_t(BlueOf(c))).u8(uint32_t(GreenOf(c))).u8(uint32_t(RedOf(c))).u8(0);
    return b.s + pixels;
}

// A paletted picture of zero indices as a file of that depth loads.
inline Picture PalettedPicture(int width, int height, int depth, const std::vector<Argb>& palette)
{
    const size_t stride = (size_t(width) * depth + 31) / 32 * 4;
    return DecodePicture(PictureKind::Bitmap, MakeBmp(width, height, depth, 0, palette, std::string(stride * height, '\0')));
}

// A header's bits per pixel, at offset 28 of a BMP file.
inline int SavedBpp(const std::string& file) { return uint8_t(file[28]) | uint8_t(file[29]) << 8; }

// Every pixel as 32-bit ARGB, for comparing pictures whatever their format.
inline Image Argb32(const Image& image) { return image.convertToFormat(Image::Format::Argb32); }

// A picture of one colour.
inline Image Filled(int w, int h, Argb colour, Image::Format format = Image::Format::Rgb32)
{
    Image image(w, h, format);
    image.fill(colour);
    return image;
}

} // namespace nimbrel::testing
