// Picking cells on a display scaled by a factor that is not 1: built once per
// factor, each with its own application object.
#include "form_fixture.h"
#include "grid.h"

#include <QApplication>
#include <QPixmap>

#include <cmath>

namespace {

// Each cell of the map in its own colour: red 2c, green 3r, blue 77.
constexpr int kMarkBlue = 77;
bool DecodeCell(QRgb rgb, nimbrel::Cell& cell)
{
    if (qBlue(rgb) != kMarkBlue || qRed(rgb) % 2 || qGreen(rgb) % 3)
        return false;
    cell = {qRed(rgb) / 2, qGreen(rgb) / 3};
    return true;
}

class ScaledMap : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        QImage map(768, 512, QImage::Format_RGB888);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 768; ++x)
                map.setPixel(x, y, qRgb(2 * (x / 8), 3 * (y / 8), kMarkBlue));
        ASSERT_TRUE(map.save(path("default.bmp"), "BMP"));
    }

    // Puts the window at a logical position and takes what it shows, in
    // device pixels, with the global device position of its top-left pixel.
    void placeAndGrab(QPoint at)
    {
        TForm1& f = form();
        f.move(at);
        QApplication::processEvents();
        dpr_ = f.devicePixelRatioF();
        shot_ = f.grab().toImage();
        const QPointF origin = f.mapToGlobal(QPointF(0, 0)) * dpr_;
        origin_ = QPoint(qRound(origin.x()), qRound(origin.y()));
    }
    // The logical global position the window system reports for a device
    // pixel of the window.
    QPointF globalOf(QPoint device) const { return QPointF(origin_ + device) / dpr_; }

    // Presses and releases the button at a device pixel of the window, as the
    // window system reports it: through the window, at device precision.
    void clickDevicePixel(QPoint device)
    {
        TForm1& f = form();
        const QPointF global = globalOf(device);
        pointer_ = global;
        const QPointF local = global - f.mapToGlobal(QPointF(0, 0));
        timestamp_ += 10000; // far apart: no double clicks
        qt_handleMouseEvent(f.windowHandle(), local, global, Qt::LeftButton, Qt::LeftButton,
                            QEvent::MouseButtonPress, {}, timestamp_);
        qt_handleMouseEvent(f.windowHandle(), local, global, Qt::NoButton, Qt::LeftButton,
                            QEvent::MouseButtonRelease, {}, timestamp_ + 50);
    }

    void moveToDevicePixel(QPoint device)
    {
        TForm1& f = form();
        const QPointF global = globalOf(device);
        pointer_ = global;
        timestamp_ += 10000;
        qt_handleMouseEvent(f.windowHandle(), global - f.mapToGlobal(QPointF(0, 0)), global, Qt::NoButton,
                            Qt::NoButton, QEvent::MouseMove, {}, timestamp_);
    }

    qreal dpr_ = 1;
    QImage shot_;
    QPoint origin_;
    int timestamp_ = 0;
};

// Every screen pixel that shows a cell picks that cell, and no pixel beside
// the map picks a map pixel, wherever the window sits.
TEST_F(ScaledMap, EveryPixel)
{
    TForm1& f = form();
    ASSERT_NE(f.devicePixelRatioF(), 1.0) << "run with QT_SCALE_FACTOR set";
    for (const QPoint at : {QPoint(189, 105), QPoint(190, 106), QPoint(191, 104)}) {
        placeAndGrab(at);
        // The map's device area, with a margin of two pixels.
        const QPointF mapTopLeft = f.Img_view->mapTo(&f, QPointF(0, 0)) * dpr_;
        const QRect area(QPoint(int(std::floor(mapTopLeft.x())) - 2, int(std::floor(mapTopLeft.y())) - 2),
                         QSize(int(std::ceil(768 * dpr_)) + 4, int(std::ceil(512 * dpr_)) + 4));
        int wrong = 0, mapPixels = 0;
        std::string first;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                pointer_ = globalOf({x, y});
                const auto [p, corner] = f.pointerOnMap();
                const QPoint picture = p - corner - QPoint(nimbrel::kPointerOffsetX, nimbrel::kPointerOffsetY);
                nimbrel::Cell shown;
                bool ok;
                if (DecodeCell(shot_.pixel(x, y), shown)) {
                    ++mapPixels;
                    ok = picture.x() >= 0 && picture.y() >= 0 && picture.x() / 8 == shown.c &&
                         picture.y() / 8 == shown.r;
                } else {
                    ok = !QRect(0, 0, 768, 512).contains(picture);
                }
                if (!ok && wrong++ == 0)
                    first = "device pixel " + std::to_string(x) + "," + std::to_string(y) + " picks picture " +
                            std::to_string(picture.x()) + "," + std::to_string(picture.y());
            }
        }
        EXPECT_EQ(mapPixels, qRound(768 * dpr_) * qRound(512 * dpr_)) << "window at " << at.x() << "," << at.y();
        EXPECT_EQ(wrong, 0) << "window at " << at.x() << "," << at.y() << ": " << first;
    }
}

// The first and last screen pixels of the map are clicks on the map; the
// pixels just beside them are not.
TEST_F(ScaledMap, CornerPixels)
{
    placeAndGrab({190, 106});
    QPoint first(-1, -1), last(-1, -1);
    nimbrel::Cell cell;
    for (int y = 0; y < shot_.height(); ++y)
        for (int x = 0; x < shot_.width(); ++x)
            if (DecodeCell(shot_.pixel(x, y), cell)) {
                if (first.x() < 0)
                    first = {x, y};
                last = {x, y};
            }
    ASSERT_GE(first.x(), 0);
    clickDevicePixel(first - QPoint(1, 1));
    clickDevicePixel(last + QPoint(1, 1));
    EXPECT_TRUE(listed().isEmpty());
    clickDevicePixel(first);
    clickDevicePixel(last);
    EXPECT_EQ(listed(), (QStringList{"0,0", "6080,4032"}));
    moveToDevicePixel(first);
    moveToDevicePixel(last); // the hover line follows to the last pixel too
    EXPECT_EQ(form().SectorXY->text(), "6080, 4032");
    EXPECT_TRUE(dialogs_.shown.empty());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", NIMBREL_TEST_SCALE);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
