#include "server_folder.h"
#include "tform1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool InBuildTree()
{
    const QString built = QFileInfo(QStringLiteral(NIMBREL_BUILD_WORKDIR)).canonicalFilePath();
    return !built.isEmpty() && QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() == built;
}

// --help, --version and --forget print and end: they must work over ssh or
// in a script, where no display may be open.
bool WantsNoWindow(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--help", "-h", "-?", "--help-all", "--version", "-v", "--forget"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<QCoreApplication> core =
        WantsNoWindow(argc, argv) ? std::make_unique<QCoreApplication>(argc, argv) : nullptr;
    const std::unique_ptr<QApplication> gui = core ? nullptr : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nimbrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("nimbrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NIMBREL_VERSION));
    const StartOptions options = ParseStartOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "nimbrel: %s\nUsage: nimbrel [DIR] | nimbrel --forget\n", qPrintable(options.error));
        return 2;
    }
    if (options.exitNow) {
        std::fputs(qPrintable(options.output), stdout);
        return 0;
    }
    // $XDG_CONFIG_HOME/nimbrel/nimbrel.ini
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("nimbrel"), QStringLiteral("nimbrel"));
    if (options.forget) {
        std::printf("nimbrel: forgot the server folder, the boxes and the window's place and size (%s)\n",
                    qPrintable(Forget(settings)));
        return 0;
    }
    if (!gui) { // an option the window's toolkit takes beside ours
        std::fprintf(stderr, "nimbrel: nothing to do without a window\n");
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.nimbrel"));
    FolderCandidates candidates;
    candidates.argument = options.folder;
    candidates.remembered = settings.value(remembered::kServerFolder).toString();
    candidates.programDir = QCoreApplication::applicationDirPath();
    candidates.programInBuildTree = InBuildTree();
    candidates.currentDirectory = QDir::currentPath();
    const ServerFolder folder = ChooseServerFolder(candidates);

    FormEnvironment env;
    env.serverFolder = folder.path;
    env.settings = &settings;
    env.rememberFolder = folder.origin == FolderOrigin::Argument || folder.origin == FolderOrigin::Remembered;
    TForm1 Form1(env); // a map that fails to load is reported before the window shows
    // The installed icon, from the theme or beside the program's data. The
    // theme's lookup walks its folders: it waits until the window is on the
    // screen, where the icon follows within a moment.
    Form1.afterFirstPaint([] {
        QIcon icon = QIcon::fromTheme(QStringLiteral("org.example.nimbrel"));
        if (icon.isNull())
            icon = QIcon(InstalledDataDir(QCoreApplication::applicationDirPath()) +
                         QStringLiteral("/../icons/hicolor/256x256/apps/org.example.nimbrel.png"));
        QApplication::setWindowIcon(icon);
    });
    Form1.show();
    return QApplication::exec();
}
