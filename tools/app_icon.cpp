// Draws Nimbrel's icon as a PNG of the given size: the shapes of
// data/org.example.nimbrel.svg, so the fixed sizes need no SVG renderer.
//   app_icon OUTPUT.png SIZE
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: app_icon OUTPUT.png SIZE\n");
        return 2;
    }
    // atoi yields 0 for text that is not a number, so the range check below rejects it with exit
    // code 2, the code also used for too few arguments.
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "app_icon: size %s is not from 16 to 1024\n", argv[2]);
        return 2;
    }
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below stay in 256-unit space; for size 64 each unit becomes 0.25 pixels.
    p.scale(size / 256.0, size / 256.0); // drawn on the SVG's 256-unit canvas
    QPainterPath tile;
    tile.addRoundedRect(QRectF(8, 8, 240, 240), 40, 40);
    p.fillPath(tile, QColor(0x1d, 0x35, 0x57));
    // The clip is saved and restored so the square and grid stay inside the rounded tile while the
    // cloud drawn after is not clipped.
    p.save();
    p.setClipPath(tile);
    p.fillRect(QRectF(128, 128, 60, 60), QColor(0xe7, 0x6f, 0x51));
    p.setPen(QPen(QColor(0x45, 0x7b, 0x9d), 4));
    // Each line spans 8 to 248 and is trimmed at the corners by the clip.
    for (int at : {68, 128, 188}) {
        p.drawLine(QLineF(at, 8, at, 248));
        p.drawLine(QLineF(8, at, 248, at));
    }
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf1, 0xfa, 0xee));
    // Three circles and a rounded bar overlap into one cloud of one flat colour with no outline.
    p.drawEllipse(QPointF(100, 112), 36, 36);
    p.drawEllipse(QPointF(146, 94), 48, 48);
    p.drawEllipse(QPointF(188, 120), 30, 30);
    p.drawRoundedRect(QRectF(64, 112, 154, 38), 19, 19);
    p.setPen(QPen(QColor(0x8e, 0xca, 0xe6), 10, Qt::SolidLine, Qt::RoundCap));
    // Each stroke slants 10 units left over 26 down, giving three round-capped streaks.
    for (int x : {96, 136, 176})
        p.drawLine(QLineF(x, 172, x - 10, 198));
    // Painting is finished before the image is saved.
    p.end();
    if (!img.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "app_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
