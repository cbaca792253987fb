/*
 * Reads, decodes, encodes and writes pictures. LoadPicture takes the kind from the file name,
 * reads the file whole up to a size cap, and passes the bytes to DecodePicture. DecodePicture
 * sends them to the BMP decoder, the installed icon codec or the metafile size reader.
 * EncodePicture does the reverse for each kind, and SavePicture hands its bytes to
 * WritePictureFile, which replaces the file through ReplaceFile. Icons work only once
 * InstallIconCodec has filled gIcons; until then both directions throw kIconsNeedQt.
 */
#include "picture.h"

#include "file_errors.h"
#include "formats.h"
#include "read_file.h"
#include "replace_file.h"
#include "user_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace nimbrel {

namespace {

// Anything larger cannot be a picture we would decode; reading it whole
// would only cost memory.
constexpr uint64_t kMaxFileBytes = uint64_t(512) << 20;

[[noreturn]] void CannotOpen(const std::string& path, const std::string& reason) { throw CannotOpenFile(path, reason); }

// The whole file, or an empty optional when it is larger than any picture
// we would decode.
std::optional<std::string> ReadFile(const std::string& path)
{
    // The cap turns a huge file into TooLarge rather than a read. NotRegular and Failed both end
    // in CannotOpenFile, the second with the errno text in f.error.
    WholeFile f = ReadWholeFile(path, kMaxFileBytes);
    switch (f.status) {
    case WholeFile::Status::Read:
        return std::move(f.bytes);
    case WholeFile::Status::TooLarge:
        return std::nullopt;
    case WholeFile::Status::NotRegular:
        CannotOpen(path, "Not a regular file");
    case WholeFile::Status::Failed:
        break;
    }
    CannotOpen(path, std::strerror(f.error));
}

std::span<const uint8_t> Span(std::string_view bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Both function pointers start null, so icons are refused until InstallIconCodec replaces this.
IconCodec gIcons;

} // namespace

const char* PictureNotValidText(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Icon:
        return kIconNotValid;
    case PictureKind::Metafile:
        return kMetafileNotValid;
    default:
        return kBitmapNotValid;
    }
}

void InstallIconCodec(IconCodec codec) { gIcons = codec; }

// A metafile holds no pixels in image_, so its size is the one its header declared.
int Picture::width() const { return kind_ == PictureKind::Metafile ? metafileSize_.width : image_.width(); }
int Picture::height() const { return kind_ == PictureKind::Metafile ? metafileSize_.height : image_.height(); }

const Image& Picture::displayImage() const
{
    // A metafile whose declared size is empty falls through to image_, which for a metafile is a
    // null image.
    if (kind_ != PictureKind::Metafile || metafileSize_.isEmpty())
        return image_;
    // One byte a pixel: a placeholder as large as a big metafile stays cheap.
    if (placeholder_.isNull()) {
        // placeholder_ is mutable so this const method can build it once and reuse it. Its palette
        // has one grey entry and every index is 0, so the whole picture is uniform grey.
        placeholder_ = Image(metafileSize_.width, metafileSize_.height, Image::Format::Indexed8);
        placeholder_.setColorTable({ArgbOf(192, 192, 192)});
        placeholder_.fill(0);
    }
    return placeholder_;
}

Picture Picture::FromImage(Image image, PictureKind kind)
{
    Picture p;
    p.kind_ = kind;
    switch (kind) {
    case PictureKind::None:
        break;
    // Only the size is kept: the pixels are dropped and fileBytes_ stays empty, so EncodePicture
    // returns no bytes for it.
    case PictureKind::Metafile:
        p.metafileSize_ = image.size();
        break;
    case PictureKind::Icon:
        p.image_ = std::move(image);
        break;
    case PictureKind::Bitmap:
        if (image.format() == Image::Format::Indexed8) {
            p.image_ = std::move(image);
            // Saved at 8 bits whatever the palette's length.
            p.bitDepth_ = 8;
        } else { // 32-bit pixels, so that painted colours are stored exactly
            const bool alpha = image.hasAlphaChannel();
            const Image::Format format = alpha ? Image::Format::Argb32 : Image::Format::Rgb32;
            // Converts only when the format differs; an Rgb32 image without alpha is moved in
            // unchanged and saved at 24 bits.
            p.image_ = image.format() == format ? std::move(image) : image.convertToFormat(format);
            p.bitDepth_ = alpha ? 32 : 24;
        }
        break;
    }
    return p;
}

