#include "dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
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
        const QScreen* s = parentWidget() ? parentWidget()->screen() : screen();
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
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
    QDialog box(owner_);
    box.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(heading, &box);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* text = new QPlainTextEdit(&box);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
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
