/*
 * Implements the window's Qt controls. PixelUnderPointer turns a pointer position into the pixel
 * drawn under it, and both ImageView::pictureAt and PointerTracker build on it. ImageView paints
 * its picture stretched or at its own size; layoutBars places the optional scroll bars and runs
 * from pictureChanged, resizeEvent and paintEvent. PointerTracker filters mouse events on the
 * view's native window and emits the view's pointerMoved and clicked signals only over its
 * pictureArea. The notebook, radio group, list model and wrapping label each keep their own small
 * layout or refresh rules.
 */
#include "controls.h"

#include "picture_qt.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

QPoint PixelUnderPointer(QPointF inWindow, QPoint viewOffset, qreal devicePixelRatio)
{
    // Positions come from whole device pixels divided by the ratio; the small
    // slack absorbs the rounding of that division.
    constexpr double kSlack = 1.0 / 1024;
    // Worked example at ratio 1.5, pointer at 10.0 and view corner at 3: device pixel 15, corner
    // floor(4.5 + 0.5) = 5, and (15 + 0.5 - 5) / 1.5 = 7, so pixel 7.
    auto axis = [devicePixelRatio](double p, int offset) {
        const double device = std::floor(p * devicePixelRatio + kSlack);
        // The corner is rounded to the nearest device pixel, the same place the painter puts the
        // view.
        const double corner = std::floor(offset * devicePixelRatio + 0.5 + kSlack);
        // Measuring from the device pixel's centre (+0.5), not its edge, keeps the result off the
        // neighbouring pixel.
        return static_cast<int>(std::floor((device + 0.5 - corner) / devicePixelRatio + kSlack));
    };
    return {axis(inWindow.x(), viewOffset.x()), axis(inWindow.y(), viewOffset.y())};
}

ImageView::ImageView(QWidget* parent, bool stretch) : QWidget(parent), stretch_(stretch)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageView::setScrollable(bool on)
{
    // Nothing to do when the bars already match the request; a stretched view never scrolls.
    if (on == (hbar_ != nullptr) || stretch_)
        return;
    if (on) {
        hbar_ = new QScrollBar(Qt::Horizontal, this);
        vbar_ = new QScrollBar(Qt::Vertical, this);
        for (QScrollBar* bar : {hbar_, vbar_}) {
            bar->setSingleStep(8); // a cell
            bar->hide();
            // qOverload picks the argument-less update(), so any scroll repaints the view.
            connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
        }
    } else {
        delete hbar_;
        delete vbar_;
        hbar_ = vbar_ = nullptr;
    }
    layoutBars();
    update();
}

QPoint ImageView::scrollOffset() const
{
    if (!hbar_)
        return {};
    // A hidden bar counts as 0 even if it still holds a value from an earlier layout.
    return {!hbar_->isHidden() ? hbar_->value() : 0, !vbar_->isHidden() ? vbar_->value() : 0};
}

void ImageView::scrollTo(QPoint offset)
{
    if (!hbar_)
        return;
    hbar_->setValue(offset.x());
    vbar_->setValue(offset.y());
}

QRect ImageView::viewport() const
{
    QRect area = rect();
    if (hbar_ && !hbar_->isHidden())
        area.setHeight(height() - hbar_->height());
    if (vbar_ && !vbar_->isHidden())
        area.setWidth(width() - vbar_->width());
    return area;
}

QRect ImageView::pictureArea() const
{
    const QRect area = viewport();
    // A stretched view, or one with no picture yet, treats its whole viewport as picture.
    if (stretch_ || picture_.isNone())
        return area;
    const QPoint s = scrollOffset();
    // The picture is drawn from -s, so this clips to its visible part: a 60x80 picture in a
    // 100x100 viewport gives 60x80, and pixels past its edges do not count.
    return area.intersected(QRect(-s, QSize(picture_.width(), picture_.height())));
}

QPoint ImageView::pictureAt(QPointF inWindow) const
{
    // Subtracting the scroll offset makes the result a picture pixel, not a view pixel.
    return PixelUnderPointer(inWindow, mapTo(window(), QPoint(0, 0)) - scrollOffset(), devicePixelRatioF());
}

void ImageView::pictureChanged()
{
    layoutBars();
    update();
}

