#pragma once
// Where our pictures meet Qt: the window shows and grabs QImages, and Qt's
// reader is the only icon reader we have. Everything else works on Image.
#include "image.h"

#include <QImage>

namespace nimbrel {

// A QImage over the image's own pixels, without a copy: for painting it
// while the image lives unchanged.
QImage QtView(const Image& image);
// A QImage of its own.
QImage ToQImage(const Image& image);
// Qt's pixels in our formats: indexed stays indexed (1-bit too), pixels
// with an alpha channel become ARGB, the rest RGB.
Image FromQImage(const QImage& image);

// Lets LoadPicture and SavePicture read and write icons (.ico) with Qt's
// reader and writer; once, before the first picture is read.
void UseQtIcons();

} // namespace nimbrel
