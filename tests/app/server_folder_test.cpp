// The server folder: where it comes from, the names the file dialogs enter,
// what is remembered between runs, and the installed sample map.
#include "form_fixture.h"
#include "server_folder.h"

#include <QApplication>
#include <QSettings>

namespace {

// Which folder wins, in a table: an argument over a remembered folder over
// the build tree over the current directory; a remembered folder that is
// gone counts as none.
TEST(ServerFolderChoice, Order)
{
    QTemporaryDir tmp;
    const QString cwd = tmp.path() + "/cwd", program = tmp.path() + "/build/workdir", kept = tmp.path() + "/kept";
    for (const QString& d : {cwd, program, kept})
        ASSERT_TRUE(QDir().mkpath(d));
    const struct {
        const char* name;
        QString argument, remembered;
        bool buildTree;
        QString path;
        FolderOrigin origin;
    } rows[] = {
        {"argument first", kept + "/../cwd", kept, true, cwd, FolderOrigin::Argument},
        {"argument relative to the current directory", "../kept", "", false, kept, FolderOrigin::Argument},
        {"remembered next", "", kept, true, kept, FolderOrigin::Remembered},
        {"remembered but gone", "", tmp.path() + "/gone", true, program, FolderOrigin::BuildTree},
        {"build tree", "", "", true, program, FolderOrigin::BuildTree},
        {"installed: the current directory", "", "", false, cwd, FolderOrigin::CurrentDirectory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ServerFolder f = ChooseServerFolder({row.argument, row.remembered, program, row.buildTree, cwd});
        EXPECT_EQ(f.path, row.path);
        EXPECT_EQ(f.origin, row.origin);
    }
}

TEST(ServerFolderChoice, NamesFromDialogs)
{
    const struct {
        const char* file;
        const char* name;
    } rows[] = {
        {"/srv/shard/nastaveni.scp", "nastaveni.scp"},
        {"/srv/shard/maps/a.bmp", "maps/a.bmp"},
        {"/srv/shard/../other/w.scp", "/srv/other/w.scp"},
        {"/srv/shardx/w.scp", "/srv/shardx/w.scp"}, // a sibling whose name begins the same
        {"/etc/w.scp", "/etc/w.scp"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NameInFolder("/srv/shard", row.file), row.name) << row.file;
}

TEST(ServerFolderChoice, CommandLine)
{
    QTemporaryDir tmp;
    StartOptions o = ParseStartOptions({"nimbrel", tmp.path()});
    EXPECT_EQ(o.folder, tmp.path());
    EXPECT_TRUE(o.error.isEmpty());
    EXPECT_TRUE(ParseStartOptions({"nimbrel", "--forget"}).forget);
    EXPECT_TRUE(ParseStartOptions({"nimbrel"}).folder.isEmpty());
    EXPECT_EQ(ParseStartOptions({"nimbrel", tmp.path() + "/none"}).error, tmp.path() + "/none: no such folder");
    EXPECT_FALSE(ParseStartOptions({"nimbrel", tmp.path(), tmp.path()}).error.isEmpty());
    EXPECT_FALSE(ParseStartOptions({"nimbrel", "--forget", tmp.path()}).error.isEmpty());
    EXPECT_FALSE(ParseStartOptions({"nimbrel", "--nope"}).error.isEmpty());
}

class ServerFolderTest : public FormTest {
protected:
    // A server folder apart from the program directory.
    QString shard() const { return path("shard"); }
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(path("shard")));
    }
};

// Every box resolves against the chosen folder; tool tips name the full
// paths, and "Set !" writes there.
TEST_F(ServerFolderTest, ButtonChoosesTheFolder)
{
    TForm1& f = form();
    EXPECT_EQ(f.serverFolder(), dir_.path());
    EXPECT_EQ(f.LServerFolder->text(), "Server folder: " + dir_.path());
    EXPECT_EQ(f.EPathSWorld->toolTip(), path("sphereworld.scp"));
    EXPECT_EQ(f.EditFilename->toolTip(), "Name of edited file (or where are the changes saved)\n" + path("nastaveni.scp"));

    f.BServerFolder->click(); // cancelled
    EXPECT_EQ(f.serverFolder(), dir_.path());
    dialogs_.files = {shard()};
    f.BServerFolder->click();
    EXPECT_EQ(dialogs_.shown.back().kind, "folder");
    EXPECT_EQ(dialogs_.shown.back().text, dir_.path()) << "starts in the folder in use";
    EXPECT_EQ(f.serverFolder(), shard());
    EXPECT_EQ(f.LServerFolder->text(), "Server folder: " + shard());
    for (QLineEdit* box : {f.EditFilename, f.EPathNastaveni, f.EPathSWorld, f.EditRastred})
        EXPECT_TRUE(box->toolTip().endsWith(shard() + '/' + box->text())) << box->toolTip().toStdString();

    clickCell(20, 11);
    f.BSet->click();
    EXPECT_EQ(ReadFile(shard() + "/nastaveni.scp"), "[Sector 1280,704]\nRainChance=50\nColdChance=50\n");
    EXPECT_EQ(f.LStatus->text(), "Wrote 1 sector to " + shard() + "/nastaveni.scp");
    f.EditFilename->setText("/abs/elsewhere.scp");
    EXPECT_TRUE(f.EditFilename->toolTip().endsWith("\n/abs/elsewhere.scp"));
}

// Each file button opens the dialog of its kind and enters the answer
// relative to the folder when inside it.
TEST_F(ServerFolderTest, FileButtonsEnterNames)
{
    TForm1& f = form();
    const struct {
        QAbstractButton* button;
        QLineEdit* box;
        const char* filter;
        bool save;
    } rows[] = {
        {f.BChooseFilename, f.EditFilename, "*.scp", true},   {f.BChooseMapPath, f.EditMapPath, "*.bmp", false},
        {f.BChooseNastaveni, f.EPathNastaveni, "*.scp", false}, {f.BChooseSWorld, f.EPathSWorld, "*.scp", false},
        {f.BChooseMap, f.EditMap, "*.bmp", false},              {f.BChooseRastred, f.EditRastred, "*.bmp", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.box->objectName().toStdString());
        const QString before = row.box->text();
        row.button->click(); // cancelled: the box keeps its text
        EXPECT_EQ(row.box->text(), before);
        const QStringList request = dialogs_.shown.back().text.split('|');
        ASSERT_EQ(request.size(), 3);
        EXPECT_EQ(request[0], path(before)) << "starts at the box's file";
        EXPECT_TRUE(request[1].contains(row.filter)) << request[1].toStdString();
        EXPECT_EQ(request[2], row.save ? "save" : "open");
        dialogs_.files = {path("sub/x.name")};
        row.button->click();
        EXPECT_EQ(row.box->text(), "sub/x.name");
        dialogs_.files = {"/elsewhere/y.name"};
        row.button->click();
        EXPECT_EQ(row.box->text(), "/elsewhere/y.name");
    }
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// What the window restores on the next start, and what --forget clears. The
// file lives in the test's folder, never the user's configuration.
TEST_F(ServerFolderTest, RememberedAndForgotten)
{
    QSettings settings(path("config/nimbrel.ini"), QSettings::IniFormat);
    configure_ = [&](FormEnvironment& env) { env.settings = &settings; };
    {
        TForm1& f = form();
        dialogs_.files = {shard()};
        f.BServerFolder->click();
        f.EditFilename->setText("mine.scp");
        f.EPathNastaveni->setText("mine.scp");
        f.EPathSWorld->setText("world/w.scp");
        f.EditMap->setText("big.bmp");
        f.EditRastred->setText("out.bmp");
        f.move(120, 80);
        f.resize(1100, 760);
        f.TabbedNotebook1->setPageIndex(2);
        form_.reset(); // closing writes the rest
    }
    EXPECT_EQ(settings.value(remembered::kServerFolder).toString(), shard());
    // The next start takes the folder from what was remembered, as main() does.
    configure_ = [&](FormEnvironment& env) {
        env.settings = &settings;
        env.serverFolder = settings.value(remembered::kServerFolder).toString();
    };
    WriteMap(shard() + "/default.bmp", QColor(0, 0, 200));
    TForm1& g = form();
    EXPECT_EQ(g.serverFolder(), shard());
    EXPECT_EQ(g.EditFilename->text(), "mine.scp");
    EXPECT_EQ(g.EPathNastaveni->text(), "mine.scp");
    EXPECT_EQ(g.EPathSWorld->text(), "world/w.scp");
    EXPECT_EQ(g.EditMapPath->text(), "default.bmp");
    EXPECT_EQ(g.EditMap->text(), "big.bmp");
    EXPECT_EQ(g.EditRastred->text(), "out.bmp");
    EXPECT_EQ(g.pos(), QPoint(120, 80));
    EXPECT_EQ(g.size(), QSize(1100, 760));
    EXPECT_EQ(g.Img_view->size(), QSize(768 + 147, 512 + 115)) << "laid out for the size";
    EXPECT_EQ(g.TabbedNotebook1->pageIndex(), 2);
    EXPECT_EQ(mapPixel(0, 0), 0x0000c8u) << "the map of the remembered folder";
    form_.reset();

    EXPECT_EQ(Forget(settings), path("config/nimbrel.ini"));
    EXPECT_TRUE(settings.allKeys().isEmpty());
    configure_ = [&](FormEnvironment& env) { env.settings = &settings; };
    TForm1& h = form();
    EXPECT_EQ(h.serverFolder(), dir_.path());
    EXPECT_EQ(h.EditFilename->text(), "nastaveni.scp");
    EXPECT_EQ(h.EPathSWorld->text(), "sphereworld.scp");
    EXPECT_EQ(h.pos(), QPoint(189, 105));
    EXPECT_EQ(h.size(), QSize(953, 645));
    EXPECT_EQ(h.TabbedNotebook1->pageIndex(), 0);
    form_.reset(); // while the settings it writes to on closing are still there
}

// A maximised window is remembered as such, with the size it had before;
// a size below the one the pages are laid out for opens at that one.
TEST_F(ServerFolderTest, RememberedSize)
{
    QSettings settings(path("config/nimbrel.ini"), QSettings::IniFormat);
    configure_ = [&](FormEnvironment& env) { env.settings = &settings; };
    TForm1& f = form();
    f.resize(1000, 700);
    f.setWindowState(Qt::WindowMaximized);
    QApplication::processEvents();
    ASSERT_TRUE(f.isMaximized());
    f.remember();
    EXPECT_TRUE(settings.value(remembered::kWindowMaximized).toBool());
    EXPECT_EQ(settings.value(remembered::kWindowSize).toSize(), QSize(1000, 700));
    form_.reset();
    EXPECT_TRUE(form().isMaximized()) << "opens maximised again";
    EXPECT_EQ(form().normalGeometry().size(), QSize(1000, 700)) << "and returns to its size";
    form_.reset();

    settings.setValue(remembered::kWindowSize, QSize(400, 300));
    settings.setValue(remembered::kWindowMaximized, false);
    EXPECT_EQ(form().size(), QSize(953, 645));
    EXPECT_EQ(form().Img_view->geometry(), QRect(5, 5, 768, 512));
    form_.reset();
}

// A folder without default.bmp or map.bmp shows the installed sample without
// an error box; a name of its own is still the folder's.
TEST_F(ServerFolderTest, InstalledSampleMap)
{
    ASSERT_TRUE(QDir().mkpath(path("share")));
    WriteMap(path("share/default.bmp"), QColor(200, 0, 0));
    WriteMap(path("share/map.bmp"), QColor(0, 0, 200));
    configure_ = [&](FormEnvironment& env) {
        env.serverFolder = shard();
        env.sampleDir = path("share");
    };
    TForm1& f = form();
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(mapPixel(0, 0), 0xc80000u);
    EXPECT_EQ(f.LStatus->text(), "No default.bmp in the server folder: showing the installed sample map");
    EXPECT_EQ(f.EditMapPath->toolTip(), path("share/default.bmp"));
    f.BRaster->click();
    EXPECT_EQ(f.Img_rastring->picture().image().pixel(0, 0) & 0xffffff, 0x0000c8u);

    WriteMap(shard() + "/default.bmp", QColor(0, 200, 0)); // the folder's own map wins
    dialogs_.answers = {true};
    f.BReset->click();
    EXPECT_EQ(mapPixel(0, 0), 0x00c800u);
    f.EditMapPath->setText("other.bmp"); // in neither place: the error box
    dialogs_.answers = {true};
    f.BReset->click();
    ASSERT_EQ(dialogs_.errors().size(), 1);
    EXPECT_TRUE(dialogs_.errors()[0].startsWith("Cannot open file \"" + shard() + "/other.bmp\""));
}

// The map at start is the one its remembered name names in the remembered
// folder, as Reset ! would read it then: the folder's own, the installed
// sample where the folder has none, or the error box before the window
// where neither has it.
TEST_F(ServerFolderTest, StartMapByRememberedName)
{
    ASSERT_TRUE(QDir().mkpath(path("share")));
    WriteMap(path("share/island.bmp"), QColor(200, 0, 0));
    WriteMap(shard() + "/coast.bmp", QColor(0, 0, 200));
    QSettings settings(path("config/nimbrel.ini"), QSettings::IniFormat);
    configure_ = [&](FormEnvironment& env) {
        env.settings = &settings;
        env.serverFolder = shard();
        env.sampleDir = path("share");
    };
    const struct {
        const char* name;
        QRgb pixel; // 0: none shown
    } rows[] = {{"coast.bmp", 0x0000c8u}, {"island.bmp", 0xc80000u}, {"reef.bmp", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settings.setValue(remembered::kMapPicture, row.name);
        dialogs_.shown.clear();
        TForm1& f = form();
        EXPECT_EQ(f.EditMapPath->text(), row.name);
        if (row.pixel) {
            EXPECT_TRUE(dialogs_.errors().isEmpty()) << dialogs_.errors().join('|').toStdString();
            EXPECT_EQ(mapPixel(0, 0), row.pixel);
        } else {
            ASSERT_EQ(dialogs_.errors().size(), 1);
            EXPECT_TRUE(dialogs_.errors()[0].startsWith("Cannot open file \"" + shard() + "/reef.bmp\""));
            EXPECT_TRUE(f.Img_view->picture().isNone());
        }
        form_.reset();
    }
}

} // namespace
