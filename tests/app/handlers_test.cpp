// Each handler's main path and failure path, driven through the controls.
#include "form_fixture.h"
#include "scratch.h"

#include <QTimer>

#include <QFileInfo>


// Clicks select and mark cells under the pointer.
TEST_F(FormTest, ClicksSelectAndMark)
{
    TForm1& f = form();
    clickCell(20, 11);
    clickCell(0, 0);
    clickCell(95, 63);
    EXPECT_EQ(listed(), (QStringList{"1280,704", "0,0", "6080,4032"}));
    EXPECT_EQ(mapPixel(161, 89), 0xffff00u) << "cross of cell (20, 11)";
    EXPECT_EQ(mapPixel(160, 88), 0x008000u) << "first row and column stay";
    EXPECT_EQ(mapPixel(767, 511), 0xffff00u);

    f.RGSelect->setItemIndex(1);
    clickCell(0, 0);
    EXPECT_EQ(listed(), (QStringList{"1280,704", "6080,4032"}));
    EXPECT_EQ(mapPixel(4, 4), 0x000000u) << "black cross";

    f.RGSelect->setItemIndex(-1);
    clickCell(5, 5);
    EXPECT_EQ(listed().size(), 2);
    EXPECT_TRUE(dialogs_.shown.empty());
}

// Whole map rectangle fills the list and outlines.
TEST_F(FormTest, WholeMapRectangle)
{
    TForm1& f = form();
    f.RGSelect->setItemIndex(2);
    clickCell(0, 0);
    clickCell(95, 63);
    const QStringList keys = listed();
    ASSERT_EQ(keys.size(), 6144);
    EXPECT_EQ(keys.first(), "0,0");
    EXPECT_EQ(keys.last(), "6080,4032");
    EXPECT_EQ(mapPixel(0, 0), 0xffff00u) << "outline's top-left corner";
    EXPECT_EQ(mapPixel(300, 0), 0xffff00u);

    f.RGSelect->setItemIndex(3);
    clickCell(95, 63);
    clickCell(0, 0);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(mapPixel(300, 0), 0xff0000u) << "red outline";
}

// View mode click shows stored values and selects nothing.
TEST_F(FormTest, ViewModeClick)
{
    TForm1& f = form();
    WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=40\n");

    f.RGSelect->setItemIndex(2);
    clickCell(1, 1); // a rectangle begun...
    f.CBView->setChecked(true);
    clickCell(20, 11);
    EXPECT_EQ(f.LabelShowClicked->text(), "X,Y,Rain,Cold: 1280, 704");
    EXPECT_EQ(f.LabelClickedRain->text(), "40");
    EXPECT_EQ(f.LabelClickedCold->text(), "NOT SET");
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(mapPixel(161, 89), 0x008000u);

    f.CBView->setChecked(false);
    EXPECT_EQ(f.LabelShowClicked->text(), "");
    EXPECT_EQ(f.LabelClickedRain->text(), "");
    EXPECT_EQ(f.LabelClickedCold->text(), "");
    f.CBView->setChecked(true);
    EXPECT_EQ(f.LabelShowClicked->text(), "") << "ticking brings nothing back";

    f.CBView->setChecked(false);
    clickCell(2, 2); // ...and finished after the view-mode click
    EXPECT_EQ(listed(), (QStringList{"64,64", "128,64", "64,128", "128,128"}));
}

// Hover shows the sector and follows the file.
TEST_F(FormTest, HoverShowsSector)
{
    TForm1& f = form();
    hoverCell(20, 11);
    EXPECT_EQ(f.SectorXY->text(), "1280, 704");
    EXPECT_EQ(f.RainchanceV->text(), "NOT SET");
    EXPECT_EQ(f.ColdchanceV->text(), "NOT SET");

    clickCell(20, 11);
    f.TBRain->setValue(50);
    f.TBCold->setValue(30);
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    hoverCell(20, 11);
    EXPECT_EQ(f.RainchanceV->text(), "50");
    EXPECT_EQ(f.ColdchanceV->text(), "30");

    // The hover reads the Export page's file, not the one "Set !" writes.
    f.EditFilename->setText("other.scp");
    f.TBRain->setValue(90);
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    hoverCell(20, 11);
    EXPECT_EQ(f.RainchanceV->text(), "50");
    EXPECT_TRUE(dialogs_.errors().isEmpty()) << dialogs_.errors().join('|').toStdString();
}

