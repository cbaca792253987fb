// The picture loader on any bytes, as each of the three kinds. Beyond not
// crashing: a bitmap that decodes must save and decode back to the same
// pixels, and painting it must stay inside it.
#include "../src/picture/painting.h"
#include "../src/picture/picture.h"
#include "user_error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace nimbrel;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (PictureKind kind : {PictureKind::Bitmap, PictureKind::Icon, PictureKind::Metafile}) {
        try {
            Picture picture = DecodePicture(kind, bytes);
            // Pictures of a few million pixels decode from a small RLE file;
            // the checks below would only spend the memory limit on them.
            if (kind != PictureKind::Bitmap || int64_t(picture.width()) * picture.height() > (int64_t(1) << 22))
                continue;
            const QImage before = picture.image().convertToFormat(QImage::Format_ARGB32);
            const Picture again = DecodePicture(kind, EncodePicture(picture));
            if (again.bitDepth() != picture.bitDepth() || again.image().convertToFormat(QImage::Format_ARGB32) != before)
                std::abort();
            PaintOutline(picture, {-1, -1}, {picture.width(), picture.height()}, kRed);
            if (picture.width() != before.width() || picture.height() != before.height())
                std::abort();
        } catch (const UserError&) {
        }
    }
    return 0;
}
