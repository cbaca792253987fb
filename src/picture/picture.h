#pragma once
// A picture as an image control holds it: nothing, a bitmap, an icon or a
// metafile. Files are read by the extension of their name.
#include "grid.h"

#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

namespace nimbrel {

enum class PictureKind { None, Bitmap, Icon, Metafile };

class Picture {
public:
    PictureKind kind() const { return kind_; }
    bool isNone() const { return kind_ == PictureKind::None; }
    int width() const;
    int height() const;
    // The bitmap's pixels in its own format (indexed for paletted files).
    const QImage& image() const { return image_; }
    QImage& image() { return image_; }
    // What a view shows: the pixels, or a neutral placeholder for a metafile.
    QImage displayImage() const;

    static Picture FromImage(const QImage& image, PictureKind kind = PictureKind::Bitmap);

private:
    friend Picture LoadPicture(const std::string& path);
    friend void SavePicture(const Picture& picture, const std::string& path);
    PictureKind kind_ = PictureKind::None;
    QImage image_;
    QByteArray fileBytes_; // icons and metafiles are saved back unchanged
    int bitDepth_ = 0;     // a bitmap's depth on file, kept when saving
};

// Reads a picture file; throws UserError with the operator's text.
Picture LoadPicture(const std::string& path);
// Writes the picture in its own kind's format, whatever the name's extension,
// replacing the file in one step. Throws UserError.
void SavePicture(const Picture& picture, const std::string& path);

} // namespace nimbrel
