#pragma once
// The file formats behind Picture: our own BMP reader and writer, the
// signature check of metafiles, and a PNG writer. Each throws UserError with
// the operator's text; none trusts a size the file claims before checking it.
#include "image.h"

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel {

inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kIconNotValid = "Icon image is not valid";
inline constexpr const char* kMetafileNotValid = "Metafile is not valid";

// Larger pictures are refused as not valid: 8192 x 8192 pixels, far beyond
// any map. The bytes are capped as well, counted as decoded (rows padded to
// 4 bytes, 4 bytes a pixel above 8 bits): a picture one pixel wide is
// mostly padding, and a tiny RLE file can declare millions of such rows.
inline constexpr int64_t kMaxPicturePixels = int64_t(1) << 26;
inline constexpr int64_t kMaxPictureBytes = int64_t(64) << 20;

// A bitmap as decoded: indexed with its palette for 1-, 2-, 4- and 8-bit
// files, ARGB when the file has an alpha channel, RGB otherwise. `depth` is
// what saving writes: 1, 4 or 8 for indexed pixels (2-bit files become
// 4-bit), 24, or 32 with alpha.
struct DecodedBmp {
    Image image;
    int depth = 24;
};

// A 0-byte file gives a null image.
DecodedBmp DecodeBmp(std::span<const uint8_t> file);

// BMP bytes for an image: indexed pixels at `depth` (1, 4 or 8) with their
// palette, else 24-bit, or 32-bit with a BITMAPV5HEADER when the image has
// an alpha channel. A null image gives no bytes.
std::string EncodeBmp(const Image& image, int depth);

// Checks an EMF or placeable WMF and gives its size in pixels.
Size MetafileSize(std::span<const uint8_t> file);

// PNG bytes for an image: 8-bit RGB, or RGBA when it has an alpha channel;
// one zlib stream at its fastest level, the right filter chosen for each
// row. A null image gives no bytes.
std::string EncodePng(const Image& image);

} // namespace nimbrel
