// The yardstick for the window's start-up: a Qt hello world of the same
// size, shown the same way, with nothing else to do.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Hello world"));
    auto* label = new QLabel(QStringLiteral("Hello, world"), &window);
    label->move(8, 8);
    window.resize(953, 645);
    window.move(189, 105);
    window.show();
    return QApplication::exec();
}
