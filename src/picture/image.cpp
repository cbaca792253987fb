/*
 * Holds the pixels of an image in one of three formats: two 32-bit ARGB layouts, or 8-bit palette
 * indices with rows padded to 4 bytes. A sized image allocates its own buffer, while Wrap points
 * at caller memory with its own row pitch and owns nothing. A copy always allocates and packs rows
 * at its own pitch, and a move hands over the buffer and leaves the source null. Rgb32 pixels have
 * their alpha forced to kOpaque on every read and write.
 */
#include "image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace nimbrel {

namespace {

size_t BytesPerLine(int width, Image::Format format)
{
    // Indexed rows round up to a multiple of 4 bytes (width 5 gives 8), and 32-bit rows take 4
    // bytes per pixel.
    return format == Image::Format::Indexed8 ? (size_t(width) + 3) / 4 * 4 : size_t(width) * 4;
}

} // namespace

Image::Image(int width, int height, Format format)
{
    // A non-positive size or the Invalid format leaves a null image with no buffer.
    if (width <= 0 || height <= 0 || format == Format::Invalid)
        return;
    width_ = width;
    height_ = height;
    format_ = format;
    bytesPerLine_ = BytesPerLine(width, format);
    // The buffer is left uninitialised, so every pixel must be written or filled before it is
    // read.
    owned_ = std::make_unique_for_overwrite<uint8_t[]>(bytesPerLine_ * size_t(height));
    bits_ = owned_.get();
}

// Wrap neither copies nor frees bits, so that memory must outlive the image and anything it is
// moved into.
Image Image::Wrap(uint8_t* bits, int width, int height, size_t bytesPerLine, Format format)
{
    Image image;
    if (bits == nullptr || width <= 0 || height <= 0 || format == Format::Invalid)
        return image;
    image.bits_ = bits;
    image.width_ = width;
    image.height_ = height;
    image.bytesPerLine_ = bytesPerLine;
    image.format_ = format;
    return image;
}

// Delegating to the sized constructor gives the copy a buffer of its own even when other wraps
// caller memory. The palette is copied before the null check, so a null copy still carries it.
Image::Image(const Image& other) : Image(other.width_, other.height_, other.format_)
{
    palette_ = other.palette_;
    if (isNull())
        return;
    const size_t row = BytesPerLine(width_, format_);
    // A single memcpy works only when both pitches match. Otherwise each row's used bytes are
    // copied one row at a time.
    if (other.bytesPerLine_ == bytesPerLine_) {
        std::memcpy(bits_, other.bits_, row * size_t(height_));
        return;
    }
    for (int y = 0; y < height_; ++y) // a wrapped image's rows may lie further apart
        std::memcpy(scanLine(y), other.constScanLine(y), row);
}

Image& Image::operator=(const Image& other)
{
    // The temporary copy is moved in, and assigning owned_ frees the old buffer.
    if (this != &other)
        *this = Image(other);
    return *this;
}

// The source's fields are reset so that it reads as a null image.
Image::Image(Image&& other) noexcept
    : owned_(std::move(other.owned_)), bits_(std::exchange(other.bits_, nullptr)), width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)), bytesPerLine_(std::exchange(other.bytesPerLine_, 0)),
      format_(std::exchange(other.format_, Format::Invalid)), palette_(std::move(other.palette_))
{
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this == &other)
        return *this;
    owned_ = std::move(other.owned_);
    bits_ = std::exchange(other.bits_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bytesPerLine_ = std::exchange(other.bytesPerLine_, 0);
    format_ = std::exchange(other.format_, Format::Invalid);
    palette_ = std::move(other.palette_);
    return *this;
}

Argb Image::pixel(int x, int y) const
{
    switch (format_) {
    case Format::Rgb32:
        // The stored alpha byte is ignored, and the pixel reads as opaque.
        return reinterpret_cast<const Argb*>(constScanLine(y))[x] | kOpaque;
    case Format::Argb32:
        return reinterpret_cast<const Argb*>(constScanLine(y))[x];
    case Format::Indexed8: {
        const uint8_t index = constScanLine(y)[x];
        return index < palette_.size() ? palette_[index] : kOpaque;
    }
    case Format::Invalid:
        break;
    }
    return 0;
}

