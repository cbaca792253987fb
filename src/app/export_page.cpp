/*
 * Builds the Export page's controls and runs its buttons: apply the settings file to the world
 * save (with progress, backup and a summary), a dry-run preview, restoring the backup, importing
 * the world save's weather into the settings file, and handing the settings to the running server.
 * Each handler reads the two path boxes through form().joined, calls the apply, import or restore
 * code, and reports through the summary label, the status line and env_.dialogs. The summary's
 * wrapped height decides where the button row and the server settings line sit, so each change to
 * its text is followed by layoutApplySummary. form() depends on TForm1 deriving from ExportPage.
 */
#include "export_page.h"

#include "apply.h"
#include "backup.h"
#include "help_text.h"
#include "import.h"
#include "live_apply.h"
#include "live_apply_dialog.h"
#include "placing.h"
#include "restore.h"
#include "server_settings.h"
#include "tform1.h"
#include "settings_weather.h"

#include <QApplication>
#include <QFile>

using namespace nimbrel;

namespace {

// The noun follows the count: 1 gives "1 sector", while 0 or 5 give "0 sectors" and "5 sectors".
QString Sectors(qsizetype n) { return QString::number(n) + (n == 1 ? QStringLiteral(" sector") : QStringLiteral(" sectors")); }

// Turns a path held as raw bytes in a std::string into a QString using Qt's local file-name
// decoding, so status text shows the name as the system spells it.
QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// While the world save update runs, the window repaints but takes no input:
// input events are dropped, not queued for later. A box opened meanwhile (a
// held lock) takes its input.
class InputBlocker : public QObject {
public:
    // The filter is installed on the whole application for as long as the object lives, so an
    // instance on the stack blocks input exactly for its scope.
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override
    {
        // Events aimed at the active modal widget or any of its children pass untouched, so a box
        // opened during the apply (the create question, a lock wait) can still be answered.
        const QWidget* modal = QApplication::activeModalWidget();
        const auto* widget = qobject_cast<const QWidget*>(target);
        if (modal && widget && (widget == modal || modal->isAncestorOf(widget)))
            return false;
        // Only user input and Close are swallowed. Paint, timer and other events reach the default
        // branch and are delivered, which keeps the window repainting and timer-driven boxes
        // working.
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // Returning true consumes the event, so it is dropped rather than delivered once the
            // blocker is gone.
            e->ignore();
            return true;
        default:
            return false;
        }
    }
};

} // namespace

// static_cast does no runtime check; it is valid only because each ExportPage here is the base of
// a TForm1.
TForm1& ExportPage::form() { return static_cast<TForm1&>(*this); }

