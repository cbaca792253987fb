// The window as it opens: every control's place, texts and start values.
#include "form_fixture.h"
#include "help_text.h"
#include "program_title.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <map>

namespace {

struct ControlRow {
    const char* name;
    const char* kind; // Qt class standing in for the control's kind
    int page;         // 0 Main, 1 Export, 2 Map
    int x, y, w, h;
    const char* text;  // caption or text; nullptr where the control has none
    bool growable;     // a self-sizing label: may be wider than its place
};

const ControlRow kControls[] = {
    {"Img_view", "ImageView", 0, 5, 5, 768, 512, nullptr, false},
    {"LabelRain", "QLabel", 0, 784, 296, 59, 13, "RainChance", true},
    {"LabelColdChance", "QLabel", 0, 784, 376, 58, 13, "ColdChance", true},
    {"LabelRainValue", "QLabel", 0, 856, 296, 12, 13, "50", true},
    {"LabelColdValue", "QLabel", 0, 856, 376, 12, 13, "50", true},
    {"SectorXY", "QLabel", 0, 48, 520, 105, 13, "sectorXY", false},
    {"RainchanceV", "QLabel", 0, 376, 520, 57, 13, "", false},
    {"ColdchanceV", "QLabel", 0, 224, 520, 81, 13, "", false},
    {"SectorInfo", "QLabel", 0, 8, 520, 34, 13, "Sector:", true},
    {"ColdInfo", "QLabel", 0, 160, 520, 61, 13, "ColdChance:", true},
    {"RainInfo", "QLabel", 0, 312, 520, 61, 13, "Rainchance:", true},
    {"LabelShowClicked", "QLabel", 0, 440, 520, 153, 13, "Last Clicked Info", false},
    {"LabelClickedCold", "QLabel", 0, 600, 520, 57, 13, "", false},
    {"LabelClickedRain", "QLabel", 0, 664, 520, 49, 13, "", false},
    {"BExit", "QPushButton", 0, 856, 536, 75, 25, "Exit", false},
    {"LBSelSects", "QListView", 0, 776, 56, 153, 129, nullptr, false},
    {"BSet", "QPushButton", 0, 776, 536, 75, 25, "Set !", false},
    {"TBRain", "QSlider", 0, 776, 312, 153, 33, nullptr, false},
    {"TBCold", "QSlider", 0, 776, 392, 150, 33, nullptr, false},
    {"ChckBxKreslit", "QCheckBox", 0, 784, 456, 145, 17, "Cross-mark (un)Selected", false},
    {"BReset", "QPushButton", 0, 776, 504, 75, 25, "Reset !", false},
    {"EditFilename", "QLineEdit", 0, 776, 5, 153, 21, "nastaveni.scp", false},
    {"CBRainChance", "QCheckBox", 0, 784, 352, 81, 17, "RainChance", false},
    {"CBColdChance", "QCheckBox", 0, 784, 432, 81, 17, "ColdChance", false},
    {"RGSelect", "RadioGroup", 0, 776, 192, 153, 105, "Select", false},
    {"BShow", "QPushButton", 0, 856, 504, 75, 25, "Show !", false},
    {"CBView", "QCheckBox", 0, 785, 480, 136, 17, "View mode only", false},
    {"EditMapPath", "QLineEdit", 0, 776, 32, 145, 21, "default.bmp", false},
    {"Progress", "QLabel", 1, 8, 80, 44, 13, "Progress:", true},
    {"LInfo", "QLabel", 1, 8, 16, 125, 13, "Apply pre-settings from file:", true},
    {"EPathNastaveni", "QLineEdit", 1, 144, 12, 121, 21, "nastaveni.scp", false},
    {"BApply", "QPushButton", 1, 8, 40, 129, 25, "Apply on worldsave -->", false},
    {"EPathSWorld", "QLineEdit", 1, 144, 44, 121, 21, "sphereworld.scp", false},
    {"PBLoad", "QProgressBar", 1, 56, 80, 210, 16, nullptr, false},
    {"BAbout", "QPushButton", 1, 272, 8, 75, 25, "About !", false},
    {"MemHelp", "QPlainTextEdit", 1, 672, 8, 257, 505, nullptr, false},
    {"Img_rastring", "ImageView", 2, 8, 8, 768, 512, nullptr, false},
    {"EditMap", "QLineEdit", 2, 112, 532, 121, 21, "map.bmp", false},
    {"BRaster", "QPushButton", 2, 8, 528, 97, 25, "Raster the Map", false},
    {"BSaveRastred", "QPushButton", 2, 256, 528, 75, 25, "Save It!", false},
    {"EditRastred", "QLineEdit", 2, 336, 532, 121, 21, "rastred_map.bmp", false},
};

QString TextOf(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

} // namespace

// Every control starts at its place with its text.
TEST_F(FormTest, ControlPlacesAndTexts)
{
    TForm1& f = form();
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* w = f.findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->parentWidget(), f.TabbedNotebook1->page(row.page));
        EXPECT_EQ(w->pos(), QPoint(row.x, row.y));
        EXPECT_EQ(w->height(), row.h);
        if (row.growable) {
            EXPECT_GE(w->width(), row.w);
        } else {
            EXPECT_EQ(w->width(), row.w);
        }
        if (row.text) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(row.text));
        }
    }
    // 41 controls on the pages and the notebook itself, under their names.
    EXPECT_EQ(f.findChild<QWidget*>("TabbedNotebook1"), f.TabbedNotebook1);
    EXPECT_EQ(f.TabbedNotebook1->geometry(), QRect(0, 0, 953, 593));
}

