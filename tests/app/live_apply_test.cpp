// "Apply to running server" on Export: the load files and their LOAD
// lines, the dialog's Copy button, the refusal with weather off, and the
// admin console reached from the dialog, its password kept nowhere.
#include "fake_admin_console.h"
#include "form_fixture.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

namespace {

// The password is a long string used nowhere else, so if it turns up in any text or file checked
// later, it can only have come from what was typed into the dialog.
constexpr const char* kPassword = "Xv3#window-distinctive!pw";

TEST(LiveApplyDialog, CopyPutsTheLoadLinesOnTheClipboard)
{
    // The dialog is built straight from a request, with no window behind it. Its fields show the
    // request's values as given, and Copy joins the load lines with newlines.
    LiveApplyRequest request;
    request.summary = "Wrote 70,000 sectors to 2 files in /srv/shard/nimbrel";
    request.loadLines = {"LOAD nimbrel/weather-20261216-091200-1of2.scp", "LOAD nimbrel/weather-20261216-091200-2of2.scp"};
    request.address = "127.0.0.1:2593";
    request.account = "admin";
    LiveApplyDialog dialog(request);
    dialog.show();
    EXPECT_EQ(dialog.LSummary->text(), request.summary);
    EXPECT_EQ(dialog.MLoadLines->toPlainText(), request.loadLines.join('\n'));
    EXPECT_EQ(dialog.EConsole->text(), "127.0.0.1:2593");
    EXPECT_EQ(dialog.EAccount->text(), "admin");
    EXPECT_EQ(dialog.EPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.LUnencrypted->isHidden()); // this machine
    // Clearing the clipboard first means the text compared below must have been put there by the
    // Copy click, not left over from earlier.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dialog.BCopy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "LOAD nimbrel/weather-20261216-091200-1of2.scp\nLOAD nimbrel/weather-20261216-091200-2of2.scp");
    EXPECT_EQ(dialog.LResult->text(), "Copied the LOAD lines to the clipboard");
}

// Each test gets a sphere.ini with weather on (NoWeather=0) and a settings file with one sector,
// 1280,704, set to rain 55 and cold 30. A live apply therefore has exactly one sector to write.
class LiveApplyPage : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        WriteText(path("sphere.ini"), "[SPHERE]\nMAP0=6144,4096\nNoWeather=0\n");
        WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=55\nColdChance=30\n");
    }
    // Lists the load files written into the nimbrel folder under the test folder. The list is
    // empty while that folder does not exist.
    QStringList loadFiles() const { return QDir(path("nimbrel")).entryList(QDir::Files); }
    std::unique_ptr<QSettings> remembered_; // outlives the window, which writes it when it closes
};

TEST_F(LiveApplyPage, WritesTheFilesAndShowsTheirLines)
{
    TForm1& f = form();
    EXPECT_EQ(f.BLiveApply->text(), "Apply to running server");
    EXPECT_EQ(f.BLiveApply->parentWidget(), f.BRestore->parentWidget());
    // One click writes a single load file whose name is weather-, eight digits, a dash, six digits
    // and .scp. It opens the live dialog once, with the LOAD line first and the summary after it.
    f.BLiveApply->click();
    ASSERT_EQ(loadFiles().size(), 1);
    const QString name = loadFiles()[0];
    EXPECT_TRUE(QRegularExpression("^weather-\\d{8}-\\d{6}\\.scp$").match(name).hasMatch()) << name.toStdString();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "live");
    EXPECT_EQ(dialogs_.shown[0].text, "LOAD nimbrel/" + name + "\nWrote 1 sector to " + path("nimbrel/" + name));
    EXPECT_EQ(f.LStatus->text(),
              "Wrote 1 sector to " + path("nimbrel/" + name) + ": type LOAD nimbrel/" + name + " into the server's console");
    // An apply into the world save, the server stopped, clears them away.
    dialogs_.answers = {true};
    // With one yes queued for the dialogs it raises, the world-save apply goes through. It also
    // deletes the earlier load file, and its summary reports that removal.
    f.BApply->click();
    EXPECT_TRUE(f.LApplySummary->text().endsWith("; removed 1 file of earlier live applies from " + path("nimbrel")))
        << f.LApplySummary->text().toStdString();
    EXPECT_TRUE(loadFiles().isEmpty());
}