void ExportPage::createExportPage(QWidget* exportPage)
{
    // Positions are fixed pixels of the classic page, given as x, y, width and height.
    // growExportPage later moves and stretches the anchored controls.
    Progress = MakeLabel(exportPage, "Progress", QStringLiteral("Progress:"), 8, 80, 44, 13, false);
    LInfo = MakeLabel(exportPage, "LInfo", QStringLiteral("Apply pre-settings from file:"), 8, 16, 125, 13, false);
    EPathNastaveni = MakeEdit(exportPage, "EPathNastaveni", QStringLiteral("nastaveni.scp"), 144, 12, 121, 21);
    BApply = MakeButton(exportPage, "BApply", QStringLiteral("Apply on worldsave -->"), 8, 40, 129, 25);
    EPathSWorld = MakeEdit(exportPage, "EPathSWorld", QStringLiteral("sphereworld.scp"), 144, 44, 121, 21);
    PBLoad = new QProgressBar(exportPage);
    Place(PBLoad, "PBLoad", 56, 80, 210, 16);
    // The progress callback in BApplyClick passes ApplyToWorldSave's positions straight to
    // setValue, so those positions are read against this range.
    PBLoad->setRange(0, 97);
    PBLoad->setValue(0);
    PBLoad->setTextVisible(false);
    BAbout = MakeButton(exportPage, "BAbout", QStringLiteral("About !"), 272, 8, 75, 25);
    MemHelp = new QPlainTextEdit(exportPage);
    Place(MemHelp, "MemHelp", 672, 8, 257, 505);
    MemHelp->setPlainText(HelpLines().join(QLatin1Char('\n')));
    MemHelp->setReadOnly(true);
    MemHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With both scroll bars off, the help text wraps to the panel's width and has no scroll bar.
    MemHelp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Apply's preview, backup and last summary, in the page's free space:
    // right of the world save box, and under the progress bar.
    BPreview = MakeButton(exportPage, "BPreview", QStringLiteral("Preview"), 272, 40, 75, 25);
    CBBackup = MakeCheck(exportPage, "CBBackup", QStringLiteral("Keep a backup (.bak)"), 352, 44, 150, 17, true);
    // The summary, after whatever the operator must know before the server
    // starts (weather off, a save without [EOF]): a few lines. It and the
    // server settings line name files: a long path wraps rather than run
    // out of sight.
    LApplySummary = new WrappingLabel(exportPage);
    // The height of 13 fits one line. layoutApplySummary grows it to the height of the wrapped
    // text.
    Place(LApplySummary, "LApplySummary", 8, 102, 656, 13);
    BImport = MakeButton(exportPage, "BImport", QStringLiteral("Import from worldsave"), 8, 124, 129, 25);
    BRestore = MakeButton(exportPage, "BRestore", QStringLiteral("Restore backup"), 144, 124, 121, 25);
    BLiveApply = MakeButton(exportPage, "BLiveApply", QStringLiteral("Apply to running server"), 272, 124, 150, 25);
    BLiveApply->setToolTip(QStringLiteral("Write the settings as files the running server loads with its console's "
                                          "LOAD command, and send them through its admin console"));
    LServerSettings = new WrappingLabel(exportPage);
    Place(LServerSettings, "LServerSettings", 8, 160, 656, 30);

    // The file boxes have no room beside them, so their buttons end their
    // rows, named.
    BChooseNastaveni = MakeButton(exportPage, "BChooseNastaveni", QStringLiteral("Settings file…"), 508, 8, 100, 25);
    BChooseSWorld = MakeButton(exportPage, "BChooseSWorld", QStringLiteral("World save…"), 508, 40, 100, 25);

    // The help panel keeps its distance from the right edge and stretches with the page's height.
    // The two labels stretch with its width.
    exportAnchors_.add({MemHelp}, AnchorRight | AnchorTop | AnchorBottom);
    exportAnchors_.add({LApplySummary, LServerSettings}, AnchorLeft | AnchorTop | AnchorRight);
}

void ExportPage::growExportPage(QSize growth)
{
    // Widths change first, and the heights are then measured against the new widths. In the other
    // order, the wrapped heights would be measured against the old widths.
    exportAnchors_.grow(growth);
    layoutApplySummary();
    fitServerSettings();
}

void ExportPage::layoutApplySummary()
{
    // Wrapped lines push the import button down rather than run under the
    // help panel or over the button.
    const int h = std::max(13, LApplySummary->heightForWidth(LApplySummary->width()));
    LApplySummary->resize(LApplySummary->width(), h);
    const int y = std::max(124, 102 + h + 9);
    BImport->move(8, y);
    BRestore->move(144, y);
    BLiveApply->move(272, y);
    LServerSettings->move(8, y + 36);
}

void ExportPage::fitServerSettings()
{
    // Long paths wrap: the label grows into the free space below it.
    LServerSettings->resize(LServerSettings->width(), std::max(30, LServerSettings->heightForWidth(LServerSettings->width())));
}

