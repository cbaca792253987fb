#pragma once
// A picture as an image control holds it: nothing, a bitmap, an icon or a
// metafile. Files are read by the extension of their name.
#include "grid.h"
#include "image.h"

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

enum class PictureKind { None, Bitmap, Icon, Metafile };

class Picture {
public:
    PictureKind kind() const { return kind_; }
    bool isNone() const { return kind_ == PictureKind::None; }
    // A metafile's size is the one its header declares. A bitmap read from a
    // 0-byte file is 0 x 0.
    int width() const;
    int height() const;
    // The bitmap's pixels in its own format: indexed with the file's palette
    // for files of 8 bits per pixel or fewer. An icon's pixels.
    const Image& image() const { return image_; }
    Image& image() { return image_; }
    // What a view shows: the pixels, or a neutral grey placeholder of the
    // metafile's size (made when first asked for, one byte a pixel).
    const Image& displayImage() const;
    // Bits per pixel a bitmap is saved with: 1, 4 or 8 for indexed pixels,
    // 24, or 32 when it has an alpha channel. 0 for other kinds.
    int bitDepth() const { return bitDepth_; }

    // A picture made in memory. A bitmap keeps an indexed image paletted at
    // 8 bits and holds any other as 32-bit pixels, with alpha if the image
    // has it. An icon is saved in ICO format; a metafile made this way has no
    // bytes to save.
    static Picture FromImage(Image image, PictureKind kind = PictureKind::Bitmap);

private:
    friend Picture DecodePicture(PictureKind kind, std::string_view bytes);
    friend std::string EncodePicture(const Picture& picture);
    PictureKind kind_ = PictureKind::None;
    Image image_;
    std::string fileBytes_; // icons and metafiles are saved back unchanged
    Size metafileSize_;
    int bitDepth_ = 0;
    mutable Image placeholder_;
};

// Icons are read and written by Qt's image reader, which this library does
// not link: a program that has Qt installs it (UseQtIcons() of
// picture_qt.h). Without it an icon is refused with kIconsNeedQt.
struct IconCodec {
    Image (*decode)(std::string_view file) = nullptr; // throws UserError(kIconNotValid)
    std::string (*encode)(const Image& image) = nullptr;
};
void InstallIconCodec(IconCodec codec);
inline constexpr const char* kIconsNeedQt = "Icons need Qt's image reader, which this program does not have";

// The kind a file name asks for, from its extension in any letter case.
// Throws "Unknown picture file extension (.%s)".
PictureKind PictureKindOfName(const std::string& path);

// "Bitmap image is not valid" and its kin: what a picture of the kind too
// large or malformed to use is refused with.
const char* PictureNotValidText(PictureKind kind);

// Reads a picture file; throws UserError with the operator's text. The
// caller's picture is untouched when it throws.
Picture LoadPicture(const std::string& path);
// Writes the picture in its own kind's format, whatever the name's extension,
// replacing the file in one step. No picture writes nothing. Throws UserError.
void SavePicture(const Picture& picture, const std::string& path);

// A file's bytes read as a picture of the kind (not None); throws UserError.
Picture DecodePicture(PictureKind kind, std::string_view bytes);
// Replaces the file at path with bytes, as SavePicture does; durable false
// skips the wait for the disk, for output that can simply be made again.
// Throws UserError "Cannot create file ...".
void WritePictureFile(std::string_view bytes, const std::string& path, bool durable = true);

// The bytes SavePicture writes.
std::string EncodePicture(const Picture& picture);

} // namespace nimbrel
