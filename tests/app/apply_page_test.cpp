// The Export page's additions around apply: the preview list, the summary
// of the last apply, and the backup check box.
#include "form_fixture.h"
#include "holder.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ApplyPageTest : public FormTest {};

QString WithoutUninspectedWarning(const QString& text)
{
    return QString::fromStdString(nimbrel::testing::WithoutUninspectedWarning(text.toStdString()));
}

TEST_F(ApplyPageTest, PreviewApplyBackup)
{
    WriteText(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=50\nColdChance=30\n[Sector 64,0]\nRainChance=5\n");
    const QByteArray world = "[SECTOR 64,0,0,0]\nRAINCHANCE=9\n[Sector 1280,704]\nRainchance=10\n[EOF]\n";
    WriteText(path("sphereworld.scp"), world);
    TForm1& f = form();
    EXPECT_TRUE(f.CBBackup->isChecked()); // a backup unless declined
    EXPECT_EQ(f.LApplySummary->text(), "");

    f.BPreview->click();
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].kind, "list");
    EXPECT_EQ(dialogs_.shown[0].title, "Preview");
    EXPECT_EQ(WithoutUninspectedWarning(dialogs_.shown[0].text),
              "Apply would change: 1 section updated, 1 section added, 1 key replaced, 2 keys added, "
              "0 sectors already as the server reads them\n"
              "Sector 64,0 (new section): Rainchance 9 -> 5\n"
              "Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30");
    EXPECT_EQ(ReadFile(path("sphereworld.scp")), QString::fromUtf8(world)); // the preview writes nothing
    EXPECT_EQ(f.PBLoad->value(), 0);

    f.CBBackup->setChecked(true);
    f.BApply->click();
    EXPECT_EQ(dialogs_.shown.back().text, "Update completed !");
    EXPECT_EQ(WithoutUninspectedWarning(f.LApplySummary->text()),
              "Last apply: 1 section updated, 1 section added, 1 key replaced, 2 keys added, 0 sectors already as the server reads them"
              "; backup kept as " + path("sphereworld.scp.bak"));
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), QString::fromUtf8(world));
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// The game server's side on Export: its settings file named, weather off
// warned of under the bar and on the Weather page, a save it is writing
// refused with the reason on a second line, and the backup put back after
// the operator saw which one.
TEST_F(ApplyPageTest, ServerSideAndRestore)
{
    WriteText(path("nastaveni.scp"), "[Sector 64,0]\nRainChance=5\n");
    const QByteArray world = "[WORLDITEM 1]\n[EOF]\n";
    WriteText(path("sphereworld.scp"), world);
    WriteText(path("sphere.ini"), "[SPHERE]\nMAP0=6144,4096,-1,0,0\nNoWeather=1\n");
    TForm1& f = form();
    const QString warning = "weather is off in " + path("sphere.ini") +
                            " (NoWeather=1): the server keeps every sector dry and drops RAINCHANCE/COLDCHANCE from "
                            "its next save";
    EXPECT_EQ(f.LServerSettings->text(),
              "Server settings: " + path("sphere.ini") + " (map 0: 6144 \u00d7 4096)\nWarning: " + warning);
    f.Weather->RGWeatherSource->setItemIndex(1);
    f.Weather->refresh();
    EXPECT_EQ(f.Weather->WeatherServerNote->text(), warning);
    f.Weather->RGWeatherSource->setItemIndex(0);
    f.Weather->refresh();
    EXPECT_EQ(f.Weather->WeatherServerNote->text(), "");

    // Another process writing the save: nothing changes, and the box says why.
    {
        const nimbrel::testing::Holder writer(path("sphereworld.scp").toStdString(), O_WRONLY | O_APPEND);
        ASSERT_TRUE(writer.ready());
        f.BApply->click();
        ASSERT_EQ(dialogs_.errors().size(), 1);
        EXPECT_EQ(dialogs_.errors()[0], "Unable to write to " + path("sphereworld.scp") +
                                            ".\nsphereworld.scp is open for writing by process " +
                                            QString::number(writer.pid()) + " (" + nimbrel::testing::kHolderName +
                                            "): wait until its save ends.");
    }
    EXPECT_EQ(ReadFile(path("sphereworld.scp")), QString::fromUtf8(world));

    dialogs_.shown.clear();
    f.BApply->click();
    EXPECT_EQ(dialogs_.shown.back().text, "Update completed !");
    EXPECT_TRUE(f.LApplySummary->text().startsWith("Warning: " + warning + "\n")) << f.LApplySummary->text().toStdString();

    // Restore: asked first, naming the backup and when it was last changed.
    const QString when =
        QFileInfo(path("sphereworld.scp.bak")).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    dialogs_.shown.clear();
    f.BRestore->click(); // answered No
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Put the backup " + path("sphereworld.scp.bak") + " (last changed " + when +
                                          ") back as " + path("sphereworld.scp") +
                                          "? The current world save becomes the new backup.");
    EXPECT_NE(ReadFile(path("sphereworld.scp")), QString::fromUtf8(world));
    dialogs_.answers = {true};
    f.BRestore->click();
    EXPECT_EQ(ReadFile(path("sphereworld.scp")), QString::fromUtf8(world));
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// A restore that a power loss cut between its two renames (no exchange on
// the filesystem) left the replaced save under a hidden name and no backup:
// the next restore names it the backup again first, and asks about that
// one before anything else changes.
TEST_F(ApplyPageTest, RestoreAfterAnInterruptedOne)
{
    const QString world = path("sphereworld.scp"), backup = path("sphereworld.scp.bak");
    WriteText(world, "restored\n");
    WriteText(path(".sphereworld.scp.bak.abcd1234.kept.tmp"), "old save\n");
    const QString when = QFileInfo(path(".sphereworld.scp.bak.abcd1234.kept.tmp"))
                             .lastModified()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    TForm1& f = form();
    f.BRestore->click(); // answered No
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Put the backup " + backup + " (last changed " + when + ") back as " + world +
                                          "? The current world save becomes the new backup.");
    EXPECT_EQ(ReadFile(world), "restored\n");
    EXPECT_EQ(ReadFile(backup), "old save\n");
    EXPECT_TRUE(dialogs_.errors().isEmpty());
}

