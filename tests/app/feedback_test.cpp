// What the window tells after each action, and its keyboard: the status
// line, the Weather legend's note, the apply summary's room, page keys,
// the number boxes and the tab order through the select options.
#include "form_fixture.h"
#include "holder.h"

#include <QFileInfo>

#include <unistd.h>

namespace {

class FeedbackTest : public FormTest {};

// Each action says in the status line what it did, with full paths; a
// failure adds the system's reason the error box leaves out.
TEST_F(FeedbackTest, StatusLine)
{
    TForm1& f = form();
    EXPECT_EQ(f.LStatus->text(), "");
    f.BSet->click();
    EXPECT_EQ(f.LStatus->text(), "No sectors listed: nothing written");
    f.RGSelect->setItemIndex(2);
    clickCell(0, 0);
    clickCell(4, 5); // 30 sectors
    f.BSet->click();
    EXPECT_EQ(f.LStatus->text(), "Wrote 30 sectors to " + path("nastaveni.scp"));

    f.BSaveRastred->click();
    EXPECT_EQ(f.LStatus->text(), "Nothing to save yet: press Raster the Map first");
    WriteMap(path("map.bmp"), QColor(0, 0, 255));
    f.BRaster->click();
    EXPECT_EQ(f.LStatus->text(), "Rastered " + path("map.bmp"));
    f.BSaveRastred->click();
    EXPECT_EQ(f.LStatus->text(), "Saved " + path("rastred_map.bmp"));

    WriteText(path("sphereworld.scp"), "[SECTOR 0,0,0,0]\nRainchance=20\n");
    dialogs_.answers = {true};
    f.BImport->click();
    EXPECT_EQ(f.LStatus->text(), "Imported 1 sector of map 0 into " + path("nastaveni.scp"));
    // A warning leads what the apply did; the tool tip holds every part.
    f.BApply->click();
    EXPECT_TRUE(f.LStatus->text().startsWith("Warning: ")) << f.LStatus->text().toStdString();
    const QStringList parts = QString::fromStdString(nimbrel::testing::WithoutUninspectedWarning(
                                                         f.LStatus->toolTip().toStdString()))
                                  .split('\n');
    ASSERT_EQ(parts.size(), 2) << f.LStatus->toolTip().toStdString();
    EXPECT_EQ(parts[0], "Warning: sphereworld.scp does not end with [EOF]: the game server treats a save without a "
                        "final [EOF] as corrupt");
    EXPECT_TRUE(parts[1].startsWith("Updated " + path("sphereworld.scp") + ": ")) << parts[1].toStdString();

    // Not writable: the box keeps its text, the line says why.
    ASSERT_TRUE(QDir().mkpath(path("ro")));
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    f.EditFilename->setText("ro/s.scp");
    f.BSet->click();
    QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_EQ(dialogs_.errors().back(), "Unable to write to " + path("ro/s.scp") + ".");
        EXPECT_EQ(f.LStatus->text(), "Failed: Unable to write to " + path("ro/s.scp") + ". (Permission denied)");
    }
    f.EditFilename->setText("no/such/dir/s.scp");
    f.BSet->click();
    EXPECT_TRUE(f.LStatus->text().startsWith("Failed: Unable to write to " + path("no/such/dir/s.scp") + ". ("))
        << f.LStatus->text().toStdString();
}

