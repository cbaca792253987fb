// The server's maps in the window: the choice on Main, each map's own
// selection, picture, hover and "Set !", the Weather page, and the check of
// a picture's size against its map.
#include "form_fixture.h"
#include "holder.h"
#include "server_folder.h"
#include "weather_overview.h"

#include <QSettings>

using namespace nimbrel;

namespace {

class MapsTest : public FormTest {
protected:
    void declare(const QByteArray& maps) { WriteText(path("sphere.ini"), "[SPHERE]\n" + maps); }
    QStringList choices()
    {
        QStringList out;
        for (int i = 0; i < form().CBMapNumber->count(); ++i)
            out << form().CBMapNumber->itemText(i);
        return out;
    }
    void choose(int number)
    {
        TForm1& f = form();
        f.CBMapNumber->setCurrentIndex(f.CBMapNumber->findData(number));
        ASSERT_EQ(f.mapNumber(), number);
    }
};

// Each map keeps its list and its marked picture while the other is shown;
// "Set !" writes the chosen map's sections, and the hover reads them.
TEST_F(MapsTest, SwitchKeepsSelectionsAndWritesTheChosenMap)
{
    declare("MAP0=6144,4096,64,0,0\nMAP2=1448,1024,64,0,0\n");
    WriteText(path("nastaveni.scp"), "[Sector 64,0]\nRainChance=99\n[Sector 64,0,0,2]\nRainChance=7\n");
    TForm1& f = form();
    EXPECT_EQ(choices(), (QStringList{"0 \u2014 6144 \u00d7 4096", "2 \u2014 1448 \u00d7 1024"}));
    EXPECT_EQ(f.CBMapNumber->parentWidget(), f.TabbedNotebook1->page(0));
    clickCell(3, 4);
    hoverCell(1, 0);
    EXPECT_EQ(f.RainchanceV->text(), "99");

    choose(2);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(f.EditMapPath->text(), "map2.bmp");
    // No picture for it: a plain one of its size, 1448 / 8 = 181 wide.
    EXPECT_EQ(f.Img_view->picture().width(), 181);
    EXPECT_EQ(f.Img_view->picture().height(), 128);
    EXPECT_EQ(mapPixel(100, 100), 0xffffffu);
    EXPECT_EQ(f.LStatus->text(), "Map 2: No map2.bmp in the server folder: showing a plain 181 \u00d7 128 map");
    hoverCell(1, 0);
    EXPECT_EQ(f.SectorXY->text(), "64, 0");
    EXPECT_EQ(f.RainchanceV->text(), "7");
    clickCell(22, 15); // the last column, partly off the map
    clickCell(0, 0);
    EXPECT_EQ(listed(), (QStringList{"1408,960", "0,0"}));
    f.TBRain->setValue(30);
    f.BSet->click();
    const QString written = ReadFile(path("nastaveni.scp"));
    EXPECT_TRUE(written.contains("[Sector 1408,960,0,2]\nRainChance=30\nColdChance=50\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("[Sector 0,0,0,2]\nRainChance=30\n")) << written.toStdString();
    EXPECT_FALSE(written.contains("[Sector 1408,960]")) << written.toStdString();
    EXPECT_EQ(f.LStatus->text(), "Wrote 2 sectors to " + path("nastaveni.scp") + " (map 2)");

    choose(0);
    EXPECT_EQ(listed(), QStringList{"192,256"});
    EXPECT_EQ(f.EditMapPath->text(), "default.bmp");
    EXPECT_EQ(f.Img_view->picture().width(), 768);
    EXPECT_EQ(mapPixel(8 * 3 + 4, 8 * 4 + 4), 0xffff00u) << "its mark is kept";
    hoverCell(1, 0);
    EXPECT_EQ(f.RainchanceV->text(), "99");
    choose(2);
    EXPECT_EQ(listed(), (QStringList{"1408,960", "0,0"}));
    EXPECT_EQ(mapPixel(8 * 22 + 4, 8 * 15 + 4), 0xffff00u);
    EXPECT_TRUE(dialogs_.errors().isEmpty()) << dialogs_.errors().join('\n').toStdString();
}

// A picture that does not fit its map is shown all the same, and the status
// line says what was expected; cells of a larger picture beyond the map
// pick nothing.
TEST_F(MapsTest, SizeMismatchWarned)
{
    const struct {
        QByteArray maps; // the server's settings; empty: none
        QSize picture;
        QString status;
        Cell beyond; // a cell of the picture off the map, or -1
    } table[] = {
        {"MAP0=7168,4096,64,0,0\n", {768, 512},
         "default.bmp is 768 \u00d7 512; map 0 (7168 \u00d7 4096) expects 896 \u00d7 512", {-1, -1}},
        {"", {896, 512}, "default.bmp is 896 \u00d7 512; map 0 (6144 \u00d7 4096) expects 768 \u00d7 512", {100, 3}},
        {"MAP0=7168,4096,64,0,0\n", {896, 512}, "", {-1, -1}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.status.toStdString());
        form_.reset();
        QFile::remove(path("sphere.ini"));
        if (!row.maps.isEmpty())
            declare(row.maps);
        WriteMap(path("default.bmp"), QColor(0, 128, 0), row.picture);
        TForm1& f = form();
        EXPECT_EQ(f.LStatus->text(), row.status);
        EXPECT_EQ(f.Img_view->picture().width(), row.picture.width());
        dialogs_.answers = {true};
        f.BReset->click();
        EXPECT_EQ(f.LStatus->text(), "Loaded " + path("default.bmp") + (row.status.isEmpty() ? "" : "; " + row.status));
        if (row.beyond.c >= 0) {
            f.Img_view->scrollTo({f.Img_view->horizontalBar()->maximum(), 0});
            const QPoint at(8 * row.beyond.c + 4 - f.Img_view->scrollOffset().x(), 8 * row.beyond.r + 4);
            pointer_ = f.Img_view->mapToGlobal(at);
            QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.Img_view->mapTo(&f, at));
            EXPECT_TRUE(listed().isEmpty());
        }
        EXPECT_TRUE(dialogs_.errors().isEmpty());
    }
}

// "Show !" marks listed sectors across the whole of a wider map.
TEST_F(MapsTest, ShowCoversAWideMap)
{
    declare("MAP0=7168,4096,64,0,0\n");
    WriteMap(path("default.bmp"), QColor(0, 128, 0), {896, 512});
    TForm1& f = form();
    f.ChckBxKreslit->setChecked(false);
    f.Img_view->scrollTo({f.Img_view->horizontalBar()->maximum(), f.Img_view->verticalBar()->maximum()});
    const QPoint at = QPoint(8 * 111 + 4, 8 * 63 + 4) - f.Img_view->scrollOffset();
    pointer_ = f.Img_view->mapToGlobal(at);
    QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.Img_view->mapTo(&f, at));
    EXPECT_EQ(listed(), QStringList{"7104,4032"});
    EXPECT_EQ(mapPixel(8 * 111 + 4, 8 * 63 + 4), 0x008000u);
    f.BShow->click();
    EXPECT_EQ(mapPixel(8 * 111 + 4, 8 * 63 + 4), 0xffff00u);
}

// The Weather page shows the chosen map: its picture, tinted by its own
// sections.
TEST_F(MapsTest, WeatherFollowsTheChosenMap)
{
    declare("MAP1=2304,1600,64,0,0\n");
    WriteText(path("nastaveni.scp"), "[Sector 64,0,0,1]\nRainChance=40\n[Sector 128,0]\nRainChance=40\n");
    WriteMap(path("map1.bmp"), QColor(0, 0, 200), {288, 200});
    TForm1& f = form();
    // Each visit names the picture shown, at its own size.
    choose(1);
    EXPECT_EQ(f.LStatus->text(), "Map 1: showing " + path("map1.bmp") + " (288 \u00d7 200)");
    choose(0);
    EXPECT_EQ(f.LStatus->text(), "Map 0: showing " + path("default.bmp") + " (768 \u00d7 512)");
    choose(1);
    EXPECT_EQ(f.LStatus->text(), "Map 1: showing " + path("map1.bmp") + " (288 \u00d7 200)");
    f.TabbedNotebook1->setPageIndex(3);
    const QImage shown = f.Weather->WeatherView->grab().toImage();
    auto at = [&](int c, int r) {
        const QRgb p = shown.pixel(8 * c + 3, 8 * r + 3);
        return Rgb{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
    };
    const Rgb blue{0, 0, 200};
    EXPECT_EQ(at(1, 0), TintedPixel(blue, {StoredChance::State::Number, 40}));
    EXPECT_EQ(at(2, 0), blue) << "map 0's section";
    EXPECT_EQ(at(35, 24), blue);
    EXPECT_EQ(f.Weather->WeatherView->picture().width(), 288);
}

// The list follows the world save box; each map's picture name is
// remembered for the next start.
TEST_F(MapsTest, ListFollowsTheWorldSaveAndNamesAreRemembered)
{
    ASSERT_TRUE(QDir().mkpath(path("shard")));
    WriteText(path("shard/sphere.ini"), "[SPHERE]\nMAP0=7168,4096,64,0,0\nMAP3=1024,1024,0,0,0\n");
    QSettings settings(path("config/nimbrel.ini"), QSettings::IniFormat);
    settings.setValue(remembered::MapPictureKey(3), "isle.bmp");
    configure_ = [&](FormEnvironment& env) { env.settings = &settings; };
    TForm1& f = form();
    EXPECT_EQ(choices(), QStringList{"0 \u2014 6144 \u00d7 4096"}) << "no server settings: the classic map alone";
    f.EPathSWorld->setText("shard/sphereworld.scp");
    EXPECT_EQ(choices(), (QStringList{"0 \u2014 7168 \u00d7 4096", "3 \u2014 1024 \u00d7 1024"}));
    choose(3);
    EXPECT_EQ(f.EditMapPath->text(), "isle.bmp");
    f.EditMapPath->setText("rock.bmp");
    f.EPathSWorld->setText("sphereworld.scp"); // map 3 is gone: back to 0
    EXPECT_EQ(f.mapNumber(), 0);
    EXPECT_EQ(f.EditMapPath->text(), "default.bmp");
    form_.reset();
    EXPECT_EQ(settings.value(remembered::MapPictureKey(3)).toString(), "rock.bmp");
    EXPECT_EQ(settings.value(remembered::kMapPicture).toString(), "default.bmp");

    // A sector size Nimbrel cannot work with: the classic map, and why.
    WriteText(path("sphere.ini"), "[SPHERE]\nMAP0=6144,4096,32,0,0\n");
    TForm1& g = form();
    EXPECT_EQ(choices(), QStringList{"0 \u2014 6144 \u00d7 4096"});
    EXPECT_TRUE(g.LStatus->text().contains("declares map 0 with sectors of 32 units")) << g.LStatus->text().toStdString();
    form_.reset();
}

// Sizes from the server's settings never take the window down: a size no
// map can have is refused with its line, the classic map shown in its
// place; the largest map a server may declare is shown without a plain
// picture too large to make; the Weather page paints for each.
TEST_F(MapsTest, DeclaredSizesKeepTheWindowUp)
{
    WriteText(path("nastaveni.scp"), "[Sector 64,0]\nRainChance=40\n[Sector 65472,65472,0,1]\nRainChance=40\n");
    for (const QByteArray size : {"4194304,4194304", "2147483647,2147483647,64,0,0"}) {
        SCOPED_TRACE(size.toStdString());
        form_.reset();
        dialogs_.shown.clear();
        declare("MAP0=" + size + "\n");
        TForm1& f = form();
        const QString refused = "The server settings file " + path("sphere.ini") + " declares MAP0=" + size +
                                " on line 2: a map is at most 65536 units a side";
        EXPECT_EQ(choices(), QStringList{"0 \u2014 6144 \u00d7 4096"});
        EXPECT_EQ(f.LStatus->text(), refused);
        EXPECT_EQ(f.LServerSettings->text(), "Server settings: " + refused);
        f.TabbedNotebook1->setPageIndex(3);
        EXPECT_EQ(f.Weather->WeatherView->grab().toImage().width(), kMapWidth);
        EXPECT_EQ(f.Weather->grid().countSet(true), 1);
        f.BPreview->click();
        EXPECT_EQ(dialogs_.errors(), QStringList{refused + "."});
    }

    form_.reset();
    dialogs_.shown.clear();
    declare("MAP0=6144,4096\nMAP1=65536,65536\n");
    TForm1& f = form();
    choose(1);
    EXPECT_EQ(f.LStatus->text(), "Map 1: No map1.bmp in the server folder, and a plain 8192 \u00d7 8192 map is larger "
                                 "than a picture may be: none shown");
    f.TabbedNotebook1->setPageIndex(3);
    f.Weather->WeatherView->grab();
    EXPECT_EQ(f.Weather->grid().countSet(true), 1);
    EXPECT_EQ(f.Weather->grid().at(1023, 1023).rain, (StoredChance{StoredChance::State::Number, 40}));
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// Import asks naming the chosen map and both files, and says what it did
// on that map; with nothing there, where the save's weather is instead.
TEST_F(MapsTest, ImportNamesTheMap)
{
    declare("MAP0=6144,4096\nMAP1=2304,1600\nNoWeather=0\n");
    WriteText(path("sphereworld.scp"), "[SECTOR 64,0,0,1]\nRainchance=20\n[SECTOR 128,64,0,1]\nColdchance=3\n[EOF]\n");
    TForm1& f = form();
    const QString asked = "The weather of map %1 in sphereworld.scp overwrites the values nastaveni.scp holds for the "
                          "same sectors. Import?";
    const struct {
        int map;
        QString done;
    } rows[] = {
        {1, "Imported 2 sectors of map 1 into nastaveni.scp"},
        {0, "Imported 0 sectors: the world save holds no weather on map 0 (map 1: 2 sectors)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.map);
        choose(r.map);
        dialogs_.shown.clear();
        dialogs_.answers = {true};
        f.BImport->click();
        ASSERT_EQ(dialogs_.shown.size(), 2u) << dialogs_.errors().join('|').toStdString();
        EXPECT_EQ(dialogs_.shown[0].text, asked.arg(r.map));
        EXPECT_EQ(dialogs_.shown[1].text, r.done);
        EXPECT_EQ(f.LStatus->text(), QString(r.done).replace("nastaveni.scp", path("nastaveni.scp")));
    }
    EXPECT_EQ(ReadFile(path("nastaveni.scp")), "[Sector 64,0,0,1]\nRainChance=20\n[Sector 128,64,0,1]\nColdChance=3\n");
}

// A server settings file that cannot be read is named under the Export
// page, in the preview and in the last apply's summary.
TEST_F(MapsTest, UnreadableServerSettingsNamed)
{
    WriteText(path("nastaveni.scp"), "[Sector 64,0]\nRainChance=40\n");
    WriteText(path("sphereworld.scp"), "[EOF]\n");
    declare("MAP0=7168,4096\nNoWeather=0\n");
    ASSERT_TRUE(QFile::resize(path("sphere.ini"), (4 << 20) + 1));
    const QString warning = "Warning: the server's settings file " + path("sphere.ini") +
                            " cannot be read (larger than a server settings file can be): map sizes and NoWeather "
                            "are not known";
    TForm1& f = form();
    EXPECT_EQ(f.LServerSettings->text(), "Server settings: none read (the update grid is used)\n" + warning);
    EXPECT_GE(f.LServerSettings->height(), f.LServerSettings->heightForWidth(f.LServerSettings->width()));
    // First under the preview's heading, the summary and in the status line.
    f.BPreview->click();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text.section('\n', 1, 1), warning) << dialogs_.shown[0].text.toStdString();
    f.BApply->click();
    EXPECT_TRUE(f.LApplySummary->text().startsWith(warning + "\n")) << f.LApplySummary->text().toStdString();
    EXPECT_TRUE(f.LStatus->text().startsWith(warning + "; ")) << f.LStatus->text().toStdString();
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

} // namespace
