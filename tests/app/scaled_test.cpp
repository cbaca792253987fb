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
    ASSERT_EQ(f.devicePixelRatioF(), std::stod(NIMBREL_TEST_SCALE)) << "run with QT_SCALE_FACTOR set";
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

// A map of another size than the classic one, each cell coded as above:
// 896 x 512 for a 7168 x 4096 map 0, or 288 x 200 for a 2304 x 1600 one.
class SizedMap : public ScaledMap {
protected:
    void useMap(QSize size)
    {
        QImage map(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                map.setPixel(x, y, qRgb(2 * (x / 8), 3 * (y / 8), kMarkBlue));
        ASSERT_TRUE(map.save(path("default.bmp"), "BMP"));
        WriteText(path("sphere.ini"),
                  QStringLiteral("[SPHERE]\nMAP0=%1,%2,64,0,0\n").arg(8 * size.width()).arg(8 * size.height()).toUtf8());
    }
    // The device pixels of the grabbed window that show a cell: the first
    // and the last, scanning rows.
    std::pair<QPoint, QPoint> shownPixels(nimbrel::Cell cell) const
    {
        QPoint first(-1, -1), last(-1, -1);
        nimbrel::Cell at;
        for (int y = 0; y < shot_.height(); ++y)
            for (int x = 0; x < shot_.width(); ++x)
                if (DecodeCell(shot_.pixel(x, y), at) && at == cell) {
                    if (first.x() < 0)
                        first = {x, y};
                    last = {x, y};
                }
        return {first, last};
    }
    // Clicks the first and last screen pixels of each cell, scrolled to 0 or
    // the most (whichever shows it), and expects each listed twice and
    // crossed, and the hover line on it. Last, the cell inside the last
    // corner at one short of the most: an odd offset, which at a scale of
    // 1.5 puts the picture's corner between device pixels.
    void pickEdgeCells(int columns, int rows)
    {
        TForm1& f = form();
        ASSERT_EQ(f.Img_view->picture().width(), 8 * columns);
        const QPoint most(f.Img_view->horizontalBar()->maximum(), f.Img_view->verticalBar()->maximum());
        const int lastC = columns - 1, lastR = rows - 1, midC = columns / 2, midR = rows / 2;
        const struct {
            nimbrel::Cell cell;
            QPoint scroll;
        } table[] = {
            {{0, 0}, {}},
            {{lastC, 0}, {most.x(), 0}},
            {{0, lastR}, {0, most.y()}},
            {{lastC, lastR}, most},
            {{midC, 0}, {}},
            {{midC, lastR}, most},
            {{0, midR}, {}},
            {{lastC, midR}, most},
            {{lastC - 1, lastR - 1}, QPoint(std::max(most.x() - 1, 0), std::max(most.y() - 1, 0))},
        };
        QStringList expected;
        for (const auto& [cell, scroll] : table) {
            SCOPED_TRACE(::testing::Message() << "cell " << cell.c << "," << cell.r << " at scroll " << scroll.x()
                                              << "," << scroll.y());
            f.Img_view->scrollTo(scroll);
            placeAndGrab({190, 106});
            const auto [first, last] = shownPixels(cell);
            ASSERT_GE(first.x(), 0) << "not on the screen";
            clickDevicePixel(first);
            clickDevicePixel(last);
            moveToDevicePixel(last);
            const QString key = QStringLiteral("%1,%2").arg(64 * cell.c).arg(64 * cell.r);
            expected << key << key;
            EXPECT_EQ(f.SectorXY->text(), QStringLiteral("%1, %2").arg(64 * cell.c).arg(64 * cell.r));
            EXPECT_EQ(mapPixel(8 * cell.c + 4, 8 * cell.r + 4), 0xffff00u) << "crossed";
        }
        EXPECT_EQ(listed(), expected);
        EXPECT_TRUE(dialogs_.shown.empty());
    }
};

// Every corner and edge of a map wider than the view, at scroll positions 0
// and the most, picks its cell; the bars are inside the view's area.
TEST_F(SizedMap, WideMapEdgeCells)
{
    useMap({896, 512});
    TForm1& f = form();
    EXPECT_EQ(f.Img_view->geometry(), QRect(5, 5, 768, 512));
    ASSERT_TRUE(f.Img_view->horizontalBar()->isVisible());
    EXPECT_GT(f.Img_view->horizontalBar()->maximum(), 896 - 768);
    EXPECT_TRUE(f.Img_view->rect().contains(f.Img_view->horizontalBar()->geometry()));
    pickEdgeCells(112, 64);
}

// Grown, the window shows a 896 x 512 map whole, without bars; grown less,
// it still scrolls, with less to scroll. Either way every edge cell picks.
TEST_F(SizedMap, GrownWindowEdgeCells)
{
    useMap({896, 512});
    TForm1& f = form();
    const struct {
        QSize window;
        bool bars;
    } sizes[] = {{{1400, 1000}, false}, {{1000, 700}, true}};
    for (const auto& [window, bars] : sizes) {
        SCOPED_TRACE(::testing::Message() << "window " << window.width() << " x " << window.height());
        f.resize(window);
        QApplication::processEvents();
        ASSERT_EQ(f.size(), window);
        EXPECT_EQ(f.Img_view->horizontalBar()->isVisible(), bars);
        EXPECT_FALSE(f.Img_view->verticalBar()->isVisible());
        if (!bars)
            EXPECT_EQ(f.Img_view->pictureArea(), QRect(0, 0, 896, 512));
        else
            EXPECT_EQ(f.Img_view->horizontalBar()->maximum(), 896 - f.Img_view->width());
        pickEdgeCells(112, 64);
        dialogs_.answers = {true};
        f.BReset->click(); // an empty list for the next size
        dialogs_.shown.clear();
    }
}

// A map smaller than the view sits in its top-left corner: its edge cells
// pick, and a click or move beside or under it does nothing.
TEST_F(SizedMap, SmallMapEdgeCells)
{
    useMap({288, 200});
    TForm1& f = form();
    EXPECT_FALSE(f.Img_view->horizontalBar()->isVisible());
    EXPECT_FALSE(f.Img_view->verticalBar()->isVisible());
    placeAndGrab({190, 106});
    const auto [first, last] = shownPixels({35, 24}); // before its cross hides pixels
    pickEdgeCells(36, 25);
    const QStringList picked = listed();
    moveToDevicePixel(first); // the hover line shows 2240, 1536
    for (const QPoint beside : {last + QPoint(1, 0), last + QPoint(0, 1), last + QPoint(40, 40)}) {
        clickDevicePixel(beside);
        moveToDevicePixel(beside);
    }
    EXPECT_EQ(listed(), picked);
    EXPECT_EQ(f.SectorXY->text(), "2240, 1536");
}

// A rectangle whose corners are clicked at different scroll positions
// covers the cells between them, and its outline lies on them.
TEST_F(SizedMap, RectangleAcrossScrolls)
{
    useMap({896, 512});
    TForm1& f = form();
    f.RGSelect->setItemIndex(2);
    f.ChckBxKreslit->setChecked(false);
    placeAndGrab({190, 106});
    clickDevicePixel(shownPixels({1, 1}).first);
    f.Img_view->scrollTo({f.Img_view->horizontalBar()->maximum(), f.Img_view->verticalBar()->maximum()});
    placeAndGrab({190, 106});
    clickDevicePixel(shownPixels({110, 62}).second);
    const QStringList keys = listed();
    ASSERT_EQ(keys.size(), 110 * 62);
    EXPECT_EQ(keys.front(), "64,64");
    EXPECT_EQ(keys.back(), "7040,3968");
    for (const QPoint corner : {QPoint(8, 8), QPoint(888, 8), QPoint(8, 504), QPoint(888, 504)})
        EXPECT_EQ(mapPixel(corner.x(), corner.y()), 0xffff00u) << corner.x() << "," << corner.y();
    EXPECT_NE(mapPixel(7, 7), 0xffff00u);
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
