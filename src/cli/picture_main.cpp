// nimbrel-cli-picture: nimbrel-cli with Qt's icon reader. nimbrel-cli hands
// it raster and overview when their map is an icon.
#include "cli.h"
#include "picture_qt.h"

#include <QCoreApplication>

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A 4096 × 4096 picture is some 200 MB of buffers, each touched once.
    nimbrel::UseLargePages(size_t(512) << 20);
    // Qt's image plugins need an application object, never a display.
    QCoreApplication qt(argc, argv);
    nimbrel::UseQtIcons();
    return nimbrel::RunCli(argc, argv, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1});
}