void Image::setPixel(int x, int y, uint32_t value)
{
    // Nothing checks bounds, so x and y must lie inside the image. Indexed8 keeps only the low 8
    // bits of value.
    if (format_ == Format::Indexed8)
        scanLine(y)[x] = uint8_t(value);
    else
        reinterpret_cast<Argb*>(scanLine(y))[x] = format_ == Format::Rgb32 ? value | kOpaque : value;
}

void Image::fill(uint32_t value)
{
    for (int y = 0; y < height_; ++y) {
        if (format_ == Format::Indexed8)
            std::fill_n(scanLine(y), width_, uint8_t(value));
        else
            std::fill_n(reinterpret_cast<Argb*>(scanLine(y)), width_, format_ == Format::Rgb32 ? value | kOpaque : value);
    }
}

void Image::setColor(int index, Argb colour)
{
    if (index < 0 || index > 255)
        return;
    // Growing the palette fills the gap with kOpaque: setting index 5 on an empty palette also
    // adds entries 0 to 4.
    if (size_t(index) >= palette_.size())
        palette_.resize(size_t(index) + 1, kOpaque);
    palette_[size_t(index)] = colour;
}

bool Image::hasAlphaChannel() const
{
    if (format_ == Format::Argb32)
        return true;
    // An indexed image counts as having alpha only when some palette entry is not fully opaque.
    return format_ == Format::Indexed8 &&
           std::any_of(palette_.begin(), palette_.end(), [](Argb c) { return AlphaOf(c) != 255; });
}

Image Image::convertToFormat(Format format) const
{
    if (isNull() || format == format_)
        return *this;
    if (format == Format::Indexed8 || format == Format::Invalid)
        throw std::logic_error("Image: no conversion to indexed pixels");
    Image out(width_, height_, format);
    // The colours an index stands for in the new format; indices beyond the
    // palette are opaque black.
    std::vector<Argb> lookup(256, kOpaque);
    // Only the first 256 entries can be reached by an 8-bit index.
    for (size_t i = 0; i < palette_.size() && i < lookup.size(); ++i)
        lookup[i] = format == Format::Rgb32 ? palette_[i] | kOpaque : palette_[i];
    for (int y = 0; y < height_; ++y) {
        auto* dst = reinterpret_cast<Argb*>(out.scanLine(y));
        if (format_ == Format::Indexed8) {
            const uint8_t* src = constScanLine(y);
            for (int x = 0; x < width_; ++x)
                dst[x] = lookup[src[x]];
        } else { // between the two 32-bit formats only alpha changes, and only to opaque
            const auto* src = reinterpret_cast<const Argb*>(constScanLine(y));
            for (int x = 0; x < width_; ++x)
                dst[x] = src[x] | kOpaque;
        }
    }
    return out;
}

bool operator==(const Image& a, const Image& b)
{
    if (a.format_ != b.format_ || a.width_ != b.width_ || a.height_ != b.height_)
        return false;
    // Indexed images compare raw indices and the whole palette, so the same colours shown through
    // different palettes count as unequal. 32-bit images compare through pixel(), so differing
    // alpha bytes in Rgb32 images are ignored.
    if (a.format_ == Image::Format::Indexed8 && a.palette_ != b.palette_)
        return false;
    for (int y = 0; y < a.height_; ++y)
        for (int x = 0; x < a.width_; ++x) {
            const bool same = a.format_ == Image::Format::Indexed8 ? a.pixelIndex(x, y) == b.pixelIndex(x, y)
                                                                   : a.pixel(x, y) == b.pixel(x, y);
            if (!same)
                return false;
        }
    return true;
}

} // namespace nimbrel
