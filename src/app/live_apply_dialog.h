#pragma once
// "Apply to running server" on Export: the load files written for the
// running game server, the LOAD lines to type into its console (or to
// copy), and the fields of its remote admin console to send them through
// it instead. Host and account are remembered; the password never is.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace nimbrel {
class Secret;
}
class Dialogs;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSettings;

struct LiveApplyRequest {
    QString summary;       // what was written, warnings first, a line each
    QStringList loadLines; // "LOAD nimbrel/weather-20261216-091200.scp"
    // HOST:PORT and account: shown at the start, what was typed at the end.
    QString address, account;
    // Sends the LOAD lines and checks a sample; returns what happened, or
    // throws UserError with the cause.
    std::function<QString(const QString& address, const QString& account, nimbrel::Secret password)> send;
    QString outcome; // the last send that succeeded
};

class LiveApplyDialog : public QDialog {
    Q_OBJECT
public:
    explicit LiveApplyDialog(LiveApplyRequest& request, QWidget* parent = nullptr);
    ~LiveApplyDialog() override;

    QLabel* LSummary;
    QPlainTextEdit* MLoadLines;
    QPushButton* BCopy;
    QLineEdit* EConsole;
    QLineEdit* EAccount;
    QLineEdit* EPassword;
    QPushButton* BSend;
    QLabel* LUnencrypted; // the password would travel to another machine
    QLabel* LResult;
    QPushButton* BClose;

    void copyLines();
    void send();

protected:
    void done(int result) override;

private:
    void checkHost();
    LiveApplyRequest& request_;
};

// The Export page's live apply: writes the load files for the settings
// file (throws UserError where it may not, weather off for one), then
// shows them through dialogs; host and account come from and go back to
// remembered (when given). Returns the status line's text.
QString RunLiveApply(const std::string& settingsPath, const std::string& worldSavePath, Dialogs& dialogs,
                     QSettings* remembered);
