// The real message boxes, answered from the keyboard by a timer.
#include "dialogs.h"
#include "form_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `inspect` on the box once it is up, then presses `key` in it.
void AnswerNextBox(Qt::Key key, std::function<void(QMessageBox*)> inspect)
{
    QTimer::singleShot(0, [key, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspect(box);
        QTest::keyClick(box, key);
    });
}

QStringList ButtonTexts(QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* b : box->buttons())
        out << b->text();
    return out;
}

} // namespace

// Confirm is Yes on Enter and No on Escape.
TEST(MessageBoxDialogs, ConfirmKeys)
{
    MessageBoxDialogs dialogs;
    AnswerNextBox(Qt::Key_Return, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Confirm");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->text(), "Exit now?");
        EXPECT_EQ(ButtonTexts(box), (QStringList{"&Yes", "&No"}));
    });
    EXPECT_TRUE(dialogs.confirm("Exit now?"));
    AnswerNextBox(Qt::Key_Escape, [](QMessageBox*) {});
    EXPECT_FALSE(dialogs.confirm("Exit now?"));
}

// Information and error have their titles and one OK.
TEST(MessageBoxDialogs, InfoAndError)
{
    MessageBoxDialogs dialogs;
    AnswerNextBox(Qt::Key_Escape, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Information");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(ButtonTexts(box), QStringList{"OK"});
    });
    dialogs.information("Update completed !");
    AnswerNextBox(Qt::Key_Return, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "nimbrel");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), "Stream read error.");
        EXPECT_EQ(ButtonTexts(box), QStringList{"OK"});
    });
    dialogs.error("nimbrel", "Stream read error.");
}

// Owned by the main window (window managers then list no task of their own),
// yet centred on the screen, not over the owner.
TEST(MessageBoxDialogs, OwnerAndCentre)
{
    QWidget owner;
    owner.setGeometry(10, 10, 300, 200);
    owner.show();
    MessageBoxDialogs dialogs(&owner);
    const QPoint screenCentre = owner.screen()->availableGeometry().center();
    auto check = [&](QMessageBox* box) {
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_TRUE(box->isWindow());
        const QPoint off = box->geometry().center() - screenCentre;
        EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y();
        EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y();
    };
    AnswerNextBox(Qt::Key_Escape, check);
    dialogs.confirm("Exit now?");
    AnswerNextBox(Qt::Key_Escape, check);
    dialogs.information("Update completed !");
    AnswerNextBox(Qt::Key_Escape, check);
    dialogs.error("nimbrel", "Stream read error.");
    // The preview's list too, which is no message box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Preview");
        const QPoint off = box->geometry().center() - screenCentre;
        EXPECT_LE(std::abs(off.x()), 2) << off.x() << "," << off.y();
        EXPECT_LE(std::abs(off.y()), 2) << off.x() << "," << off.y();
        box->accept();
    });
    dialogs.list("Preview", "Apply would change: nothing", {"Sector 0,0: Rainchance 1 -> 2"});
}

// Real boxes belong to the window.
TEST_F(FormTest, BoxesOwnedByWindow)
{
    FormEnvironment env;
    env.programDir = dir_.path() + '/';
    env.programTitle = "Nimbrel";
    TForm1 window(env);
    window.show();
    AnswerNextBox(Qt::Key_Escape, [&](QMessageBox* box) { EXPECT_EQ(box->parentWidget(), &window); });
    window.BAbout->click();
    AnswerNextBox(Qt::Key_Escape, [&](QMessageBox* box) { EXPECT_EQ(box->parentWidget(), &window); });
    window.BExit->click();
}
