#pragma once
// Qt stand-ins for the window's kinds of control that Qt lacks as such: the
// image control, the tabbed notebook, the radio group, and the list box's
// view of the selection list.
#include "picture.h"
#include "selection_list.h"

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QGroupBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

// Holds a picture and shows it, stretched to its own area (nearest
// neighbour, so marks stay crisp) or at its own size from the top-left.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent, bool stretch);
    nimbrel::Picture& picture() { return picture_; }
    const nimbrel::Picture& picture() const { return picture_; }
    bool stretch() const { return stretch_; }
    // Shows the picture as it is now; call after changing it.
    void pictureChanged() { update(); }

signals:
    void clicked();
    void pointerMoved();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

private:
    nimbrel::Picture picture_;
    bool stretch_;
    bool pressed_ = false;
};

// A row of tabs over a stack of pages; each page's area begins 4 pixels
// right of and 24 below the notebook's corner.
class TabbedNotebook : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageLeft = 4;
    static constexpr int kPageTop = 24;
    explicit TabbedNotebook(QWidget* parent);
    QWidget* addPage(const QString& caption);
    QTabBar* tabBar() const { return tabs_; }
    int pageIndex() const { return stack_->currentIndex(); }
    void setPageIndex(int index) { tabs_->setCurrentIndex(index); }
    QWidget* page(int index) const { return stack_->widget(index); }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QTabBar* tabs_;
    QStackedWidget* stack_;
};

// A captioned frame of mutually exclusive options in one column. The chosen
// option's index is -1 when none is chosen.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
    int itemIndex() const { return group_->checkedId(); }
    void setItemIndex(int index);
    QAbstractButton* item(int index) const { return group_->button(index); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QButtonGroup* group_;
};

// The list box's rows, read straight from the selection list; refresh()
// after a change costs nothing per entry.
class SelectionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    SelectionListModel(const nimbrel::SelectionList& list, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Shows the list anew when it changed since the last call.
    void refresh();

private:
    const nimbrel::SelectionList& list_;
    uint64_t shownRevision_;
};