// Set writes the ticked values for every listed sector.
TEST_F(FormTest, SetWritesListed)
{
    TForm1& f = form();
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(path("nastaveni.scp"))) << "an empty list writes nothing";

    clickCell(20, 11);
    f.TBRain->setValue(0);
    f.TBCold->setValue(100);
    EXPECT_EQ(f.LabelRainValue->text(), "0");
    EXPECT_EQ(f.LabelColdValue->text(), "100");
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), "[Sector 1280,704]\nRainChance=0\nColdChance=100\n");

    f.CBColdChance->setChecked(false);
    f.TBRain->setValue(70);
    f.TBCold->setValue(20);
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), "[Sector 1280,704]\nRainChance=70\nColdChance=100\n");
    EXPECT_TRUE(dialogs_.shown.empty());
}

// A settings file another program holds locked: the window says at once who
// holds it and waits in a box the operator can cancel, never frozen. A
// "Set !" that writes nothing takes no lock and shows no box.
TEST_F(FormTest, SetOnLockedFile)
{
    TForm1& f = form();
    const QByteArray before = "[Sector 0,0]\nRainChance=1\n";
    WriteText(path("nastaveni.scp"), before);
    nimbrel::testing::LockingProcess other(path("nastaveni.scp").toStdString());
    ASSERT_TRUE(other.locked());
    QTest::mouseClick(f.BSet, Qt::LeftButton); // an empty list
    clickCell(20, 11);
    f.CBRainChance->setChecked(false);
    f.CBColdChance->setChecked(false);
    QTest::mouseClick(f.BSet, Qt::LeftButton); // nothing ticked
    EXPECT_TRUE(dialogs_.shown.empty());

    f.CBRainChance->setChecked(true);
    QTest::mouseClick(f.BSet, Qt::LeftButton); // cancelled
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].kind, "wait");
    EXPECT_TRUE(dialogs_.shown[0].text.startsWith(path("nastaveni.scp") + " is locked by process " +
                                                   QString::number(other.pid())))
        << dialogs_.shown[0].text.toStdString();
    EXPECT_EQ(dialogs_.shown[1].text, "Unable to write to " + path("nastaveni.scp") + ".");
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), QString(before));

    // Waiting instead: the holder lets go meanwhile and the value is written.
    dialogs_.shown.clear();
    dialogs_.waitForLocks = true;
    QTimer::singleShot(200, [&] { other.release(); });
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    EXPECT_TRUE(ReadFile(path("nastaveni.scp")).contains("[Sector 1280,704]\nRainChance="));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "wait");
}

// Failures show the error box with the full stop rule.
TEST_F(FormTest, FailuresShowErrorBox)
{
    TForm1& f = form();
    clickCell(1, 1);
    f.EditFilename->setText("no/such/folder/s.scp");
    QTest::mouseClick(f.BSet, Qt::LeftButton);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].title, "Nimbrel");
    EXPECT_EQ(dialogs_.shown[0].text, "Unable to write to " + path("no/such/folder/s.scp") + ".");

    // Reset with no map name: the white fill is done, the load fails, the
    // list stays.
    f.EditMapPath->setText("");
    dialogs_.answers = {true};
    QTest::mouseClick(f.BReset, Qt::LeftButton);
    EXPECT_EQ(dialogs_.shown.back().text, "Unknown picture file extension (.)");
    EXPECT_EQ(mapPixel(100, 100), 0xffffffu);
    EXPECT_EQ(mapPixel(4, 4), 0xffffffu) << "the cross went with the fill";
    EXPECT_EQ(listed(), QStringList{"64,64"});
    // The window goes on working.
    clickCell(2, 2);
    EXPECT_EQ(listed().size(), 2);
}

// Reset asks then reloads and clears.
TEST_F(FormTest, ResetReloadsClears)
{
    TForm1& f = form();
    clickCell(3, 3);
    f.RGSelect->setItemIndex(2);
    clickCell(5, 5);
    QTest::mouseClick(f.BReset, Qt::LeftButton); // answered No
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "confirm");
    EXPECT_EQ(dialogs_.shown[0].text, "Reset? - Stiskl jsi Set!?");
    EXPECT_EQ(listed(), QStringList{"192,192"});
    EXPECT_EQ(mapPixel(28, 28), 0xffff00u);
    EXPECT_TRUE(f.selection().anchor.set);

    WriteMap(path("other.bmp"), QColor(0, 0, 200));
    f.EditMapPath->setText("other.bmp");
    dialogs_.answers = {true};
    QTest::mouseClick(f.BReset, Qt::LeftButton);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(f.selection().anchor.set);
    EXPECT_EQ(mapPixel(28, 28), 0x0000c8u);
}