// Restore's refusals reach the error box with their reason on a second
// line: a save another process is writing, and a world save that is a link
// (restore takes only the file's own path). Nothing is restored.
TEST_F(ApplyPageTest, RestoreRefusalsSayWhy)
{
    const QString world = path("sphereworld.scp"), backup = path("sphereworld.scp.bak");
    WriteText(world, "save\n");
    WriteText(backup, "backup\n");
    TForm1& f = form();
    {
        const nimbrel::testing::Holder writer(world.toStdString(), O_WRONLY | O_APPEND);
        ASSERT_TRUE(writer.ready());
        dialogs_.answers = {true};
        f.BRestore->click();
        ASSERT_EQ(dialogs_.errors().size(), 1);
        EXPECT_EQ(dialogs_.errors()[0], "Unable to write to " + world + ".\nsphereworld.scp is open for writing by process " +
                                            QString::number(writer.pid()) + " (" + nimbrel::testing::kHolderName +
                                            "): wait until its save ends.");
    }
    EXPECT_EQ(ReadFile(world), "save\n");
    EXPECT_EQ(ReadFile(backup), "backup\n");

    QFile::rename(world, path("real.scp"));
    QFile::link(path("real.scp"), world);
    dialogs_.shown.clear();
    dialogs_.answers = {true};
    f.BRestore->click();
    ASSERT_EQ(dialogs_.errors().size(), 1);
    EXPECT_EQ(dialogs_.errors()[0], "Unable to write to " + world + ".\n" + world +
                                        " is a symbolic link: restore takes only the world save's own path.");
    EXPECT_EQ(ReadFile(path("real.scp")), "save\n");
    EXPECT_EQ(ReadFile(backup), "backup\n");
    EXPECT_FALSE(f.LApplySummary->text().startsWith("Restored"));
}

// A folder name with no place to break a line, far wider than any box.
QString UnbrokenFolder() { return "shard" + QString("abcdefghij").repeated(19); }