// An apply that writes nothing says why, in the status line and under the
// bar, and never that it updated a file; "Update completed !" all the same.
TEST_F(FeedbackTest, NothingWrittenSaysWhy)
{
    TForm1& f = form();
    const struct {
        QByteArray settings, world; // empty: no such file
        QStringList status;
    } rows[] = {
        {"", "", {"Nothing to write: " + path("nastaveni.scp") + " does not exist"}},
        {"[Sector 6208,0]\nRainChance=5\n",
         "[EOF]\n",
         {"Warning: 1 sector of map 0 lies outside the update grid (X 0 to 6144, Y 0 to 4096) and was not copied",
          "Nothing to write: " + path("nastaveni.scp") + " sets no sector that apply copies"}},
        {"[Sector 64,0]\nRainChance=5\n",
         "[Sector 64,0]\nRainchance=5\n[EOF]\n",
         {"Nothing to write: " + path("sphereworld.scp") + " already holds every value"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status.last().toStdString());
        for (const char* name : {"nastaveni.scp", "sphereworld.scp"})
            QFile::remove(path(name));
        if (!r.settings.isEmpty())
            WriteText(path("nastaveni.scp"), r.settings);
        if (!r.world.isEmpty())
            WriteText(path("sphereworld.scp"), r.world);
        dialogs_.shown.clear();
        f.BApply->click();
        ASSERT_EQ(dialogs_.shown.size(), 1u) << dialogs_.shown[0].text.toStdString();
        EXPECT_EQ(dialogs_.shown[0].text, "Update completed !");
        EXPECT_EQ(QString::fromStdString(nimbrel::testing::WithoutUninspectedWarning(f.LStatus->toolTip().toStdString())),
                  r.status.join('\n'));
        EXPECT_FALSE(f.LStatus->text().contains("Updated")) << f.LStatus->text().toStdString();
        EXPECT_TRUE(f.LApplySummary->text().contains("Last apply: " + r.status.last() + "; "))
            << f.LApplySummary->text().toStdString();
        EXPECT_EQ(ReadFile(path("sphereworld.scp")), r.world.isEmpty() ? "<missing>" : QString(r.world));
        EXPECT_FALSE(QFile::exists(path("sphereworld.scp.bak")));
    }
}

// The Weather legend names a file it cannot find.
TEST_F(FeedbackTest, LegendNamesMissingFile)
{
    TForm1& f = form();
    f.TabbedNotebook1->setPageIndex(3);
    f.Weather->refresh();
    EXPECT_EQ(f.Weather->legendNote(), "nastaveni.scp: not found");
    f.Weather->RGWeatherSource->item(1)->click();
    EXPECT_EQ(f.Weather->legendNote(), "sphereworld.scp: not found");
    WriteText(path("sphereworld.scp"), "[SECTOR 0,0,0,0]\nRainchance=20\n");
    f.Weather->refresh();
    EXPECT_EQ(f.Weather->legendNote(), "");
}

// However long, the summary stays left of the help panel and above the
// import button.
TEST_F(FeedbackTest, SummaryNeverUnderTheHelp)
{
    ASSERT_TRUE(QDir().mkpath(path("a-rather-long-folder-name/that-goes-on/and-on-for-a-while/to-reach-past-the-help")));
    TForm1& f = form();
    f.EPathSWorld->setText("a-rather-long-folder-name/that-goes-on/and-on-for-a-while/to-reach-past-the-help/w.scp");
    WriteText(path("a-rather-long-folder-name/that-goes-on/and-on-for-a-while/to-reach-past-the-help/w.scp"), "[EOF]\n");
    f.CBBackup->setChecked(true);
    for (int width : {953, 1400}) {
        // A change each time, so each apply keeps a backup and says so.
        WriteText(path("nastaveni.scp"), "[Sector 0,0]\nRainChance=" + QByteArray::number(width % 100) + "\n");
        f.resize(width, f.height());
        f.BApply->click();
        ASSERT_TRUE(dialogs_.errors().isEmpty()) << dialogs_.errors().join('|').toStdString();
        const QRect summary = f.LApplySummary->geometry();
        EXPECT_LT(summary.right(), f.MemHelp->geometry().left());
        EXPECT_GT(summary.height(), 13) << "wrapped";
        EXPECT_GE(summary.height(), f.LApplySummary->heightForWidth(summary.width())) << "every line shown";
        EXPECT_FALSE(summary.intersects(f.BImport->geometry()));
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab go round the pages from any control.
TEST_F(FeedbackTest, PageKeys)
{
    TForm1& f = form();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.EditFilename->setFocus();
    QWidget* focus = f.EditFilename;
    for (int expected : {1, 2, 3, 0}) {
        QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(f.TabbedNotebook1->pageIndex(), expected);
    }
    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.TabbedNotebook1->pageIndex(), 3);
    f.TabbedNotebook1->setPageIndex(1);
    f.MemHelp->setFocus();
    QTest::keyClick(f.MemHelp, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.TabbedNotebook1->pageIndex(), 2);
}

// The number boxes and the sliders follow each other, the value label too.
TEST_F(FeedbackTest, NumberBoxesInStep)
{
    TForm1& f = form();
    EXPECT_EQ(f.SERain->value(), 50);
    EXPECT_EQ(f.SECold->value(), 50);
    f.TBRain->setValue(10);
    EXPECT_EQ(f.SERain->value(), 10);
    f.SECold->setFocus();
    f.SECold->selectAll();
    QTest::keyClicks(f.SECold, "7");
    EXPECT_EQ(f.TBCold->value(), 7);
    EXPECT_EQ(f.LabelColdValue->text(), "7");
    QTest::keyClick(f.SECold, Qt::Key_Up);
    EXPECT_EQ(f.TBCold->value(), 8);
    f.SERain->setValue(250); // clamped like the slider
    EXPECT_EQ(f.TBRain->value(), 100);
}

// Tab reaches the chosen select option where the first would be, and goes
// on to "Show !", whichever is chosen.
TEST_F(FeedbackTest, TabOrderWhicheverOption)
{
    TForm1& f = form();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    for (int option = 0; option < 4; ++option) {
        SCOPED_TRACE(option);
        f.RGSelect->setItemIndex(option);
        f.CBColdChance->setFocus();
        QTest::keyClick(f.CBColdChance, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.RGSelect->item(option));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.BShow);
        QTest::keyClick(f.BShow, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), f.RGSelect->item(option));
    }
}

} // namespace
