/*
 * Writes the live-apply load files and offers two ways to get them into the running server: type
 * or copy the LOAD lines, or send them through its remote admin console. RunLiveApply plans and
 * writes the files, builds a LiveApplyRequest holding the summary, the LOAD lines and a send
 * callback, then hands the request to dialogs.liveApply. LiveApplyDialog holds that request by
 * reference. Its send copies the typed host and account into the request and calls the callback,
 * and done stores them again when the dialog ends. Afterwards RunLiveApply writes host and account
 * back to the settings. The password is never stored in the request.
 */
#include "live_apply_dialog.h"

#include "admin_console.h"
#include "console_password.h"
#include "dialogs.h"
#include "live_apply.h"
#include "user_error.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Keys in the QSettings passed to RunLiveApply: they are read to prefill the dialog and written
// back after it closes.
constexpr const char* kConsoleKey = "live/console";
constexpr const char* kAccountKey = "live/account";

// Formats with English digit grouping, so 1 gives "1 sector" and 1234 gives "1,234 sectors".
QString Sectors(std::size_t n)
{
    return QLocale(QLocale::English).toString(qulonglong(n)) + (n == 1 ? QStringLiteral(" sector") : QStringLiteral(" sectors"));
}

// Turns the path's bytes into a QString with the file-name decoding QFile uses, so shown paths
// match those on disk.
QString Decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

} // namespace

// The request is kept by reference, so it must outlive the dialog. Host and account start from the
// request, while the password box always starts empty.
LiveApplyDialog::LiveApplyDialog(LiveApplyRequest& request, QWidget* parent)
    : QDialog(parent)
    , request_(request)
{
    setObjectName(QStringLiteral("LiveApplyDialog"));
    setWindowTitle(QStringLiteral("Apply to running server"));
    auto* layout = new QVBoxLayout(this);
    LSummary = new QLabel(request.summary, this);
    LSummary->setWordWrap(true);
    LSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LSummary);

    layout->addWidget(new QLabel(QStringLiteral("Type into the server's console:"), this));
    auto* lines = new QHBoxLayout;
    MLoadLines = new QPlainTextEdit(request.loadLines.join(QLatin1Char('\n')), this);
    MLoadLines->setReadOnly(true);
    MLoadLines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The box fits up to four lines: lineSpacing × min(count, 4) + 16. For example, a line spacing
    // of 17 with two lines gives 50 px, and a fifth line scrolls.
    MLoadLines->setFixedHeight(MLoadLines->fontMetrics().lineSpacing() * int(std::min<qsizetype>(request.loadLines.size(), 4)) + 16);
    MLoadLines->setMinimumWidth(420);
    lines->addWidget(MLoadLines);
    BCopy = new QPushButton(QStringLiteral("Copy"), this);
    // Copy and Send never become the default button. Enter typed in a field therefore activates
    // Close, the default, rather than sending.
    BCopy->setAutoDefault(false);
    BCopy->setToolTip(QStringLiteral("Copy the LOAD lines to the clipboard"));
    lines->addWidget(BCopy, 0, Qt::AlignTop);
    layout->addLayout(lines);

    layout->addWidget(new QLabel(QStringLiteral("Or send them through the server's remote admin console:"), this));
    auto* form = new QFormLayout;
    EConsole = new QLineEdit(request.address, this);
    EConsole->setPlaceholderText(QStringLiteral("127.0.0.1:2593"));
    EConsole->setToolTip(QStringLiteral("The server's host and game port"));
    form->addRow(QStringLiteral("Host:port"), EConsole);
    EAccount = new QLineEdit(request.account, this);
    form->addRow(QStringLiteral("Account"), EAccount);
    EPassword = new QLineEdit(this);
    EPassword->setEchoMode(QLineEdit::Password);
    EPassword->setToolTip(QStringLiteral("Not needed where the server has LocalIPAdmin=1; never remembered"));
    form->addRow(QStringLiteral("Password"), EPassword);
    layout->addLayout(form);
    LUnencrypted = new QLabel(this);
    LUnencrypted->setWordWrap(true);
    LUnencrypted->setStyleSheet(QStringLiteral("color: #a05000"));
    LUnencrypted->hide();
    layout->addWidget(LUnencrypted);
    LResult = new QLabel(this);
    LResult->setWordWrap(true);
    LResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(LResult);

    auto* buttons = new QHBoxLayout;
    BSend = new QPushButton(QStringLiteral("Send through the console"), this);
    BSend->setAutoDefault(false);
    buttons->addWidget(BSend);
    buttons->addStretch();
    BClose = new QPushButton(QStringLiteral("Close"), this);
    BClose->setDefault(true);
    buttons->addWidget(BClose);
    layout->addLayout(buttons);

    connect(BCopy, &QPushButton::clicked, this, &LiveApplyDialog::copyLines);
    connect(BSend, &QPushButton::clicked, this, &LiveApplyDialog::send);
    connect(BClose, &QPushButton::clicked, this, &QDialog::accept);
    // The warning follows each finished edit of the host. At construction it also appears for a
    // remembered address, before the password is typed.
    connect(EConsole, &QLineEdit::editingFinished, this, &LiveApplyDialog::checkHost);
    if (!request.address.isEmpty())
        checkHost();
}

