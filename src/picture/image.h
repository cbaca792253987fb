#pragma once
// A picture's pixels in memory: 32-bit RGB, 32-bit ARGB (not
// premultiplied), or 8-bit indices into a palette of up to 256 colours.
// 32-bit pixels are 0xAARRGGBB in a uint32_t and rows are padded to 4
// bytes, the layout Qt's QImage uses, so the window shows our pixels without
// copying them (src/picture_qt). Plain C++: the command line and a build
// without Qt read, paint and write pictures with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel {

using Argb = uint32_t;

constexpr Argb ArgbOf(int r, int g, int b, int a = 255)
{
    return (uint32_t(a & 0xff) << 24) | (uint32_t(r & 0xff) << 16) | (uint32_t(g & 0xff) << 8) | uint32_t(b & 0xff);
}
constexpr int AlphaOf(Argb c) { return int(c >> 24); }
constexpr int RedOf(Argb c) { return int((c >> 16) & 0xff); }
constexpr int GreenOf(Argb c) { return int((c >> 8) & 0xff); }
constexpr int BlueOf(Argb c) { return int(c & 0xff); }
inline constexpr Argb kRgbMask = 0x00ffffff;
inline constexpr Argb kOpaque = 0xff000000;

struct Size {
    int width = 0;
    int height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Size&, const Size&) = default;
};

class Image {
public:
    enum class Format { Invalid, Rgb32, Argb32, Indexed8 };

    Image() = default;
    // Pixels are left as the allocator gives them: every maker of an image
    // writes all of them, and a large picture is not written twice.
    Image(int width, int height, Format format);
    // An image over pixels someone else owns (rows bytesPerLine apart), as
    // long as they live; a copy of it owns its pixels.
    static Image Wrap(uint8_t* bits, int width, int height, size_t bytesPerLine, Format format);

    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    bool isNull() const { return bits_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    Size size() const { return {width_, height_}; }
    Format format() const { return format_; }
    size_t bytesPerLine() const { return bytesPerLine_; }
    uint8_t* bits() { return bits_; }
    const uint8_t* constBits() const { return bits_; }
    uint8_t* scanLine(int y) { return bits_ + size_t(y) * bytesPerLine_; }
    const uint8_t* scanLine(int y) const { return constScanLine(y); }
    const uint8_t* constScanLine(int y) const { return bits_ + size_t(y) * bytesPerLine_; }

    // Any format's pixel as ARGB; RGB pixels are opaque.
    Argb pixel(int x, int y) const;
    // A 32-bit image's pixel (opaque in an RGB image), or an index.
    void setPixel(int x, int y, uint32_t value);
    int pixelIndex(int x, int y) const { return constScanLine(y)[x]; }
    // Every pixel: a colour, or an index for an indexed image.
    void fill(uint32_t value);

    const std::vector<Argb>& colorTable() const { return palette_; }
    void setColorTable(std::vector<Argb> palette) { palette_ = std::move(palette); }
    void setColor(int index, Argb colour);
    int colorCount() const { return int(palette_.size()); }
    // ARGB images, and indexed ones with a colour that is not opaque.
    bool hasAlphaChannel() const;

    // The same pixels in another format: to RGB drops alpha, to ARGB makes
    // RGB opaque, indices become their colours. An indexed image is made
    // only from another indexed image.
    Image convertToFormat(Format format) const;

    // Same format, size, pixels, and palette where indexed.
    friend bool operator==(const Image& a, const Image& b);

private:
    std::unique_ptr<uint8_t[]> owned_;
    uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    size_t bytesPerLine_ = 0;
    Format format_ = Format::Invalid;
    std::vector<Argb> palette_;
};

} // namespace nimbrel