// Show paints the listed crosses whatever the cross marking.
TEST_F(FormTest, ShowPaintsListed)
{
    TForm1& f = form();
    f.ChckBxKreslit->setChecked(false);
    clickCell(95, 0);
    clickCell(0, 63);
    clickCell(7, 7);
    f.RGSelect->setItemIndex(1);
    f.ChckBxKreslit->setChecked(true);
    clickCell(7, 7); // black cross, no longer listed
    EXPECT_EQ(mapPixel(8 * 95 + 1, 1), 0x008000u);
    QTest::mouseClick(f.BShow, Qt::LeftButton);
    EXPECT_EQ(mapPixel(8 * 95 + 1, 1), 0xffff00u);
    EXPECT_EQ(mapPixel(1, 8 * 63 + 1), 0xffff00u);
    EXPECT_EQ(mapPixel(8 * 7 + 1, 8 * 7 + 1), 0x000000u);
}

// Start up without a map reports before the window and marks a new picture.
TEST_F(FormTest, StartWithoutMap)
{
    QFile::remove(path("default.bmp"));
    TForm1& f = form();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "error");
    EXPECT_TRUE(dialogs_.shown[0].text.startsWith("Cannot open file \"" + path("default.bmp") + "\". "))
        << dialogs_.shown[0].text.toStdString();
    EXPECT_TRUE(f.Img_view->picture().isNone());

    clickCell(2, 3);
    EXPECT_EQ(f.Img_view->picture().width(), 768);
    EXPECT_EQ(f.Img_view->picture().height(), 512);
    EXPECT_EQ(mapPixel(8 * 2 + 1, 8 * 3 + 1), 0xffff00u);
    EXPECT_EQ(mapPixel(0, 0), 0xffffffu);
}

// Apply runs the bar to the end and says so.
TEST_F(FormTest, ApplyRunsTheBar)
{
    TForm1& f = form();
    WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=50\nColdChance=30\n");
    std::vector<int> seen;
    QObject::connect(f.PBLoad, &QProgressBar::valueChanged, [&](int v) {
        seen.push_back(v);
        if (v == 50) // input while the update runs is dropped
            QTest::mouseClick(f.BAbout, Qt::LeftButton);
    });
    // A world save that is not there is made only when the operator says so.
    QTest::mouseClick(f.BApply, Qt::LeftButton);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "confirm");
    EXPECT_EQ(dialogs_.shown[0].text, path("sphereworld.scp") + " does not exist. Create a new world save?");
    EXPECT_FALSE(QFileInfo::exists(path("sphereworld.scp")));
    dialogs_.shown.clear();
    seen.clear();
    dialogs_.answers = {true};
    QTest::mouseClick(f.BApply, Qt::LeftButton);
    EXPECT_EQ(ReadFile(path("sphereworld.scp")), "[Sector 1280,704]\nRainchance=50\nColdchance=30\n");
    EXPECT_EQ(f.PBLoad->value(), 97);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].kind, "confirm");
    EXPECT_EQ(dialogs_.shown[1].kind, "information");
    EXPECT_EQ(dialogs_.shown[1].text, "Update completed !");

    f.EPathSWorld->setText("no/such/dir/w.scp");
    QTest::mouseClick(f.BApply, Qt::LeftButton);
    EXPECT_EQ(dialogs_.shown.back().text, "Unable to write to " + path("no/such/dir/w.scp") + ".");
    EXPECT_LT(f.PBLoad->value(), 97);
}

