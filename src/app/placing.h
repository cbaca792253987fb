#pragma once
// Making the window's controls at their places.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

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