TEST_F(LiveApplyPage, RefusedWithWeatherOff)
{
    // This overwrites the fixture's sphere.ini before form() builds the window. The window
    // therefore reads NoWeather=1, and the apply must stop before the nimbrel folder is created.
    WriteText(path("sphere.ini"), "[SPHERE]\nMAP0=6144,4096\nNoWeather=1\n");
    form().BLiveApply->click();
    EXPECT_EQ(dialogs_.errors(),
              QStringList{"Weather is off in " + path("sphere.ini") +
                          " (NoWeather=1): the running server would keep every sector dry and drop the values at its "
                          "next save. Set NoWeather=0 and restart the server first."});
    EXPECT_FALSE(QFileInfo::exists(path("nimbrel")));
    EXPECT_EQ(dialogs_.shown.size(), 1u); // the error box alone
}

// Every file under the window's folder and its configuration folder, and
// every text the window and the dialog show.
TEST_F(LiveApplyPage, SendsThroughTheConsoleAndRemembersAllButThePassword)
{
    // The settings object is held in the fixture member so it still exists when the closing window
    // writes to it. configure_ hands it to the form before form() creates the window.
    remembered_ = std::make_unique<QSettings>(path("remembered.ini"), QSettings::IniFormat);
    QSettings& remembered = *remembered_;
    configure_ = [&](FormEnvironment& env) { env.settings = &remembered; };
    nimbrel::testing::FakeAdminConsole::Options options;
    options.workDir = dir_.path().toStdString();
    options.accounts = {{"admin", kPassword}};
    const nimbrel::testing::FakeAdminConsole fake(options);
    // The fake console listens on its own port on this machine, so the address is built from that
    // port.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(fake.port());

    QStringList shown; // every text of the dialog, as it was left
    struct Typed {
        QString address, account, password;
    };
    // The dialog opens twice, and each opening pops one entry in order. The first opening types a
    // wrong password and must fail; the second types the right one.
    std::deque<Typed> typing = {{address, "admin", "wrong"}, {address, "admin", kPassword}};
    dialogs_.onLive = [&](LiveApplyRequest& request) {
        LiveApplyDialog dialog(request);
        dialog.show();
        if (typing.size() == 1) { // opened again: host and account back, the password not
            EXPECT_EQ(dialog.EConsole->text(), address);
            EXPECT_EQ(dialog.EAccount->text(), "admin");
        }
        EXPECT_EQ(dialog.EPassword->text(), "");
        const Typed typed = typing.front();
        typing.pop_front();
        dialog.EConsole->setText(typed.address);
        dialog.EAccount->setText(typed.account);
        dialog.EPassword->setText(typed.password);
        dialog.BSend->click();
        // Each opening adds four texts, so shown[2] and shown[6] are the result lines of the first
        // and second openings.
        shown << dialog.LSummary->text() << dialog.MLoadLines->toPlainText() << dialog.LResult->text()
              << dialog.LUnencrypted->text();
        dialog.BClose->click();
    };
    TForm1& f = form();
    f.BLiveApply->click();
    // The refusal names the address and account but none of the typed password.
    EXPECT_EQ(shown[2], "Failed: The server at " + address + " refused the password of account 'admin'");
    f.BLiveApply->click();
    EXPECT_EQ(shown[6], "Loaded 1 sector into the running server (1 checked: all as set)");
    EXPECT_EQ(f.LStatus->text(), shown[6]);
    // The fake server now holds 55 as the rain chance of sector 1280,704 on map 0, which is the
    // value from nastaveni.scp.
    EXPECT_EQ(fake.value(1280, 704, 0, "RAINCHANCE"), 55);
    // Console address and account are remembered right after the successful send. The scans below
    // check that the password was not stored with them.
    EXPECT_EQ(remembered.value("live/console").toString(), address);
    EXPECT_EQ(remembered.value("live/account").toString(), "admin");
    // Calling remember() and then sync() puts the settings on disk, so the file scan below sees
    // everything the program stored.
    f.remember();
    remembered.sync();

    shown << f.LStatus->text() << f.LStatus->toolTip() << f.LApplySummary->text();
    for (const auto& box : dialogs_.shown)
        shown << box.text;
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
    int files = 0;
    // Both the test folder and the user configuration folder are walked, subfolders and hidden
    // files included. Any file holding the password fails its own check.
    for (const QString& folder : {dir_.path(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))}) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            EXPECT_FALSE(file.readAll().contains(kPassword)) << file.fileName().toStdString();
            ++files;
        }
    }
    EXPECT_GE(files, 5); // the map, both settings, the remembered settings, two load files
}

} // namespace