PictureKind PictureKindOfName(const std::string& path)
{
    const auto slash = path.rfind('/');
    // Only the last path component is searched for a dot. For "dir/a.b/pic" ext is empty, and the
    // error reads "(.)"; "photo.BMP" gives Bitmap.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::string lower = ext;
    for (char& ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "bmp")
        return PictureKind::Bitmap;
    if (lower == "ico")
        return PictureKind::Icon;
    if (lower == "emf" || lower == "wmf")
        return PictureKind::Metafile;
    throw UserError("Unknown picture file extension (." + ext + ")");
}

Picture DecodePicture(PictureKind kind, std::string_view bytes)
{
    Picture p;
    p.kind_ = kind;
    switch (kind) {
    case PictureKind::None:
        break;
    case PictureKind::Bitmap: {
        DecodedBmp bmp = DecodeBmp(Span(bytes));
        p.image_ = std::move(bmp.image);
        p.bitDepth_ = bmp.depth;
        break;
    }
    case PictureKind::Icon:
        if (!gIcons.decode)
            throw UserError(kIconsNeedQt);
        p.image_ = gIcons.decode(bytes);
        // The icon's file bytes are kept so that saving writes them back unchanged rather than
        // re-encoding the decoded pixels.
        p.fileBytes_ = bytes;
        break;
    case PictureKind::Metafile:
        p.metafileSize_ = MetafileSize(Span(bytes));
        p.fileBytes_ = bytes;
        break;
    }
    return p;
}

std::string EncodePicture(const Picture& picture)
{
    switch (picture.kind_) {
    case PictureKind::Bitmap:
        return EncodeBmp(picture.image_, picture.bitDepth_);
    case PictureKind::Icon:
        // Only icons made by FromImage have no stored bytes; those are encoded through the codec.
        if (!picture.fileBytes_.empty())
            return picture.fileBytes_;
        if (!gIcons.encode)
            throw UserError(kIconsNeedQt);
        return gIcons.encode(picture.image_);
    case PictureKind::Metafile:
        return picture.fileBytes_;
    case PictureKind::None:
        break;
    }
    // None yields empty bytes, though SavePicture returns before encoding a None picture.
    return {};
}

Picture LoadPicture(const std::string& path)
{
    try {
        const PictureKind kind = PictureKindOfName(path);
        const std::optional<std::string> bytes = ReadFile(path);
        if (!bytes)
            throw UserError(PictureNotValidText(kind), path, "Larger than any picture that is read");
        return DecodePicture(kind, *bytes);
    } catch (const UserError& e) {
        // Errors that already name a file, such as CannotOpenFile or the one above, are passed on
        // unchanged.
        if (!e.file().empty())
            throw;
        throw UserError(e.what(), path, e.reason()); // a shell needs the file named
    }
}

void SavePicture(const Picture& picture, const std::string& path)
{
    if (picture.isNone())
        return;
    WritePictureFile(EncodePicture(picture), path);
}

void WritePictureFile(std::string_view bytes, const std::string& path, bool durable)
{
    try {
        ReplaceFile file(path);
        // Not syncing speeds up output that can be regenerated, at the cost of the wait for the
        // disk.
        if (!durable)
            file.skipSync();
        file.write(bytes);
        file.commit();
    } catch (const ReplaceFileError& e) {
        // A ReplaceFileError becomes the operator's "Cannot create file" error. Its reason is
        // shown only when the replace step marked it as worth telling.
        UserError error = CannotCreateFile(path, e.reason());
        if (e.told()) // a link of another account, say: the reason says what to do
            error.tellReason();
        throw error;
    }
}

} // namespace nimbrel