// Raster draws the grid and save writes it.
TEST_F(FormTest, RasterAndSave)
{
    TForm1& f = form();
    QTest::mouseClick(f.BSaveRastred, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(path("rastred_map.bmp"))) << "nothing to save yet";

    WriteMap(path("map.bmp"), QColor(0, 0, 255));
    QTest::mouseClick(f.BRaster, Qt::LeftButton);
    const nimbrel::Image& img = f.Img_rastring->picture().image();
    EXPECT_EQ(img.pixel(8, 100) & 0xffffff, 0xff0000u);
    EXPECT_EQ(img.pixel(100, 504) & 0xffffff, 0xff0000u);
    EXPECT_EQ(img.pixel(0, 0) & 0xffffff, 0x0000ffu);
    QTest::mouseClick(f.BSaveRastred, Qt::LeftButton);
    QImage saved(path("rastred_map.bmp"));
    EXPECT_EQ(saved.size(), QSize(768, 512));
    EXPECT_EQ(saved.pixel(8, 100) & 0xffffff, 0xff0000u);

    // A failed load keeps the grid picture that was there.
    f.EditMap->setText("");
    QTest::mouseClick(f.BRaster, Qt::LeftButton);
    EXPECT_EQ(dialogs_.errors(), QStringList{"Unknown picture file extension (.)"});
    EXPECT_EQ(f.Img_rastring->picture().image().pixel(8, 100) & 0xffffff, 0xff0000u);
}

// Exit asks and ends on yes only.
TEST_F(FormTest, ExitOnYesOnly)
{
    TForm1& f = form();
    QTest::mouseClick(f.BExit, Qt::LeftButton);
    EXPECT_EQ(endRequests_, 0);
    dialogs_.answers = {true};
    QTest::mouseClick(f.BExit, Qt::LeftButton);
    EXPECT_EQ(endRequests_, 1);
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[1].text, "Exit now?");
}

// About shows one line with the version.
TEST_F(FormTest, AboutOneLine)
{
    TForm1& f = form();
    QTest::mouseClick(f.BAbout, Qt::LeftButton);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "information");
    const QString text = dialogs_.shown[0].text;
    EXPECT_TRUE(text.startsWith("Nimbrel")) << text.toStdString();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(text.split(", ").size(), 4);
    EXPECT_EQ(text.split(", ")[1], "1.0");
}

// An icon map refuses marks and the click stops there.
TEST_F(FormTest, IconMapRefusesMarks)
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    ASSERT_TRUE(icon.save(path("map.ico"), "ICO"));
    TForm1& f = form();
    f.EditMapPath->setText("map.ico");
    dialogs_.answers = {true};
    QTest::mouseClick(f.BReset, Qt::LeftButton);
    ASSERT_EQ(f.Img_view->picture().kind(), nimbrel::PictureKind::Icon);
    EXPECT_TRUE(dialogs_.errors().isEmpty());

    clickCell(1, 1); // the cross comes before the append: the list stays empty
    EXPECT_EQ(dialogs_.errors(), QStringList{"Can only modify an image if it contains a bitmap."});
    EXPECT_TRUE(listed().isEmpty());
    f.ChckBxKreslit->setChecked(false);
    f.RGSelect->setItemIndex(2);
    clickCell(1, 1);
    clickCell(2, 1); // the cells are done, then the outline fails
    EXPECT_EQ(listed(), (QStringList{"64,64", "128,64"}));
    EXPECT_TRUE(f.selection().anchor.set);

    // "Reset !" fails at the white fill: the icon stays, so does the list.
    dialogs_.answers = {true};
    f.EditMapPath->setText("default.bmp");
    QTest::mouseClick(f.BReset, Qt::LeftButton);
    EXPECT_EQ(dialogs_.errors().size(), 3);
    EXPECT_EQ(f.Img_view->picture().kind(), nimbrel::PictureKind::Icon);
    EXPECT_EQ(listed().size(), 2);
}

// The second press of a double click comes as its own event; it must not
// count as a click in any mode.
TEST_F(FormTest, DoubleClickIsOneClick)
{
    TForm1& f = form();
    auto doubleClick = [&](int c, int r) {
        pointAt(c, r);
        // Through the window, so Qt itself turns the second press into a
        // double click.
        QTest::mouseDClick(f.windowHandle(), Qt::LeftButton, {},
                           f.Img_view->mapTo(&f, QPoint(8 * c + 4, 8 * r + 4)));
    };
    doubleClick(3, 3);
    EXPECT_EQ(listed(), QStringList{"192,192"});

    f.RGSelect->setItemIndex(2);
    doubleClick(5, 5); // records the corner, finishes nothing
    EXPECT_EQ(listed(), QStringList{"192,192"});
    EXPECT_TRUE(f.selection().anchor.set);
    doubleClick(6, 5); // finishes the rectangle once
    EXPECT_EQ(listed(), (QStringList{"192,192", "320,320", "384,320"}));
    EXPECT_FALSE(f.selection().anchor.set);
    EXPECT_TRUE(dialogs_.shown.empty());
}
