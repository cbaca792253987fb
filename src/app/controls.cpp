#include "controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionTabWidgetFrame>
#include <QWindow>

#include <cmath>

QPoint PixelUnderPointer(QPointF inWindow, QPoint viewOffset, qreal devicePixelRatio)
{
    // Positions come from whole device pixels divided by the ratio; the small
    // slack absorbs the rounding of that division.
    constexpr double kSlack = 1.0 / 1024;
    auto axis = [devicePixelRatio](double p, int offset) {
        const double device = std::floor(p * devicePixelRatio + kSlack);
        const double corner = std::floor(offset * devicePixelRatio + 0.5 + kSlack);
        return static_cast<int>(std::floor((device + 0.5 - corner) / devicePixelRatio + kSlack));
    };
    return {axis(inWindow.x(), viewOffset.x()), axis(inWindow.y(), viewOffset.y())};
}

ImageView::ImageView(QWidget* parent, bool stretch) : QWidget(parent), stretch_(stretch)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (picture_.isNone())
        return;
    const QImage shown = picture_.displayImage();
    if (shown.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (stretch_)
        p.drawImage(rect(), shown);
    else
        p.drawImage(QPoint(0, 0), shown);
}

PointerTracker::PointerTracker(ImageView* view) : QObject(view), view_(view) {}

void PointerTracker::attach()
{
    QWindow* w = view_->window()->windowHandle();
    if (!w || w == watched_)
        return;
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
    return view_->rect().contains(at);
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
    if (event->type() == QEvent::MouseMove && onView(last_))
        emit view_->pointerMoved();
    if (e->button() == Qt::LeftButton) {
        if (event->type() == QEvent::MouseButtonPress) {
            pressed_ = onView(last_);
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            pressed_ = false; // follows the second press; neither is a click
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            pressed_ = false;
            if (onView(last_))
                emit view_->clicked();
        }
    }
    return false;
}

TabbedNotebook::TabbedNotebook(QWidget* parent)
    : QWidget(parent), tabs_(new QTabBar(this)), stack_(new QStackedWidget(this))
{
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->setFocusPolicy(Qt::StrongFocus);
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
    const int tabHeight = std::min(tabs_->sizeHint().height(), kPageTop);
    tabs_->setGeometry(2, kPageTop - tabHeight, tabs_->sizeHint().width(), tabHeight);
    stack_->setGeometry(kPageLeft, kPageTop, width() - 2 * kPageLeft, height() - kPageTop - kPageLeft);
}

void TabbedNotebook::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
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
    QAbstractButton* stop = group_->checkedButton() ? group_->checkedButton() : group_->button(0);
    for (QAbstractButton* b : group_->buttons())
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void RadioGroup::setItemIndex(int index)
{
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
    const int step = (height() - top - 4) / static_cast<int>(buttons.size());
    for (int i = 0; i < buttons.size(); ++i)
        group_->button(i)->setGeometry(8, top + i * step, width() - 16, std::max(step, 17));
}

SelectionListModel::SelectionListModel(const nimbrel::SelectionList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), shownRevision_(list.revision())
{
}

int SelectionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : list_.count();
}

QVariant SelectionListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= list_.count())
        return {};
    return QString::fromStdString(list_.at(index.row()));
}

void SelectionListModel::refresh()
{
    if (shownRevision_ == list_.revision())
        return;
    beginResetModel();
    shownRevision_ = list_.revision();
    endResetModel();
}
