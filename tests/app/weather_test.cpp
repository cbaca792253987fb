// The Weather page and the import button, driven through the controls.
#include "form_fixture.h"
#include "weather_overview.h"

#include <QApplication>

using namespace nimbrel;

namespace {

// Fixture for the Weather page; it reads back what the page paints and moves the pointer over it,
// addressing the map in cells of 8 by 8 pixels.
class WeatherPageTest : public FormTest {
protected:
    // What the page shows on screen now, painted as the window paints it.
    Rgb shown(int c, int r, int dx = 3, int dy = 3)
    {
        // grab() renders the view as the window would paint it, so the check sees the tint
        // actually drawn; the default offset of 3 lands inside cell (c, r), e.g. cell (20, 11)
        // reads pixel (163, 91).
        const QImage img = form().Weather->WeatherView->grab().toImage();
        const QRgb p = img.pixel(8 * c + dx, 8 * r + dy);
        return {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
    }
    // Points at the centre of a cell, 8 * c + 4, and records the global position in pointer_.
    void hoverWeather(int c, int r)
    {
        ImageView* v = form().Weather->WeatherView;
        pointer_ = v->mapToGlobal(QPoint(8 * c + 4, 8 * r + 4));
        // hoverNudge_ flips each call and adds 0 or 1 to x, so two hovers over the same cell never
        // send the same point twice.
        hoverNudge_ = !hoverNudge_;
        QTest::mouseMove(v, QPoint(8 * c + 4 + hoverNudge_, 8 * r + 4));
    }
    // Wraps a plain number as a stored chance, the form TintedPixel takes to compute an expected
    // tint.
    static StoredChance Num(int v) { return {StoredChance::State::Number, v}; }
    // The colour expected wherever nothing is stored and the map shows through.
    const Rgb green{0, 128, 0};
};

} // namespace

// Fourth page shows the map with stored cells tinted.
TEST_F(WeatherPageTest, ShowsTintedMap)
{
    // Sector 1280,704 is cell (20, 11) at 64 per cell (1280 / 64 = 20, 704 / 64 = 11);
    // RainChance=250 at 0,0 is out of range and drawn in kOutOfRangeColour.
    WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=40\nColdChance=10\n[Sector 0,0]\nRainChance=250\n");
    TForm1& f = form();
    QTabBar* tabs = f.TabbedNotebook1->tabBar();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), "Weather");
    EXPECT_EQ(f.Weather->WeatherView->parentWidget(), f.TabbedNotebook1->page(3));
    EXPECT_EQ(f.Weather->WeatherView->geometry(), QRect(5, 5, 768, 512));
    EXPECT_EQ(f.Weather->RGWeatherValue->itemIndex(), 0) << "rain at start";
    EXPECT_EQ(f.Weather->RGWeatherSource->itemIndex(), 0) << "from the settings file at start";

    // The yellow mark is placed on Main; the diagonal loop below checks the whole 8-pixel cell on
    // the Weather page for the tint and no mark.
    clickCell(20, 11); // a yellow mark on Main stays on Main
    f.TabbedNotebook1->setPageIndex(3);
    for (int d = 0; d < 8; ++d)
        EXPECT_EQ(shown(20, 11, d, d), TintedPixel(green, Num(40))) << d;
    EXPECT_EQ(shown(0, 0), kOutOfRangeColour);
    EXPECT_EQ(shown(21, 11), green) << "unset: the map shows through";
    EXPECT_EQ(mapPixel(8 * 20 + 1, 8 * 11 + 1), 0xffff00u) << "Main keeps its mark";

    // Item 1 switches the shown value to cold; sector 0,0 has no ColdChance, so it shows plain
    // map.
    f.Weather->RGWeatherValue->item(1)->click();
    EXPECT_EQ(shown(20, 11), TintedPixel(green, Num(10)));
    EXPECT_EQ(shown(0, 0), green) << "no cold value there";
}

