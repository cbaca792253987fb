#include "picture.h"

#include "file_errors.h"
#include "formats.h"
#include "read_file.h"
#include "replace_file.h"
#include "user_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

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
std::optional<QByteArray> ReadFile(const std::string& path)
{
    const WholeFile f = ReadWholeFile(path, kMaxFileBytes);
    switch (f.status) {
    case WholeFile::Status::Read:
        return QByteArray(f.bytes.data(), qsizetype(f.bytes.size()));
    case WholeFile::Status::TooLarge:
        return std::nullopt;
    case WholeFile::Status::NotRegular:
        CannotOpen(path, "Not a regular file");
    case WholeFile::Status::Failed:
        break;
    }
    CannotOpen(path, std::strerror(f.error));
}

std::span<const uint8_t> Span(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

// Qt's icon reader believes the directory: a count of 65535 in a 6-byte file
// sends it seeking past the end 65535 times, with a warning each. So the
// directory must first lie within the file, and each image too.
int IconCount(std::span<const uint8_t> f)
{
    if (f.size() < 6 || f[0] != 0 || f[1] != 0 || (f[2] != 1 && f[2] != 2) || f[3] != 0)
        return 0;
    const size_t count = size_t(f[4] | f[5] << 8);
    if (count == 0 || f.size() < 6 + 16 * count)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        auto u32 = [&](size_t at) {
            return uint64_t(f[at]) | uint64_t(f[at + 1]) << 8 | uint64_t(f[at + 2]) << 16 | uint64_t(f[at + 3]) << 24;
        };
        const uint64_t size = u32(entry + 8), offset = u32(entry + 12);
        if (size == 0 || offset < 6 + 16 * count || offset + size > f.size())
            return 0;
    }
    return int(count);
}

// Qt's icon reader; of several images the largest.
QImage DecodeIcon(const QByteArray& bytes)
{
    const int count = IconCount(Span(bytes));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage best;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        if (reader.read(&image) && !image.isNull() &&
            int64_t(image.width()) * image.height() > int64_t(best.width()) * best.height())
            best = image;
    }
    if (best.isNull())
        throw UserError(kIconNotValid);
    return best;
}

QByteArray EncodeIcon(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image))
        throw UserError(kIconNotValid);
    return bytes;
}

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

int Picture::width() const { return kind_ == PictureKind::Metafile ? metafileSize_.width() : image_.width(); }
int Picture::height() const { return kind_ == PictureKind::Metafile ? metafileSize_.height() : image_.height(); }

QImage Picture::displayImage() const
{
    if (kind_ != PictureKind::Metafile || metafileSize_.isEmpty())
        return image_;
    // One byte a pixel: a placeholder as large as a big metafile stays cheap.
    QImage placeholder(metafileSize_, QImage::Format_Indexed8);
    placeholder.setColorTable({qRgb(192, 192, 192)});
    placeholder.fill(0);
    return placeholder;
}

Picture Picture::FromImage(const QImage& image, PictureKind kind)
{
    Picture p;
    p.kind_ = kind;
    switch (kind) {
    case PictureKind::None:
        break;
    case PictureKind::Metafile:
        p.metafileSize_ = image.size();
        break;
    case PictureKind::Icon:
        p.image_ = image;
        break;
    case PictureKind::Bitmap:
        if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
            p.image_ = image.convertToFormat(QImage::Format_Indexed8);
            p.bitDepth_ = 1;
        } else if (image.format() == QImage::Format_Indexed8) {
            p.image_ = image;
            p.bitDepth_ = 8;
        } else { // 32-bit pixels, so that painted colours are stored exactly
            const bool alpha = image.hasAlphaChannel();
            p.image_ = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            p.bitDepth_ = alpha ? 32 : 24;
        }
        break;
    }
    return p;
}

PictureKind PictureKindOfName(const std::string& path)
{
    const auto slash = path.rfind('/');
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

Picture DecodePicture(PictureKind kind, const QByteArray& bytes)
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
        p.image_ = DecodeIcon(bytes);
        p.fileBytes_ = bytes;
        break;
    case PictureKind::Metafile:
        p.metafileSize_ = MetafileSize(Span(bytes));
        p.fileBytes_ = bytes;
        break;
    }
    return p;
}

QByteArray EncodePicture(const Picture& picture)
{
    switch (picture.kind_) {
    case PictureKind::Bitmap:
        return EncodeBmp(picture.image_, picture.bitDepth_);
    case PictureKind::Icon:
        return picture.fileBytes_.isEmpty() ? EncodeIcon(picture.image_) : picture.fileBytes_;
    case PictureKind::Metafile:
        return picture.fileBytes_;
    case PictureKind::None:
        break;
    }
    return {};
}

Picture LoadPicture(const std::string& path)
{
    try {
        const PictureKind kind = PictureKindOfName(path);
        const std::optional<QByteArray> bytes = ReadFile(path);
        if (!bytes)
            throw UserError(PictureNotValidText(kind), path, "Larger than any picture that is read");
        return DecodePicture(kind, *bytes);
    } catch (const UserError& e) {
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

void WritePictureFile(const QByteArray& bytes, const std::string& path, bool durable)
{
    try {
        ReplaceFile file(path);
        if (!durable)
            file.skipSync();
        file.write({bytes.constData(), size_t(bytes.size())});
        file.commit();
    } catch (const ReplaceFileError& e) {
        UserError error = CannotCreateFile(path, e.reason());
        if (e.told()) // a link of another account, say: the reason says what to do
            error.tellReason();
        throw error;
    }
}

} // namespace nimbrel