LiveApplyDialog::~LiveApplyDialog() = default;

void LiveApplyDialog::copyLines()
{
    // Uses the same newline join as the text box, so the clipboard holds exactly what is shown.
    QApplication::clipboard()->setText(request_.loadLines.join(QLatin1Char('\n')));
    LResult->setText(QStringLiteral("Copied %1 to the clipboard")
                         .arg(request_.loadLines.size() == 1 ? QStringLiteral("the LOAD line")
                                                             : QStringLiteral("the LOAD lines")));
}

// Said before the password is typed: it travels in clear text.
void LiveApplyDialog::checkHost()
{
    // The warning stays empty for a local host and for text that does not parse. Such text fails
    // again in the send callback's ParseConsoleAddress, and send shows that failure.
    QString warning;
    try {
        const nimbrel::ConsoleAddress address = nimbrel::ParseConsoleAddress(EConsole->text().trimmed().toStdString());
        if (!nimbrel::IsLocalHost(address.host))
            warning = QStringLiteral("The password travels unencrypted to %1: use the console only over a network "
                                     "you trust")
                          .arg(QString::fromStdString(address.text()));
    } catch (const nimbrel::UserError&) {
        // Said when sent.
    }
    LUnencrypted->setText(warning);
    LUnencrypted->setVisible(!warning.isEmpty());
}

void LiveApplyDialog::send()
{
    // Rechecked so the warning shown matches the host actually being sent to.
    checkHost();
    // Host and account go into the request before sending, so RunLiveApply remembers them even
    // when the send fails.
    request_.address = EConsole->text().trimmed();
    request_.account = EAccount->text().trimmed();
    QByteArray typed = EPassword->text().toUtf8();
    nimbrel::Secret password(std::string_view(typed.constData(), std::size_t(typed.size())));
    // Zeroes the UTF-8 copy once the Secret holds the password; the text in EPassword stays until
    // done clears it.
    std::memset(typed.data(), 0, std::size_t(typed.size()));
    LResult->setText(QStringLiteral("Sending to %1…").arg(request_.address));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString result;
    try {
        result = request_.send(request_.address, request_.account, std::move(password));
        // Only a successful send sets outcome, so a later failure keeps the earlier success text.
        request_.outcome = result;
        LResult->setStyleSheet(QString());
    } catch (const std::exception& e) {
        result = QStringLiteral("Failed: ") + QString::fromStdString(nimbrel::WindowMessage(e));
        LResult->setStyleSheet(QStringLiteral("color: #b00000"));
    }
    QApplication::restoreOverrideCursor();
    LResult->setText(result);
}

