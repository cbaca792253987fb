// Placeholder until the picture work lands.
#include "picture.h"
#include "painting.h"

#include "user_error.h"

namespace nimbrel {

int Picture::width() const { return image_.width(); }
int Picture::height() const { return image_.height(); }
QImage Picture::displayImage() const { return image_; }
Picture Picture::FromImage(const QImage& image, PictureKind kind)
{
    Picture p;
    p.kind_ = kind;
    p.image_ = image;
    return p;
}

Picture LoadPicture(const std::string& path)
{
    Picture p;
    if (!p.image_.load(QString::fromStdString(path)))
        throw UserError("Cannot open file \"" + path + "\". not built yet");
    p.image_ = p.image_.convertToFormat(QImage::Format_RGB32);
    p.kind_ = PictureKind::Bitmap;
    return p;
}

void SavePicture(const Picture& picture, const std::string& path)
{
    if (!picture.image().save(QString::fromStdString(path), "BMP"))
        throw UserError("Cannot create file \"" + path + "\". not built yet");
}

void PaintPixels(Picture& picture, std::span<const Point> pixels, Rgb colour)
{
    if (picture.isNone()) {
        QImage blank(kMapWidth, kMapHeight, QImage::Format_RGB32);
        blank.fill(Qt::white);
        picture = Picture::FromImage(blank);
    }
    if (picture.kind() != PictureKind::Bitmap)
        throw UserError("Can only modify an image if it contains a bitmap");
    QImage& img = picture.image();
    for (const Point& p : pixels)
        if (p.x >= 0 && p.y >= 0 && p.x < img.width() && p.y < img.height())
            img.setPixel(p.x, p.y, qRgb(colour.r, colour.g, colour.b));
}

void PaintCross(Picture& picture, Cell cell, Rgb colour)
{
    const auto px = CrossPixels(cell);
    PaintPixels(picture, px, colour);
}

void PaintOutline(Picture& picture, Point a, Point b, Rgb colour)
{
    PaintPixels(picture, OutlinePixels(a, b), colour);
}

void FillMapWhite(Picture& picture)
{
    std::vector<Point> px;
    for (int y = 0; y < kMapHeight; ++y)
        for (int x = 0; x < kMapWidth; ++x)
            px.push_back({x, y});
    PaintPixels(picture, px, kWhite);
}

void ShowSelected(Picture& picture, const std::vector<std::string>& entries)
{
    for (int c = 0; c <= kCellColumns; ++c)
        for (int r = 0; r <= kCellRows; ++r)
            for (const auto& e : entries)
                if (e == SectorKey(SectorOfCell({c, r})))
                    PaintCross(picture, {c, r}, kYellow);
}

} // namespace nimbrel
