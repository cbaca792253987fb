#pragma once
// The three kinds of modal box, behind one small interface so tests can
// answer them without a blocking dialog.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
struct LiveApplyRequest;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // "Confirm", question mark, "&Yes"/"&No"; true on Yes only.
    virtual bool confirm(const QString& text) = 0;
    // "Information", information sign, "OK".
    virtual void information(const QString& text) = 0;
    // Titled with the program's title, stop sign, "OK".
    virtual void error(const QString& title, const QString& text) = 0;
    // A heading over a list that may be long: scrolls, "OK".
    virtual void list(const QString& title, const QString& heading, const QStringList& lines) = 0;
    // "Locked", the text, "Cancel": shown while tryLock() is called every
    // tenth of a second; true once it succeeded, false when cancelled.
    virtual bool waitForLock(const QString& text, const std::function<bool()>& tryLock) = 0;
    // A file to read (or, with save, to write) from `start` (a folder or a
    // file), shown through `filter` ("Settings (*.scp)"); empty when cancelled.
    virtual QString chooseFile(const QString& title, const QString& start, const QString& filter, bool save) = 0;
    // A folder; empty when cancelled.
    virtual QString chooseFolder(const QString& title, const QString& start) = 0;
    // "Apply to running server": the LOAD lines and the admin console's
    // fields (LiveApplyDialog); returns when it is closed.
    virtual void liveApply(LiveApplyRequest& request) = 0;
};

// The real boxes, owned by `owner` (the main window) and centred on the
// screen.
class MessageBoxDialogs : public Dialogs {
public:
    explicit MessageBoxDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    bool confirm(const QString& text) override;
    void information(const QString& text) override;
    void error(const QString& title, const QString& text) override;
    void list(const QString& title, const QString& heading, const QStringList& lines) override;
    bool waitForLock(const QString& text, const std::function<bool()>& tryLock) override;
    QString chooseFile(const QString& title, const QString& start, const QString& filter, bool save) override;
    QString chooseFolder(const QString& title, const QString& start) override;
    void liveApply(LiveApplyRequest& request) override;

private:
    QWidget* owner_;
};