// This runs on Close and on any other way the dialog ends. It saves the fields for RunLiveApply to
// store and clears the password box.
void LiveApplyDialog::done(int result)
{
    request_.address = EConsole->text().trimmed();
    request_.account = EAccount->text().trimmed();
    EPassword->clear();
    QDialog::done(result);
}

QString RunLiveApply(const std::string& settingsPath, const std::string& worldSavePath, Dialogs& dialogs,
                     QSettings* remembered)
{
    nimbrel::LiveOptions options;
    options.serverSettingsAdvice = "name a world save in the server's folder on Export";
    nimbrel::LivePlan plan = nimbrel::PlanLiveApply(settingsPath, worldSavePath, options);
    QStringList summary;
    for (const std::string& warning : plan.warnings)
        summary << QStringLiteral("Warning: ") + QString::fromStdString(warning);
    // With no sector there is nothing to write: the warnings and this line are shown, no dialog
    // opens and the settings are left untouched.
    if (plan.sectors.empty()) {
        const QString text = QStringLiteral("Nothing to load: %1 sets no sector inside the server's maps")
                                 .arg(Decoded(settingsPath));
        dialogs.information((summary + QStringList{text}).join(QLatin1Char('\n')));
        return text;
    }
    const nimbrel::LiveWritten written = nimbrel::WriteLiveFiles(plan);
    // Example: one file gives "Wrote 1,234 sectors to /srv/x.scp", while three give "Wrote 40
    // sectors to 3 files in /srv/load".
    const QString wrote = plan.files.size() == 1
                              ? QStringLiteral("Wrote %1 to %2").arg(Sectors(plan.sectors.size()), Decoded(plan.files[0].path))
                              : QStringLiteral("Wrote %1 to %2 files in %3")
                                    .arg(Sectors(plan.sectors.size()))
                                    .arg(plan.files.size())
                                    .arg(Decoded(plan.loadFolder));
    summary << wrote;
    if (written.removed > 0)
        summary << QStringLiteral("Removed %1 of earlier live applies").arg(written.removed == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(written.removed));
    if (!written.sweepProblem.empty())
        summary << QStringLiteral("Warning: not every file of earlier live applies could be removed (%1)")
                       .arg(QString::fromStdString(written.sweepProblem));

    LiveApplyRequest request;
    request.summary = summary.join(QLatin1Char('\n'));
    for (const nimbrel::LoadFile& file : plan.files)
        request.loadLines << QString::fromStdString(file.loadLine());
    if (remembered) {
        request.address = remembered->value(kConsoleKey).toString();
        request.account = remembered->value(kAccountKey).toString();
    }
    // The callback captures plan by reference, so it may only run while RunLiveApply is still on
    // the stack, that is, inside dialogs.liveApply. The console gets a fresh copy of the password
    // each time it asks. A non-empty differences list is thrown as UserError, so the dialog shows
    // it in red as a failure.
    request.send = [&plan](const QString& address, const QString& account, nimbrel::Secret password) {
        const nimbrel::ConsoleAddress where = nimbrel::ParseConsoleAddress(address.toStdString());
        const nimbrel::LiveLoaded loaded = nimbrel::LoadThroughConsole(
            plan, where, account.toStdString(), [&password] { return password.copy(); });
        if (!loaded.differences.empty())
            throw nimbrel::UserError(loaded.text());
        return QString::fromStdString(loaded.text());
    };
    dialogs.liveApply(request);
    // Written however the dialog ended, including when nothing was sent.
    if (remembered) {
        remembered->setValue(kConsoleKey, request.address);
        remembered->setValue(kAccountKey, request.account);
        remembered->sync();
    }
    // Without a successful send, the status reads for example "Wrote 12 sectors to …: type LOAD a,
    // LOAD b into the server's console".
    if (!request.outcome.isEmpty())
        return request.outcome;
    return wrote + QStringLiteral(": type %1 into the server's console").arg(request.loadLines.join(QStringLiteral(", ")));
}