void ExportPage::BApplyClick()
{
    TForm1& f = form();
    const std::string settings = f.joined(EPathNastaveni);
    const std::string world = f.joined(EPathSWorld);
    ApplyOptions options;
    options.backup = CBBackup->isChecked();
    // The lambda captures f and world by reference. This holds because ApplyToWorldSave calls it
    // synchronously before this function returns.
    options.confirmCreate = [&] {
        return f.env_.dialogs->confirm(QString::fromStdString(world) +
                                       QStringLiteral(" does not exist. Create a new world save?"));
    };
    ApplyReport report;
    {
        // The blocker lives only inside this block, so input is back before the summary and the
        // completion box appear.
        InputBlocker noInput;
        report = ApplyToWorldSave(
            settings, world,
            [this](int position) {
                PBLoad->setValue(position);
                // processEvents lets the bar repaint. Because the blocker drops clicks, a second
                // press of Apply cannot re-enter this handler while the first runs.
                QCoreApplication::processEvents(); // paints the bar; input is dropped
            },
            options);
    }
    // A cancelled apply leaves the summary, the status line and the server line unchanged and
    // shows no box.
    if (report.cancelled)
        return;
    // Warnings first, under the bar and in the status line: what the
    // operator must act on before the server starts.
    QStringList warnings;
    for (const std::string& warning : report.warnings)
        warnings << QStringLiteral("Warning: ") + QString::fromStdString(warning);
    const QString nothing = QString::fromStdString(report.nothingWritten);
    // Example: with nothingWritten "x", the text reads "Last apply: x; " followed by the summary
    // line. With it empty, the "x; " part is left out.
    QString summary = QStringLiteral("Last apply: ") + (nothing.isEmpty() ? QString() : nothing + QStringLiteral("; ")) +
                      QString::fromStdString(report.summary.line());
    // A backup is mentioned only when one was asked for, no problem was reported and at least one
    // section was added or updated.
    if (options.backup && report.backupProblem.empty() &&
        report.summary.sectionsAdded + report.summary.sectionsUpdated > 0)
        summary += QStringLiteral("; backup kept as ") + QString::fromStdString(report.backupPath) +
                   (report.backupCopied ? QStringLiteral(" (a copy)") : QString());
    if (!report.backupProblem.empty())
        summary += QStringLiteral("; no backup kept (") + QString::fromStdString(report.backupProblem) +
                   QStringLiteral(")");
    // The server, stopped for this apply, no longer needs what its live
    // applies wrote.
    if (const QString removed = QString::fromStdString(RemoveLoadFilesAfterApply(world, {}).summary());
        !removed.isEmpty())
        summary += QStringLiteral("; ") + removed.left(1).toLower() + removed.mid(1);
    // Each warning gets its own line above the summary. The label's height is recomputed after
    // this by layoutApplySummary.
    LApplySummary->setText((warnings + QStringList{summary}).join(QLatin1Char('\n')));
    showServerSettings();
    layoutApplySummary();
    // Only a file written is "Updated".
    const QString done = report.written ? QStringLiteral("Updated %1: %2")
                                              .arg(Decoded(world), QString::fromStdString(report.summary.line()))
                                        : nothing;
    f.showStatus(warnings + QStringList{done});
    // The completion box appears on every path that was not cancelled, including one that wrote
    // nothing.
    f.env_.dialogs->information(QStringLiteral("Update completed !"));
}

void ExportPage::BPreviewClick()
{
    TForm1& f = form();
    ApplyOptions options;
    // Preview sets dryRun, passes a callback that does nothing and runs without the InputBlocker,
    // so no progress is drawn.
    options.dryRun = true;
    const ApplyReport report = ApplyToWorldSave(f.joined(EPathNastaveni), f.joined(EPathSWorld), [](int) {}, options);
    // The summary heads the list; the warnings lead it.
    QStringList lines;
    // Only lines of kind Warning get the "Warning: " prefix. The others are shown as their text
    // alone.
    for (const ReportLine& line : ReportLines(report))
        lines << (line.kind == ReportLine::Kind::Warning ? QStringLiteral("Warning: ") : QString()) +
                     QString::fromStdString(line.text);
    showServerSettings();
    f.env_.dialogs->list(QStringLiteral("Preview"),
                         QStringLiteral("Apply would change: ") + QString::fromStdString(report.summary.line()),
                         lines);
}

void ExportPage::showServerSettings()
{
    TForm1& f = form();
    QString text;
    // The cases are tried in order: a refusal, then a path read (with map 0's size and the weather
    // warning), then a note, then settings left unread, then none found. Exceptions become the
    // line's text instead of escaping the click handler.
    try {
        const ServerSettingsSearch search = FindServerSettings(f.joined(EPathSWorld));
        if (search.settings && !search.settings->refusal.empty()) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.settings->refusal);
        } else if (search.settings) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.settings->path);
            if (const MapDeclaration* map0 = search.settings->map(0))
                text += QStringLiteral(" (map 0: %1 \u00d7 %2)").arg(map0->width).arg(map0->height);
            if (const std::string warning = search.settings->weatherOffWarning(); !warning.empty())
                text += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
        } else if (!search.note().empty()) {
            text = QStringLiteral("Server settings: ") + QString::fromStdString(search.note());
        } else if (!search.unread.empty()) {
            text = QStringLiteral("Server settings: none read (the update grid is used)");
        } else {
            text = QStringLiteral("Server settings: none found beside the world save (the update grid is used)");
        }
        for (const std::string& warning : search.warnings())
            text += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
    } catch (const std::exception& e) {
        text = QStringLiteral("Server settings: ") + QString::fromStdString(e.what());
    }
    LServerSettings->setText(text);
    fitServerSettings();
    // The weather page gets everything after the first "\nWarning: ", later markers included, or
    // an empty string when there is no warning. f.Weather is checked because the page may not
    // exist.
    if (f.Weather)
        f.Weather->setServerWarning(text.contains(QStringLiteral("\nWarning: "))
                                        ? text.section(QStringLiteral("\nWarning: "), 1)
                                        : QString());
    f.showMaps();
}