// Window, notebook and page offsets.
TEST_F(FormTest, WindowAndPageOffsets)
{
    TForm1& f = form();
    EXPECT_EQ(f.windowTitle(), "Nimbrel v1.1");
    // The notebook keeps its size; the strip under it holds the server
    // folder and the status line.
    EXPECT_EQ(f.size(), QSize(953, 593 + 52));
    EXPECT_EQ(f.BServerFolder->geometry(), QRect(4, 596, 97, 25));
    EXPECT_EQ(f.LStatus->geometry().top(), 624);
    EXPECT_EQ(f.pos(), QPoint(189, 105));
    EXPECT_EQ(f.Img_view->mapTo(&f, QPoint(0, 0)), QPoint(9, 29));
    EXPECT_EQ(f.Img_rastring->mapTo(&f, QPoint(0, 0)), QPoint(12, 32));
    QTabBar* tabs = f.TabbedNotebook1->tabBar();
    ASSERT_EQ(tabs->count(), 4); // the fourth, "Weather", is tested with its page
    EXPECT_EQ(tabs->tabText(0), "Main");
    EXPECT_EQ(tabs->tabText(1), "Export");
    EXPECT_EQ(tabs->tabText(2), "Map");
    EXPECT_EQ(f.TabbedNotebook1->pageIndex(), 0);
}

TEST_F(FormTest, StartValuesAndOptions)
{
    TForm1& f = form();
    for (QSlider* s : {f.TBRain, f.TBCold}) {
        EXPECT_EQ(s->minimum(), 0);
        EXPECT_EQ(s->maximum(), 100);
        EXPECT_EQ(s->value(), 50);
        EXPECT_EQ(s->tickInterval(), 5);
    }
    EXPECT_TRUE(f.ChckBxKreslit->isChecked());
    EXPECT_TRUE(f.CBRainChance->isChecked());
    EXPECT_TRUE(f.CBColdChance->isChecked());
    EXPECT_FALSE(f.CBView->isChecked());
    EXPECT_EQ(f.RGSelect->itemIndex(), 0);
    const QStringList options{"Select One", "UnSelect One", ".xx.Select", ".xx.UnSelect"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.RGSelect->item(i)->text(), options[i]);
    EXPECT_EQ(f.PBLoad->minimum(), 0);
    EXPECT_EQ(f.PBLoad->maximum(), 97);
    EXPECT_EQ(f.PBLoad->value(), 0);
    EXPECT_EQ(f.LBSelSects->model()->rowCount(), 0);
    EXPECT_FALSE(f.Img_view->stretch()) << "at its own size: a larger map scrolls, a smaller one sits top-left";
    EXPECT_FALSE(f.Img_rastring->stretch());
    EXPECT_TRUE(f.Img_rastring->picture().isNone());
}