void ImageView::layoutBars()
{
    if (!hbar_)
        return;
    const QSize picture = picture_.isNone() ? QSize() : QSize(picture_.width(), picture_.height());
    // Recorded raw, as paintEvent compares against the same expression, even when there is no
    // picture.
    laidOut_ = QSize(picture_.width(), picture_.height());
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A bar along one edge takes room from the other direction, which may
    // then need its bar too.
    bool horizontal = picture.width() > width();
    bool vertical = picture.height() > height();
    // Example: a 200x100 view with 16-pixel bars and a 190x150 picture needs a vertical bar, which
    // leaves 184 columns, so the horizontal bar is needed too.
    horizontal = horizontal || (vertical && picture.width() > width() - extent);
    vertical = vertical || (horizontal && picture.height() > height() - extent);
    const int shownWidth = width() - (vertical ? extent : 0);
    const int shownHeight = height() - (horizontal ? extent : 0);
    hbar_->setGeometry(0, height() - extent, shownWidth, extent);
    vbar_->setGeometry(width() - extent, 0, extent, shownHeight);
    // The maximum is how far the picture overhangs the shown area; 0 without a bar.
    hbar_->setRange(0, horizontal ? picture.width() - shownWidth : 0);
    vbar_->setRange(0, vertical ? picture.height() - shownHeight : 0);
    // A page step of one shown width scrolls by a screenful.
    hbar_->setPageStep(shownWidth);
    vbar_->setPageStep(shownHeight);
    hbar_->setVisible(horizontal);
    vbar_->setVisible(vertical);
}

void ImageView::resizeEvent(QResizeEvent*) { layoutBars(); }

void ImageView::wheelEvent(QWheelEvent* e)
{
    // A sideways wheel, or the wheel with Shift, scrolls across.
    const bool across = e->angleDelta().x() != 0 || (e->modifiers() & Qt::ShiftModifier);
    // Without scroll bars (not scrollable) bar is null and the wheel is ignored, so it goes on to
    // the parent.
    QScrollBar* bar = across ? hbar_ : vbar_;
    if (bar && !bar->isHidden())
        QCoreApplication::sendEvent(bar, e);
    else
        e->ignore();
}

void ImageView::paintEvent(QPaintEvent*)
{
    // A picture replaced just before painting (the Weather page's) gets its
    // bars here.
    if (hbar_ && laidOut_ != QSize(picture_.width(), picture_.height()))
        layoutBars();
    if (picture_.isNone())
        return;
    const QImage shown = nimbrel::QtView(picture_.displayImage()); // picture_ stays unchanged while painting
    if (shown.isNull())
        return;
    QPainter p(this);
    // Nearest-neighbour scaling keeps marks crisp when stretched.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (stretch_) {
        p.drawImage(rect(), shown);
        return;
    }
    const QRect area = viewport();
    // The corner square where both bars meet lies outside the viewport and both bars, so it is
    // filled with the window colour.
    if (hbar_ && !hbar_->isHidden() && !vbar_->isHidden())
        p.fillRect(QRect(area.right() + 1, area.bottom() + 1, vbar_->width(), hbar_->height()), palette().window());
    // The clip keeps the picture from drawing under the bars.
    p.setClipRect(area);
    p.drawImage(QRect(-scrollOffset(), shown.size()), shown);
}

PointerTracker::PointerTracker(ImageView* view) : QObject(view), view_(view) {}

void PointerTracker::attach()
{
    QWindow* w = view_->window()->windowHandle();
    // No native window yet, or it is already watched: nothing changes.
    if (!w || w == watched_)
        return;
    // The filter moves off an earlier window, for a view that now lives in another one.
    if (watched_)
        watched_->removeEventFilter(this);
    w->installEventFilter(this);
    watched_ = w;
}

bool PointerTracker::onView(QPointF inWindow) const
{
    if (!view_->isVisible())
        return false;
    const QPoint at =
        PixelUnderPointer(inWindow, view_->mapTo(view_->window(), QPoint(0, 0)), view_->devicePixelRatioF());
    // pictureArea is in view pixels, so the view's corner is used without the scroll offset.
    return view_->pictureArea().contains(at);
}

bool PointerTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return QObject::eventFilter(watched, event);
    }
    // Seen before the window hands the event on to its widgets, so handlers
    // that run from those find the pointer here already.
    const auto* e = static_cast<QMouseEvent*>(event);
    last_ = e->position();
    seen_ = true;
    // Moves off the picture area emit nothing.
    if (event->type() == QEvent::MouseMove && onView(last_))
        emit view_->pointerMoved();
    if (e->button() == Qt::LeftButton) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A click needs the press and the release both on the view; pressed_ remembers where
            // the press fell.
            pressed_ = onView(last_);
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            pressed_ = false; // follows the second press; neither is a click
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            pressed_ = false;
            if (onView(last_))
                emit view_->clicked();
        }
    }
    // The event is never consumed, so the widgets still get it.
    return false;
}

TabbedNotebook::TabbedNotebook(QWidget* parent)
    : QWidget(parent), tabs_(new QTabBar(this)), stack_(new QStackedWidget(this))
{
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->setFocusPolicy(Qt::StrongFocus);
    // Tab and page indices match because addPage appends one of each.
    connect(tabs_, &QTabBar::currentChanged, stack_, &QStackedWidget::setCurrentIndex);
}

