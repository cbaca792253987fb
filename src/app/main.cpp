#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Nimbrel v1.1"));
    window.setGeometry(189, 105, 953, 593);
    window.show();
    return app.exec();
}