// Follows set and other programs without a button.
TEST_F(WeatherPageTest, FollowsFileLive)
{
    TForm1& f = form();
    f.TabbedNotebook1->setPageIndex(3);
    // Cell (3, 4) is sector 192,256, which nothing has set yet.
    EXPECT_EQ(shown(3, 4), green);

    f.TabbedNotebook1->setPageIndex(0);
    clickCell(3, 4);
    f.TBRain->setValue(0);
    f.BSet->click();
    f.TabbedNotebook1->setPageIndex(3);
    EXPECT_EQ(shown(3, 4), TintedPixel(green, Num(0))) << "after Set !";

    // Written behind the window's back, yet the next grab already shows 100 with no button
    // pressed.
    WriteText(path("nastaveni.scp"), "[Sector 192,256]\nRainChance=100\n"); // another program
    EXPECT_EQ(shown(3, 4), TintedPixel(green, Num(100)));

    // The page reads the file "Set !" writes; hover names the sector.
    f.EditFilename->setText("other.scp");
    // other.scp does not exist, so nothing is tinted; switching back restores the settings file
    // the hover reads.
    EXPECT_EQ(shown(3, 4), green);
    f.EditFilename->setText("nastaveni.scp");
    hoverWeather(3, 4);
    EXPECT_EQ(f.Weather->WeatherSector->text(), "Sector: 192, 256");
    EXPECT_EQ(f.Weather->WeatherRain->text(), "Rain chance: 100");
    EXPECT_EQ(f.Weather->WeatherCold->text(), "Cold chance: NOT SET");
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// Grown, the page shows a 896 x 512 map whole, and the hover names the
// sector under the pointer to the last one.
TEST_F(WeatherPageTest, GrownShowsAWideMapWhole)
{
    // 7168 / 64 = 112 columns and 4096 / 64 = 64 rows, at 8 pixels each the 896 by 512 map; the
    // last cell (111, 63) is sector 7104,4032.
    WriteText(path("sphere.ini"), "[SPHERE]\nMAP0=7168,4096,64,0,0\n");
    WriteMap(path("default.bmp"), QColor(0, 128, 0), {896, 512});
    WriteText(path("nastaveni.scp"), "[Sector 7104,4032]\nRainChance=40\n");
    TForm1& f = form();
    // Grown so the whole map fits; processEvents lets the layout settle before the scroll bars are
    // checked.
    f.resize(1400, 1000);
    f.TabbedNotebook1->setPageIndex(3);
    QApplication::processEvents();
    ImageView* v = f.Weather->WeatherView;
    EXPECT_EQ(shown(111, 63), TintedPixel(green, Num(40)));
    EXPECT_FALSE(v->horizontalBar()->isVisible());
    EXPECT_FALSE(v->verticalBar()->isVisible());
    EXPECT_EQ(v->pictureArea(), QRect(0, 0, 896, 512));
    // Sector names are 64 * c, 64 * r, including the last cell.
    for (const auto& [c, r] : {std::pair{111, 63}, {0, 0}, {100, 1}}) {
        hoverWeather(c, r);
        EXPECT_EQ(f.Weather->WeatherSector->text(), QStringLiteral("Sector: %1, %2").arg(64 * c).arg(64 * r));
    }
    // The last hover was cell (100, 1), which has no value.
    EXPECT_EQ(f.Weather->WeatherRain->text(), "Rain chance: NOT SET");
    hoverWeather(111, 63);
    EXPECT_EQ(f.Weather->WeatherRain->text(), "Rain chance: 40");
    EXPECT_TRUE(dialogs_.errors().isEmpty()) << dialogs_.errors().join('|').toStdString();
}

// World save source reads as the server.
TEST_F(WeatherPageTest, WorldSaveAsServer)
{
    // Two sections name one sector and the later value, 30, wins; the section after [EOF] is not
    // read, so 0,0 stays untinted; Coldchance=x shows as not a number.
    WriteText(path("sphereworld.scp"), "[SECTOR 1280,704,0,0]\nRainchance=20\nColdchance=x\n[SECTOR 1280,704,0,0]\n"
                                       "Rainchance=30\n[EOF]\n[SECTOR 0,0,0,0]\nRainchance=1\n");
    TForm1& f = form();
    f.TabbedNotebook1->setPageIndex(3);
    f.Weather->RGWeatherSource->item(1)->click();
    EXPECT_EQ(shown(20, 11), TintedPixel(green, Num(30)));
    EXPECT_EQ(shown(0, 0), green);
    hoverWeather(20, 11);
    EXPECT_EQ(f.Weather->WeatherRain->text(), "Rain chance: 30");
    EXPECT_EQ(f.Weather->WeatherCold->text(), "Cold chance: not a number");

    // An apply lands before a closing [EOF], where the server reads it.
    WriteText(path("sphereworld.scp"), "[SECTOR 1280,704,0,0]\nRainchance=30\n[EOF]\n");
    EXPECT_EQ(shown(0, 0), green);
    WriteText(path("nastaveni.scp"), "[Sector 0,0]\nRainChance=77\n");
    // Apply writes 77 for sector 0,0 ahead of the closing [EOF], so the page now tints it while
    // 20,11 keeps 30.
    f.BApply->click();
    EXPECT_EQ(shown(0, 0), TintedPixel(green, Num(77)));
    EXPECT_EQ(shown(20, 11), TintedPixel(green, Num(30)));
}

// A save named by sector number is shown as the server will read it, all on
// sector 0,0, and the page and the import say so.
TEST_F(WeatherPageTest, SaveInSectorNumbersWarned)
{
    // Headers give cell numbers, not coordinates; both land on sector 0,0, whose rain is 40, and
    // cell (20, 11) stays untinted.
    WriteText(path("sphereworld.scp"), "[SECTOR 20,11,0,0]\nRainchance=40\n[SECTOR 21,11,0,0]\nColdchance=5\n");
    const QString warning = "Warning: " + QString::fromStdString(SectorNumbersWarning("sphereworld.scp"));
    TForm1& f = form();
    f.TabbedNotebook1->setPageIndex(3);
    f.Weather->RGWeatherSource->item(1)->click();
    EXPECT_EQ(shown(0, 0), TintedPixel(green, Num(40)));
    EXPECT_EQ(shown(20, 11), green);
    EXPECT_TRUE(f.Weather->WeatherServerNote->text().endsWith(warning)) << f.Weather->WeatherServerNote->text().toStdString();
    // The warning belongs to the save only, so the settings-file source drops it.
    f.Weather->RGWeatherSource->item(0)->click();
    EXPECT_FALSE(f.Weather->WeatherServerNote->text().contains(warning)) << "the settings file is not the save";

    dialogs_.answers = {true};
    // Both sections collapse onto sector 0,0, hence the count of one sector.
    f.BImport->click();
    EXPECT_EQ(dialogs_.shown.back().text, "Imported 1 sector of map 0 into nastaveni.scp\n" + warning);
}

// Import asks then writes and the page shows it.
TEST_F(WeatherPageTest, ImportAsksFirst)
{
    WriteText(path("sphereworld.scp"), "[SECTOR 1280,704,0,0]\nRainchance=20\nColdchance=70\n");
    TForm1& f = form();
    // With no answer queued the confirm box answers No, and the settings file stays absent.
    f.BImport->click(); // answered No
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), "<missing>");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "confirm");

    dialogs_.answers = {true};
    f.BImport->click();
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), "[Sector 1280,704]\nRainChance=20\nColdChance=70\n");
    EXPECT_EQ(dialogs_.shown.back().text, "Imported 1 sector of map 0 into nastaveni.scp");
    f.TabbedNotebook1->setPageIndex(3);
    EXPECT_EQ(shown(20, 11), TintedPixel(green, Num(20)));

    dialogs_.answers = {true};
    // A missing source gives one error box naming its full path.
    f.EPathSWorld->setText("none.scp");
    f.BImport->click();
    ASSERT_EQ(dialogs_.errors().size(), 1);
    EXPECT_TRUE(dialogs_.errors()[0].startsWith("Cannot open file \"" + path("none.scp") + "\"."));
}