void ExportPage::BRestoreClick()
{
    TForm1& f = form();
    const std::string world = f.joined(EPathSWorld);
    // The backup is settled first, so its existence and time are read after any interrupted
    // restore has been completed.
    SettleBackup(world); // a restore a power loss interrupted has its backup named again
    const std::string when = BackupTimeText(world);
    if (when.empty()) {
        // With no backup time there is nothing to confirm, so RestoreBackup is called only so that
        // it reports why it fails.
        RestoreBackup(world); // fails with the reason: there is none
        return;
    }
    if (!f.env_.dialogs->confirm(
            QStringLiteral("Put the backup %1 (last changed %2) back as %3? The current world save "
                           "becomes the new backup.")
                .arg(QString::fromStdString(BackupPathOf(world)), QString::fromStdString(when),
                     QString::fromStdString(world))))
        return;
    // swapped tells whether the replaced world save became the new backup. Only then does the text
    // say so.
    const bool swapped = RestoreBackup(world);
    const QString text = QStringLiteral("Restored %1 from its backup of %2").arg(Decoded(world), QString::fromStdString(when)) +
                         (swapped ? QStringLiteral("; the replaced file is now the backup") : QString());
    LApplySummary->setText(text);
    layoutApplySummary();
    f.showStatus(text);
}

QString ExportPage::AboutText()
{
    return QStringLiteral("Nimbrel by the Nimbrel developers, 1.0, https://nimbrel.example.org, 15 December 2026");
}

void ExportPage::BAboutClick() { form().env_.dialogs->information(AboutText()); }

void ExportPage::BImportClick()
{
    TForm1& f = form();
    const int map = f.mapNumber();
    // The question shows the two boxes' text as typed, not the joined paths. After .arg(map), the
    // two-argument .arg fills %2 and %3.
    if (!f.env_.dialogs->confirm(QStringLiteral("The weather of map %1 in %2 overwrites the values %3 holds for the "
                                                "same sectors. Import?")
                                     .arg(map)
                                     .arg(EPathSWorld->text(), EPathNastaveni->text())))
        return;
    std::vector<std::string> warnings, notes;
    ImportFound found;
    const int n = ImportFromWorldSave(f.joined(EPathSWorld), f.joined(EPathNastaveni), TForm1::boundsOf(f.shape_),
                                      &warnings, &notes, &found);
    QString about; // how the server reads the save
    for (const std::string& warning : warnings)
        about += QStringLiteral("\nWarning: ") + QString::fromStdString(warning);
    for (const std::string& note : notes)
        about += QStringLiteral("\n") + QString::fromStdString(note);
    // A count of zero means nothing was written. NothingImportedText describes what was found, and
    // the box adds the warnings and notes.
    if (n == 0) { // nothing written: the settings file may not exist
        const QString text = QString::fromStdString(NothingImportedText(found));
        f.showStatus(text);
        f.env_.dialogs->information(text + about);
        return;
    }
    // Only %1 and %2 are filled here, and %3 is kept. Example: n = 1 and map 0 give "Imported 1
    // sector of map 0 into %3". The status then gets the decoded joined path, and the box gets the
    // text as typed.
    const QString done = QStringLiteral("Imported %1 of map %2 into %3").arg(Sectors(n)).arg(map);
    f.showStatus(done.arg(Decoded(f.joined(EPathNastaveni))));
    f.env_.dialogs->information(done.arg(EPathNastaveni->text()) + about);
}

void ExportPage::BLiveApplyClick()
{
    TForm1& f = form();
    // RunLiveApply opens its own boxes through the dialogs and returns the text for the status
    // line.
    f.showStatus(RunLiveApply(f.joined(EPathNastaveni), f.joined(EPathSWorld), *f.env_.dialogs, f.env_.settings));
}
