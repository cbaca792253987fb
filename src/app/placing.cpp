/*
 * Creates controls at fixed classic coordinates, each named through Place so it can be found by
 * object name. It also moves registered controls as the window grows. Anchors records controls
 * once through add. Each later grow call then shifts or stretches them by the difference from the
 * previous growth.
 */
#include "placing.h"

void Place(QWidget* w, const char* name, int x, int y, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
}

QLabel* MakeLabel(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h, bool fixed)
{
    auto* l = new QLabel(text, page);
    Place(l, name, x, y, w, h);
    // The flag is kept as a property for other code. Here only unfixed labels change, and only to
    // widen to their text, never to shrink below their place.
    l->setProperty("fixedSize", fixed);
    if (!fixed && l->sizeHint().width() > w)
        l->resize(l->sizeHint().width(), h);
    return l;
}

QPushButton* MakeButton(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* b = new QPushButton(text, page);
    // The button is kept out of the default-button role.
    b->setAutoDefault(false);
    Place(b, name, x, y, w, h);
    return b;
}

QLineEdit* MakeEdit(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* e = new QLineEdit(text, page);
    Place(e, name, x, y, w, h);
    return e;
}

QCheckBox* MakeCheck(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h, bool ticked)
{
    auto* c = new QCheckBox(text, page);
    c->setChecked(ticked);
    Place(c, name, x, y, w, h);
    return c;
}

QSlider* MakeSlider(QWidget* page, const char* name, int x, int y, int w, int h)
{
    auto* s = new QSlider(Qt::Horizontal, page);
    s->setRange(0, 100);
    s->setTickInterval(5);
    s->setTickPosition(QSlider::TicksBelow);
    s->setPageStep(20);
    s->setValue(50);
    Place(s, name, x, y, w, h);
    return s;
}

QToolButton* MakeChooser(QWidget* page, const char* name, int x, int y)
{
    auto* b = new QToolButton(page);
    b->setText(QStringLiteral("…"));
    Place(b, name, x, y, 16, 21);
    return b;
}

void Anchors::add(std::initializer_list<QWidget*> widgets, int anchors)
{
    for (QWidget* w : widgets)
        entries_.push_back({w, anchors});
}

void Anchors::grow(QSize growth)
{
    // Only the change since the last call is applied. For example, growing to (100, 50) after (40,
    // 50) gives dx 60 and dy 0. A repeat of the same growth returns at once.
    const int dx = growth.width() - grown_.width();
    const int dy = growth.height() - grown_.height();
    if (dx == 0 && dy == 0)
        return;
    // The new growth is stored before the moves, so the next call measures from it.
    grown_ = growth;
    // Along one direction: kept by the near edge only, the control stays;
    // by the far edge only, it moves; by both, it stretches.
    auto along = [](int anchors, int nearEdge, int farEdge, int d, int& pos, int& extent) {
        // For example, AnchorLeft | AnchorBottom with dy 30 is far-only vertically, so y rises by
        // 30 and the height stays. Horizontally it is near-only, so x and width stay.
        const bool keepsNear = anchors & nearEdge, keepsFar = anchors & farEdge;
        if (keepsFar && keepsNear)
            extent += d;
        else if (keepsFar)
            pos += d;
    };
    for (const Entry& e : entries_) {
        // Geometry is read fresh from the widget, so a size the control took for itself since the
        // last call is kept.
        const QRect r = e.widget->geometry();
        int x = r.x(), y = r.y(), w = r.width(), h = r.height();
        along(e.anchors, AnchorLeft, AnchorRight, dx, x, w);
        along(e.anchors, AnchorTop, AnchorBottom, dy, y, h);
        e.widget->setGeometry(x, y, w, h);
    }
}
