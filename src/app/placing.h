#pragma once
// Making the window's controls at their places, and moving them as the
// window grows beyond the size its pages were laid out for.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QToolButton>

#include <initializer_list>
#include <vector>

// Names a control and puts it at x, y with its size, on its page.
void Place(QWidget* w, const char* name, int x, int y, int width, int height);

// A label sizes itself to its text unless it is fixed; it never shrinks
// below its place, and grows rather than cut its text when the font is
// wider than the classic one.
QLabel* MakeLabel(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h, bool fixed);
QPushButton* MakeButton(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h);
QLineEdit* MakeEdit(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h);
QCheckBox* MakeCheck(QWidget* page, const char* name, const QString& text, int x, int y, int w, int h, bool ticked);
// 0 to 100, a tick every 5, at 50.
QSlider* MakeSlider(QWidget* page, const char* name, int x, int y, int w, int h);
// The small "…" button beside a file box.
QToolButton* MakeChooser(QWidget* page, const char* name, int x, int y);

// The edges of its page a control keeps its distance to, as the anchors of
// the classic toolkit: left and top keep its place, right or bottom alone
// move it with the page's growth, both edges of a direction stretch it.
enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };
inline constexpr int kAnchorAll = AnchorLeft | AnchorTop | AnchorRight | AnchorBottom;

// A page's controls with their anchors. Each is moved by the change of
// growth since the last call, not set anew, so what a control did with its
// own size meanwhile (a label that fits its text, a box that wraps) stays.
// At no growth every control is where it was placed.
class Anchors {
public:
    void add(std::initializer_list<QWidget*> widgets, int anchors);
    void grow(QSize growth);

private:
    struct Entry {
        QWidget* widget;
        int anchors;
    };
    std::vector<Entry> entries_;
    QSize grown_{0, 0};
};
