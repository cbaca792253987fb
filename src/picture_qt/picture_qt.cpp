/*
 * Bridges Image and QImage, and supplies the icon codec. QtView wraps an Image's pixels in a
 * QImage without copying, since the two layouts match, and ToQImage detaches a copy of that view.
 * FromQImage copies a QImage into a new Image, converting its format where needed. DecodeIcon
 * checks the ICO directory with IconCount before QImageReader sees it, then keeps the largest
 * image; EncodeIcon writes through QImageWriter. UseQtIcons registers both with InstallIconCodec.
 */
#include "picture_qt.h"

#include "formats.h"
#include "picture.h"
#include "user_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>

namespace nimbrel {

namespace {

QImage::Format QtFormat(Image::Format format)
{
    switch (format) {
    case Image::Format::Rgb32:
        return QImage::Format_RGB32;
    case Image::Format::Argb32:
        return QImage::Format_ARGB32;
    case Image::Format::Indexed8:
        return QImage::Format_Indexed8;
    case Image::Format::Invalid:
        break;
    }
    return QImage::Format_Invalid;
}

// Qt's icon reader believes the directory: a count of 65535 in a 6-byte file
// sends it seeking past the end 65535 times, with a warning each. So the
// directory must first lie within the file, and each image too.
int IconCount(std::string_view f)
{
    auto at = [&](size_t i) { return uint8_t(f[i]); };
    // The header needs two zero bytes, then a type of 1 or 2 whose high byte is zero; the count
    // that follows is little-endian.
    if (f.size() < 6 || at(0) != 0 || at(1) != 0 || (at(2) != 1 && at(2) != 2) || at(3) != 0)
        return 0;
    const size_t count = size_t(at(4) | at(5) << 8);
    // A count of 65535 needs 6 + 16 × 65535 = 1048566 bytes, so a 6-byte file returns 0.
    if (count == 0 || f.size() < 6 + 16 * count)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        auto u32 = [&](size_t from) {
            return uint64_t(at(from)) | uint64_t(at(from + 1)) << 8 | uint64_t(at(from + 2)) << 16 |
                   uint64_t(at(from + 3)) << 24;
        };
        const uint64_t size = u32(entry + 8), offset = u32(entry + 12);
        // The 64-bit sum of offset and size cannot overflow. Each image must lie after the
        // directory and inside the file.
        if (size == 0 || offset < 6 + 16 * count || offset + size > f.size())
            return 0;
    }
    return int(count);
}

// Qt's icon reader; of several images the largest.
Image DecodeIcon(std::string_view file)
{
    const int count = IconCount(file);
    QBuffer buffer;
    // fromRawData does not copy, which works here because the buffer and reader end with this
    // call.
    buffer.setData(QByteArray::fromRawData(file.data(), qsizetype(file.size())));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage best;
    for (int i = 0; i < count; ++i) {
        // The first image is read in place; a failed jump keeps the best image found so far.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image;
        // Only a strictly larger area replaces best, so among equal sizes the first one wins.
        if (reader.read(&image) && !image.isNull() &&
            int64_t(image.width()) * image.height() > int64_t(best.width()) * best.height())
            best = image;
    }
    if (best.isNull())
        throw UserError(kIconNotValid);
    return FromQImage(best);
}

std::string EncodeIcon(const Image& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(QtView(image)))
        throw UserError(kIconNotValid);
    return bytes.toStdString();
}

} // namespace

QImage QtView(const Image& image)
{
    if (image.isNull())
        return {};
    // Read-only view of the Image's memory: it is valid only while that Image lives unchanged.
    QImage view(image.constBits(), image.width(), image.height(), qsizetype(image.bytesPerLine()),
                QtFormat(image.format()));
    if (image.format() == Image::Format::Indexed8)
        view.setColorTable(QList<QRgb>(image.colorTable().begin(), image.colorTable().end()));
    return view;
}

// copy() detaches the pixels so the result outlives image.
QImage ToQImage(const Image& image) { return QtView(image).copy(); }

Image FromQImage(const QImage& source)
{
    if (source.isNull())
        return {};
    Image::Format format = Image::Format::Rgb32;
    QImage image;
    switch (source.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        // Image has no 1-bit format, so monochrome pixels become 8-bit indices.
        image = source.convertToFormat(QImage::Format_Indexed8);
        format = Image::Format::Indexed8;
        break;
    case QImage::Format_Indexed8:
        image = source;
        format = Image::Format::Indexed8;
        break;
    default:
        format = source.hasAlphaChannel() ? Image::Format::Argb32 : Image::Format::Rgb32;
        image = source.convertToFormat(QtFormat(format));
        break;
    }
    Image out(image.width(), image.height(), format);
    const size_t row = format == Image::Format::Indexed8 ? size_t(image.width()) : size_t(image.width()) * 4;
    // Copied row by row with only the pixel bytes, because the two images' line strides may
    // differ.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.scanLine(y), image.constScanLine(y), row);
    if (format == Image::Format::Indexed8) {
        const QList<QRgb> table = image.colorTable();
        out.setColorTable(std::vector<Argb>(table.begin(), table.end()));
    }
    return out;
}

void UseQtIcons() { InstallIconCodec({DecodeIcon, EncodeIcon}); }

} // namespace nimbrel