QWidget* TabbedNotebook::addPage(const QString& caption)
{
    auto* page = new QWidget;
    stack_->addWidget(page);
    tabs_->addTab(caption);
    return page;
}

void TabbedNotebook::resizeEvent(QResizeEvent*)
{
    // The tab bar is capped at kPageTop so it sits just above the page area.
    const int tabHeight = std::min(tabs_->sizeHint().height(), kPageTop);
    tabs_->setGeometry(2, kPageTop - tabHeight, tabs_->sizeHint().width(), tabHeight);
    // The pages are inset kPageLeft on the left, right and bottom.
    stack_->setGeometry(kPageLeft, kPageTop, width() - 2 * kPageLeft, height() - kPageTop - kPageLeft);
}

void TabbedNotebook::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts 2 pixels above the page area, under the tabs' bottom edge.
    frame.rect = QRect(0, kPageTop - 2, width(), height() - kPageTop + 2);
    frame.shape = QTabBar::RoundedNorth;
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &p, this);
}

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this))
{
    for (int i = 0; i < items.size(); ++i)
        group_->addButton(new QRadioButton(items[i], this), i);
    // Tab stops at the chosen option only, however it was chosen: Qt moves
    // the stop when an option takes the focus, not when it is set.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            fixTabStop();
    });
    fixTabStop();
}

void RadioGroup::fixTabStop()
{
    // With none chosen, the first option takes the tab stop; an empty group has no button 0 and no
    // buttons to loop over.
    QAbstractButton* stop = group_->checkedButton() ? group_->checkedButton() : group_->button(0);
    for (QAbstractButton* b : group_->buttons())
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void RadioGroup::setItemIndex(int index)
{
    // An index with no button, such as -1, clears the choice instead.
    if (QAbstractButton* b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // No option chosen: an exclusive group will not uncheck its last one.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons())
        b->setChecked(false);
    group_->setExclusive(true);
    fixTabStop();
}

void RadioGroup::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    // The options share the frame's inner height evenly, as one column.
    const QList<QAbstractButton*> buttons = group_->buttons();
    if (buttons.isEmpty())
        return;
    const int top = 16;
    // Example: 100 pixels high with three options gives (100 - 16 - 4) / 3 = 26 pixels each; no
    // option is made shorter than 17.
    const int step = (height() - top - 4) / static_cast<int>(buttons.size());
    for (int i = 0; i < buttons.size(); ++i)
        group_->button(i)->setGeometry(8, top + i * step, width() - 16, std::max(step, 17));
}

SelectionListModel::SelectionListModel(const nimbrel::SelectionList& list, QObject* parent)
    : QAbstractListModel(parent), list_(&list), shownRevision_(list.revision())
{
}

void SelectionListModel::setList(const nimbrel::SelectionList& list)
{
    beginResetModel();
    list_ = &list;
    shownRevision_ = list.revision();
    endResetModel();
}

int SelectionListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : list_->count();
}

QVariant SelectionListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the count give nothing, in case the list shrank before refresh().
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= list_->count())
        return {};
    return QString::fromStdString(list_->at(index.row()));
}

void SelectionListModel::refresh()
{
    // An unchanged revision skips the reset, so the view keeps its current row and scroll
    // position.
    if (shownRevision_ == list_->revision())
        return;
    beginResetModel();
    shownRevision_ = list_->revision();
    endResetModel();
}

int WrappingLabel::layOut(int w, QPainter* painter, QStringList* lines) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal y = 0;
    // Each '\n' starts a paragraph laid out on its own, while y carries on below the previous one.
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of at least 1 still lays the text out when w is 0 or negative.
            line.setLineWidth(std::max(1, w));
            line.setPosition(QPointF(0, y));
            y += line.height();
            if (lines)
                *lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(0, 0));
    }
    // Fractional line heights are rounded up, so the last line is not cut off.
    return int(std::ceil(y));
}

QStringList WrappingLabel::wrappedLines(int w) const
{
    QStringList lines;
    layOut(w, nullptr, &lines);
    return lines;
}

int WrappingLabel::heightForWidth(int w) const { return layOut(w, nullptr, nullptr); }

// The hint keeps the current width and asks only for the height that width needs.
QSize WrappingLabel::sizeHint() const { return {width(), heightForWidth(width())}; }

// A zero minimum lets layouts shrink the label freely; the text rewraps.
QSize WrappingLabel::minimumSizeHint() const { return {0, 0}; }

void WrappingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // QTextLayout draws with the painter's pen, so it is set to the label's text colour.
    painter.setPen(palette().color(foregroundRole()));
    layOut(width(), &painter, nullptr);
}