// New controls cover no classic control.
TEST_F(WeatherPageTest, NoControlCovered)
{
    TForm1& f = form();
    // A page's area: the notebook less its tabs and borders.
    const QRect page(0, 0, 953 - 2 * TabbedNotebook::kPageLeft, 593 - TabbedNotebook::kPageTop - TabbedNotebook::kPageLeft);
    const QWidget* added[] = {f.BImport,         f.BPreview,       f.CBBackup,         f.LApplySummary,
                              f.SERain,          f.SECold,         f.BChooseFilename,  f.BChooseMapPath,
                              f.BChooseNastaveni, f.BChooseSWorld, f.BChooseMap,       f.BChooseRastred,
                              f.BRestore,        f.LServerSettings, f.LMapNumber,      f.CBMapNumber};
    // Each added control must fit in the page and overlap no sibling on its parent.
    for (const QWidget* a : added) {
        EXPECT_TRUE(page.contains(a->geometry()));
        for (const QWidget* w : a->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w != a) {
                EXPECT_FALSE(w->geometry().intersects(a->geometry())) << w->objectName().toStdString();
            }
        }
    }
    // Every control on the Weather page must fit inside a page too.
    for (const QWidget* w : f.TabbedNotebook1->page(3)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(page.contains(w->geometry())) << w->objectName().toStdString();
}