// The last row of a widget drawn with anything dark on it: text.
int LastInkRow(QWidget* w)
{
    const QImage img = w->grab().toImage();
    for (int y = img.height() - 1; y >= 0; --y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                return y;
    return -1;
}

// The warnings lead the preview however long its list of sectors, and
// wrap within the box, a path without a blank in it too: nothing of them
// lies beyond the right edge or below the first screen.
TEST_F(ApplyPageTest, PreviewWarningsLeadALongList)
{
    MessageBoxDialogs real;
    configure_ = [&](FormEnvironment& env) { env.dialogs = &real; };
    const QString folder = UnbrokenFolder();
    ASSERT_TRUE(QDir().mkpath(path(folder)));
    WriteText(path(folder + "/sphere.ini"), "MAP0=6144,4096\nNoWeather=1\n");
    WriteText(path(folder + "/sphereworld.scp"), "[EOF]\n");
    QByteArray settings = "[Sector 6144,0]\nRainChance=1\n"; // outside the declared 6144 × 4096
    for (int i = 0; i < 300; ++i)
        settings += "[Sector " + QByteArray::number(i % 90 * 64) + "," + QByteArray::number(i / 90 * 64) +
                    "]\nRainChance=5\n";
    WriteText(path("nastaveni.scp"), settings);
    TForm1& f = form();
    f.EPathSWorld->setText(folder + "/sphereworld.scp");

    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* text = box->findChild<QPlainTextEdit*>();
        ASSERT_NE(text, nullptr);
        QTest::qWait(10); // laid out
        const QStringList lines = text->toPlainText().split('\n');
        ASSERT_GE(lines.size(), 303);
        const QString worldDir = path(folder);
        EXPECT_EQ(lines[0], "Warning: weather is off in " + worldDir +
                                "/sphere.ini (NoWeather=1): the server keeps every sector dry and drops "
                                "RAINCHANCE/COLDCHANCE from its next save");
        EXPECT_EQ(lines[1], "Warning: 1 sector of map 0 lies outside its 6144 \u00d7 4096 and would not be copied");
        int firstSector = 0;
        while (firstSector < lines.size() && !lines[firstSector].startsWith("Sector "))
            ++firstSector;
        ASSERT_LT(firstSector, lines.size());
        for (int i = 0; i < firstSector; ++i)
            EXPECT_TRUE(lines[i].startsWith("Warning: ")) << lines[i].toStdString();
        EXPECT_EQ(lines[firstSector], "Sector 6144,0: outside the 6144 \u00d7 4096 map, not copied");
        EXPECT_EQ(lines.last(), "Sector 5696,128 (new section): Rainchance -> 5");
        EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0) << "a line runs past the right edge";
        EXPECT_EQ(text->verticalScrollBar()->value(), 0);
        EXPECT_GT(text->document()->lineCount(), lines.size()) << "the long path wraps";
        inspected = true;
        box->accept();
    });
    f.BPreview->click();
    EXPECT_TRUE(inspected);
}

// The Export page's line naming the server's settings file, and the Weather
// page's note of its warning, break a path without blanks within their
// width: every character laid out, every line inside, every line drawn.
TEST_F(ApplyPageTest, ServerSettingsLineWraps)
{
    const QString folder = UnbrokenFolder();
    ASSERT_TRUE(QDir().mkpath(path(folder)));
    WriteText(path(folder + "/sphere.ini"), "MAP0=6144,4096\nNoWeather=1\n");
    TForm1& f = form();
    f.EPathSWorld->setText(folder + "/sphereworld.scp");
    ASSERT_TRUE(f.LServerSettings->text().startsWith("Server settings: " + path(folder) + "/sphere.ini"));
    f.Weather->RGWeatherSource->setItemIndex(1);
    f.Weather->refresh();
    ASSERT_TRUE(f.Weather->WeatherServerNote->text().startsWith("weather is off in "));
    for (WrappingLabel* label : {f.LServerSettings, f.Weather->WeatherServerNote}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const int width = label->width();
        const QStringList lines = label->wrappedLines(width);
        EXPECT_EQ(lines.join(QString()), QString(label->text()).remove('\n'));
        EXPECT_GT(lines.size(), label->text().count('\n') + 2) << "the path wraps";
        for (const QString& line : lines)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line.trimmed()), width) << line.toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(width));
        EXPECT_GT(LastInkRow(label), (lines.size() - 1) * label->fontMetrics().lineSpacing()) << "the last line drawn";
    }
}

} // namespace
