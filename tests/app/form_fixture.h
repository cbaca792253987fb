#pragma once
#include "live_apply_dialog.h"
#include "tform1.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Answers dialogs from a script and records every box shown.
struct FakeDialogs : Dialogs {
    struct Shown {
        QString kind; // "confirm", "information", "error" or "list"
        QString title;
        QString text;
    };
    std::deque<bool> answers; // confirm answers; none left means No
    std::deque<QString> files; // file and folder dialog answers; none left means Cancel
    std::vector<Shown> shown;

    bool confirm(const QString& text) override
    {
        shown.push_back({"confirm", "Confirm", text});
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void information(const QString& text) override { shown.push_back({"information", "Information", text}); }
    void error(const QString& title, const QString& text) override { shown.push_back({"error", title, text}); }
    void list(const QString& title, const QString& heading, const QStringList& lines) override
    {
        shown.push_back({"list", title, heading + '\n' + lines.join('\n')});
    }
    // How a held lock is met: by waiting (tryLock polled until it succeeds)
    // or, the default, by cancelling at once.
    bool waitForLocks = false;
    bool waitForLock(const QString& text, const std::function<bool()>& tryLock) override
    {
        shown.push_back({"wait", "Locked", text});
        for (int i = 0; waitForLocks && i < 500; ++i) {
            if (tryLock())
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    // Recorded as kind "file" (title, then start, filter and save in text)
    // or "folder" (title, then start).
    QString chooseFile(const QString& title, const QString& start, const QString& filter, bool save) override
    {
        shown.push_back({"file", title, start + '|' + filter + '|' + (save ? "save" : "open")});
        return nextFile();
    }
    QString chooseFolder(const QString& title, const QString& start) override
    {
        shown.push_back({"folder", title, start});
        return nextFile();
    }
    // "live" (the LOAD lines, then the summary); onLive, when set, acts
    // in the dialog's place.
    std::function<void(LiveApplyRequest&)> onLive;
    void liveApply(LiveApplyRequest& request) override
    {
        shown.push_back({"live", "Apply to running server", request.loadLines.join('\n') + '\n' + request.summary});
        if (onLive)
            onLive(request);
    }
    QString nextFile()
    {
        if (files.empty())
            return {};
        const QString f = files.front();
        files.pop_front();
        return f;
    }
    QStringList errors() const
    {
        QStringList out;
        for (const Shown& s : shown)
            if (s.kind == "error")
                out << s.text;
        return out;
    }
};

// A window in a temporary folder that is both its program directory and the
// current directory, with a plain 768 x 512 map as default.bmp.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        WriteMap(path("default.bmp"), QColor(0, 128, 0));
    }
    void TearDown() override
    {
        form_.reset();
        QDir::setCurrent(oldCwd_);
    }

    QString path(const QString& name) const { return dir_.path() + '/' + name; }

    static void WriteMap(const QString& file, QColor colour, QSize size = {768, 512})
    {
        QImage img(size, QImage::Format_RGB888);
        img.fill(colour);
        ASSERT_TRUE(img.save(file, "BMP"));
    }

    TForm1& form()
    {
        if (!form_) {
            FormEnvironment env;
            env.dialogs = &dialogs_;
            env.pointerPos = [this] { return pointer_; };
            env.requestEnd = [this] { ++endRequests_; };
            env.programDir = dir_.path() + '/';
            env.programTitle = "Nimbrel";
            env.sampleDir = path("no-samples"); // a test that wants them says so
            if (configure_)
                configure_(env);
            form_ = std::make_unique<TForm1>(env);
            form_->show();
        }
        return *form_;
    }

    // Puts the pointer over a cell of the map, as the screen sees it.
    void pointAt(int c, int r)
    {
        TForm1& f = form();
        pointer_ = f.Img_view->mapToGlobal(QPoint(8 * c + 4, 8 * r + 4));
    }
    // Clicks through the window, where the window system delivers clicks.
    void clickCell(int c, int r)
    {
        pointAt(c, r);
        TForm1& f = form();
        QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.Img_view->mapTo(&f, QPoint(8 * c + 4, 8 * r + 4)));
    }
    void hoverCell(int c, int r)
    {
        pointAt(c, r);
        // Qt drops a move to where the pointer already is, so alternate, and
        // keep off the cell's middle, where clicks leave the pointer.
        hoverNudge_ = !hoverNudge_;
        QTest::mouseMove(form().Img_view, QPoint(8 * c + 5 + hoverNudge_, 8 * r + 4));
    }
    QRgb mapPixel(int x, int y) { return form().Img_view->picture().image().pixel(x, y) & 0xffffff; }
    QStringList listed()
    {
        QStringList out;
        QAbstractItemModel* m = form().LBSelSects->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out << m->index(i, 0).data().toString();
        return out;
    }
    static void WriteText(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QString ReadFile(const QString& file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(f.readAll());
    }

    QTemporaryDir dir_;
    QString oldCwd_;
    FakeDialogs dialogs_;
    QPointF pointer_; // global, logical; device precision where the test needs it
    int endRequests_ = 0;
    bool hoverNudge_ = false;
    std::function<void(FormEnvironment&)> configure_; // changes the window's surroundings before it opens
    std::unique_ptr<TForm1> form_;
};
