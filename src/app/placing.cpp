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
    l->setProperty("fixedSize", fixed);
    if (!fixed && l->sizeHint().width() > w)
        l->resize(l->sizeHint().width(), h);
    return l;
}

QPushButton* MakeButton(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* b = new QPushButton(text, page);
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
