#pragma once
// Qt stand-ins for the window's kinds of control that Qt lacks as such: the
// image control, the tabbed notebook, the radio group, the list box's view
// of the selection list, and a label that wraps a path.
#include "picture.h"
#include "selection_list.h"

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QWidget>

// The pixel of a view under the pointer, for a pointer at `inWindow` (logical
// pixels from the window's corner, at device precision) and a view whose
// corner lies at `viewOffset` in the window. It is the picture pixel drawn at
// the centre of the screen pixel under the pointer: the painter puts the view
// on the nearest whole device pixel. At a display scale other than 1, working
// in whole logical pixels instead picks the neighbouring pixel at edges.
QPoint PixelUnderPointer(QPointF inWindow, QPoint viewOffset, qreal devicePixelRatio);

// Holds a picture and shows it, stretched to its own area (nearest
// neighbour, so marks stay crisp) or at its own size from the top-left. A
// scrollable view shows a picture larger than its area with a scroll bar
// inside the area, along the bottom or the right, only where needed.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent, bool stretch);
    nimbrel::Picture& picture() { return picture_; }
    const nimbrel::Picture& picture() const { return picture_; }
    bool stretch() const { return stretch_; }
    // Shows the picture as it is now; call after changing it.
    void pictureChanged();

    void setScrollable(bool on);
    // The picture pixel shown at the view's top-left corner.
    QPoint scrollOffset() const;
    void scrollTo(QPoint offset); // kept within the picture
    QScrollBar* horizontalBar() const { return hbar_; }
    QScrollBar* verticalBar() const { return vbar_; }
    // The part of the view that shows picture pixels, in the view's pixels:
    // clicks and moves count only there. All of the area while there is no
    // picture yet (painting makes one).
    QRect pictureArea() const;
    // The picture pixel under a pointer at `inWindow` (logical pixels from
    // the window's corner, at device precision): the view's corner less the
    // scroll offset is where the picture's top-left pixel is drawn.
    QPoint pictureAt(QPointF inWindow) const;

signals:
    void clicked();
    void pointerMoved();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void layoutBars();
    QRect viewport() const; // the area less the scroll bars shown

    nimbrel::Picture picture_;
    bool stretch_;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    QSize laidOut_; // the picture size the bars were laid out for
};

// Shows a view's picture as a handler left it, whether it ended or failed.
class RepaintOnExit {
public:
    explicit RepaintOnExit(ImageView* view) : view_(view) {}
    ~RepaintOnExit() { view_->pictureChanged(); }
    RepaintOnExit(const RepaintOnExit&) = delete;
    RepaintOnExit& operator=(const RepaintOnExit&) = delete;

private:
    ImageView* view_;
};

// Follows the pointer over a window in device pixels: a move over a view is
// the view's pointerMoved(), a left press and release over it the view's
// clicked(). Widgets get pointer positions rounded to whole logical pixels,
// which at a display scale other than 1 misplaces the pixels at cell edges;
// the window itself gets them exact. The second press of a double click is
// no click.
class PointerTracker : public QObject {
    Q_OBJECT
public:
    explicit PointerTracker(ImageView* view);
    // Watches the view's window; call once it has one (after show()).
    void attach();
    // Where the last pointer event over the window was, in logical pixels
    // from its corner, and whether there was one.
    QPointF lastInWindow() const { return last_; }
    bool seen() const { return seen_; }
    // Whether a position in the window lies on the view as drawn.
    bool onView(QPointF inWindow) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImageView* view_;
    QObject* watched_ = nullptr;
    QPointF last_;
    bool seen_ = false;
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
    void fixTabStop();
    QButtonGroup* group_;
};

// The list box's rows, read straight from the selection list; refresh()
// after a change costs nothing per entry.
class SelectionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    SelectionListModel(const nimbrel::SelectionList& list, QObject* parent);
    // Shows another list (another map's).
    void setList(const nimbrel::SelectionList& list);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Shows the list anew when it changed since the last call.
    void refresh();

private:
    const nimbrel::SelectionList* list_;
    uint64_t shownRevision_;
};

// A label of plain text whose lines break at blanks where they can, and
// within a word where one is wider than the label: a long path wraps
// instead of running out of sight at the right edge, as QLabel's own word
// wrap lets it. Lines start at the top left.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The lines the text takes at width w, each without its line break.
    QStringList wrappedLines(int w) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Lays the text out at width w; with a painter, draws it too. Returns
    // the height taken.
    int layOut(int w, QPainter* painter, QStringList* lines) const;
};