// Help text is the thirty two lines read only without scroll bars.
TEST_F(FormTest, HelpText)
{
    TForm1& f = form();
    const QStringList lines = f.MemHelp->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines, HelpLines());
    EXPECT_EQ(lines[15], "Use \"Set!\" button to save to file. Default name is ");
    EXPECT_EQ(lines[23], "setting new values. ");
    EXPECT_TRUE(f.MemHelp->isReadOnly());
    EXPECT_EQ(f.MemHelp->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f.MemHelp->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.MemHelp->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// Tooltips show only where the hint is shown; a file box's tip ends with
// the full path it names.
TEST_F(FormTest, TooltipsWhereShown)
{
    TForm1& f = form();
    const std::pair<QWidget*, const char*> shown[] = {
        {f.BSet, "Save current settings in file"},
        {f.TBRain, "RaineChance in percents"},
        {f.TBCold, "SnowChance in percents"},
        {f.ChckBxKreslit, "Create Blue/Yellow cross in Un/Selected sector"},
        {f.BReset, "Clean Up !"},
        {f.CBRainChance, "Set! will set RainChance in selected sectors"},
        {f.CBColdChance, "Set! will set ColdChance in selected sectors"},
        {f.BShow, "Show selected"},
    };
    for (const auto& [w, hint] : shown)
        EXPECT_EQ(w->toolTip(), hint) << w->objectName().toStdString();
    EXPECT_TRUE(f.CBView->toolTip().isEmpty());
    EXPECT_EQ(f.CBView->property("hint").toString(), "Shows setting in current file");
    EXPECT_EQ(f.EditFilename->toolTip(),
              "Name of edited file (or where are the changes saved)\n" + path("nastaveni.scp"));
    EXPECT_EQ(f.EditMapPath->toolTip(), path("default.bmp")) << "the hint stays hidden";
    EXPECT_EQ(f.EditMapPath->property("hint").toString(), "name of file with map, if changed press reset");
    // No other classic control shows a tip.
    for (const ControlRow& row : kControls) {
        if (QString(row.kind) == "QLineEdit")
            continue;
        auto* w = f.findChild<QWidget*>(row.name);
        const bool listed = std::any_of(std::begin(shown), std::end(shown), [&](const auto& s) { return s.first == w; });
        EXPECT_EQ(!w->toolTip().isEmpty(), listed) << row.name;
    }
}

// Keyboard order follows each page.
TEST_F(FormTest, KeyboardOrder)
{
    TForm1& f = form();
    // The classic controls in their order, the new ones beside theirs.
    const QList<QWidget*> order{f.TabbedNotebook1->tabBar(), f.BExit, f.LBSelSects, f.BSet, f.TBRain, f.SERain,
                                f.TBCold, f.SECold, f.ChckBxKreslit, f.BReset, f.EditFilename, f.BChooseFilename,
                                f.CBRainChance, f.CBColdChance, f.RGSelect->item(0), f.BShow, f.CBView,
                                f.EditMapPath, f.BChooseMapPath, f.CBMapNumber, f.EPathNastaveni, f.BApply, f.EPathSWorld,
                                f.PBLoad, f.BAbout, f.MemHelp, f.BChooseNastaveni, f.BChooseSWorld, f.EditMap,
                                f.BChooseMap, f.BRaster, f.BSaveRastred, f.EditRastred, f.BChooseRastred,
                                f.BServerFolder};
    // Walking the focus chain from each control meets the next one before
    // any other listed control.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget* w = order[i]->nextInFocusChain();
        while (w != order[i + 1] && !order.contains(w))
            w = w->nextInFocusChain();
        EXPECT_EQ(w, order[i + 1]) << "after " << order[i]->objectName().toStdString();
    }
}

// Page changes keep every control's contents.
TEST_F(FormTest, PageChangesKeep)
{
    TForm1& f = form();
    clickCell(3, 4);
    f.EditFilename->setText("other.scp");
    f.TBRain->setValue(35);
    f.EPathSWorld->setText("w.scp");
    for (int page : {1, 2, 0, 2, 1, 0})
        f.TabbedNotebook1->setPageIndex(page);
    EXPECT_EQ(listed(), QStringList{"192,256"});
    EXPECT_EQ(f.EditFilename->text(), "other.scp");
    EXPECT_EQ(f.TBRain->value(), 35);
    EXPECT_EQ(f.LabelRainValue->text(), "35");
    EXPECT_EQ(f.EPathSWorld->text(), "w.scp");
    EXPECT_EQ(mapPixel(8 * 3 + 4, 8 * 4 + 4), 0xffff00u);
}

