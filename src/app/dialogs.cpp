#include "dialogs.h"

#include "live_apply_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A message box owned by the main window, so window managers show it as the
// window's dialog rather than as a task of its own, but placed in the middle
// of the screen rather than over its owner.
void CentreOnScreen(QWidget* box)
{
    const QScreen* s = box->parentWidget() ? box->parentWidget()->screen() : box->screen();
    const QRect area = s->availableGeometry();
    box->move(area.center() - QPoint(box->width() / 2, box->height() / 2));
}

class ScreenCentredBox : public QMessageBox {
public:
    ScreenCentredBox(Icon icon, const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(icon, title, text, NoButton, owner)
    {
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e); // sizes the box to its message
        CentreOnScreen(this);
    }
};

// The preview's list, placed like the message boxes.
class ScreenCentredDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent* e) override
    {
        QDialog::showEvent(e);
        CentreOnScreen(this);
    }
};

} // namespace

bool MessageBoxDialogs::confirm(const QString& text)
{
    ScreenCentredBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, owner_);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes); // Enter
    box.setEscapeButton(no);   // Esc
    box.exec();
    return box.clickedButton() == yes;
}

void MessageBoxDialogs::information(const QString& text)
{
    ScreenCentredBox box(QMessageBox::Information, QStringLiteral("Information"), text, owner_);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void MessageBoxDialogs::error(const QString& title, const QString& text)
{
    ScreenCentredBox box(QMessageBox::Critical, title, text, owner_);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void MessageBoxDialogs::list(const QString& title, const QString& heading, const QStringList& lines)
{
    ScreenCentredDialog box(owner_);
    box.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(heading, &box);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* text = new QPlainTextEdit(&box);
    text->setReadOnly(true);
    // A warning names files: it wraps, within a path if need be, rather
    // than run off to the right.
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setPlainText(lines.join(QLatin1Char('\n')));
    text->setMinimumSize(560, 320);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

bool MessageBoxDialogs::waitForLock(const QString& text, const std::function<bool()>& tryLock)
{
    ScreenCentredBox box(QMessageBox::Information, QStringLiteral("Locked"), text, owner_);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setEscapeButton(cancel);
    bool locked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        if (!tryLock())
            return;
        locked = true;
        box.done(QDialog::Accepted);
    });
    poll.start(100);
    box.exec();
    return locked;
}

QString MessageBoxDialogs::chooseFile(const QString& title, const QString& start, const QString& filter, bool save)
{
    // A name typed for a file that is not there yet is what "Set !" and
    // "Save It!" create, so saving asks no overwrite question.
    return save ? QFileDialog::getSaveFileName(owner_, title, start, filter, nullptr, QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(owner_, title, start, filter);
}

QString MessageBoxDialogs::chooseFolder(const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner_, title, start);
}

void MessageBoxDialogs::liveApply(LiveApplyRequest& request)
{
    LiveApplyDialog box(request, owner_);
    box.exec();
}