namespace {

// Every named control of every page, with its place.
std::map<QString, QRect> Places(TForm1& f)
{
    std::map<QString, QRect> places;
    for (int page = 0; page < f.TabbedNotebook1->tabBar()->count(); ++page)
        for (QWidget* w : f.TabbedNotebook1->page(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!w->objectName().isEmpty())
                places[w->objectName()] = w->geometry();
    return places;
}

} // namespace

// Grown, the window gives its growth to the maps: the map views take it,
// what lies under a map stays under it and what lies right of it at its
// right, every control on its page and none over another that it is apart
// from at the classic size. Back at that size, every control is where it
// was.
TEST_F(FormTest, GrowsWithTheWindowAndBack)
{
    TForm1& f = form();
    const std::map<QString, QRect> classic = Places(f);
    f.resize(1400, 1000);
    QApplication::processEvents();
    ASSERT_EQ(f.size(), QSize(1400, 1000));
    const QPoint right(1400 - 953, 0), down(0, 1000 - 645);
    const QSize growth(right.x(), down.y());
    EXPECT_EQ(f.TabbedNotebook1->geometry(), QRect(0, 0, 1400, 593 + down.y()));
    EXPECT_EQ(f.BServerFolder->geometry(), QRect(QPoint(4, 596) + down, QSize(97, 25)));
    EXPECT_EQ(f.LStatus->geometry().top(), 624 + down.y());
    for (QWidget* map : {static_cast<QWidget*>(f.Img_view), static_cast<QWidget*>(f.Weather->WeatherView)})
        EXPECT_EQ(map->geometry(), QRect(QPoint(5, 5), QSize(768, 512) + growth)) << map->objectName().toStdString();
    EXPECT_EQ(f.Img_rastring->geometry(), QRect(QPoint(8, 8), QSize(768, 512) + growth));
    const std::pair<QWidget*, QPoint> moved[] = {
        {f.SectorXY, down},         {f.LabelClickedRain, down}, {f.CBMapNumber, down},
        {f.EditFilename, right},    {f.BExit, right + down},    {f.RGSelect, right + down},
        {f.TBCold, right + down},   {f.MemHelp, right},         {f.EditMap, down},
        {f.Weather->WeatherLegend, down}, {f.Weather->RGWeatherSource, right},
    };
    for (const auto& [w, by] : moved)
        EXPECT_EQ(w->pos(), classic.at(w->objectName()).topLeft() + by) << w->objectName().toStdString();
    EXPECT_EQ(f.LBSelSects->size(), QSize(153, 129 + down.y())) << "the list takes the height";
    EXPECT_EQ(f.MemHelp->height(), 505 + down.y());
    for (int page = 0; page < f.TabbedNotebook1->tabBar()->count(); ++page) {
        f.TabbedNotebook1->setPageIndex(page); // a page is laid out when shown
        QApplication::processEvents();
        const QWidget* p = f.TabbedNotebook1->page(page);
        const QList<QWidget*> controls = p->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* a : controls) {
            EXPECT_TRUE(p->rect().contains(a->geometry())) << a->objectName().toStdString() << " leaves its page";
            for (const QWidget* b : controls) {
                if (a != b && !classic.at(a->objectName()).intersects(classic.at(b->objectName()))) {
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << a->objectName().toStdString() << " over " << b->objectName().toStdString();
                }
            }
        }
    }
    f.TabbedNotebook1->setPageIndex(0);
    f.resize(953, 645);
    QApplication::processEvents();
    EXPECT_EQ(Places(f), classic);
}

// Work put off until the window is on the screen waits for its first
// paint and runs from the event loop, in order; put off after that, it runs
// at the loop's next turn, never at once.
TEST_F(FormTest, AfterFirstPaint)
{
    TForm1& f = form();
    std::vector<int> ran;
    f.afterFirstPaint([&] {
        EXPECT_TRUE(f.windowHandle()->isExposed());
        ran.push_back(1);
    });
    f.afterFirstPaint([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    f.afterFirstPaint([&] { ran.push_back(3); });
    EXPECT_EQ(ran.size(), 2u);
    QApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// From the program file's name.
TEST(ProgramTitle, FromFileName)
{
    EXPECT_EQ(ProgramTitle("/usr/bin/nimbrel"), "nimbrel");
    EXPECT_EQ(ProgramTitle("C:/Games/NIMBREL.EXE"), "Nimbrel");
    EXPECT_EQ(ProgramTitle("/opt/x/Nimbrel.v2.bin"), "Nimbrel");
    EXPECT_EQ(ProgramTitle("/opt/x/mAP-Tool"), "map-tool");
}
