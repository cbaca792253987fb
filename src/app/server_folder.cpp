/*
 * Picks the server folder from ranked candidates and turns a file chosen in a dialog into a name
 * relative to that folder where it can. It also derives the installed data folder, parses the
 * command line into StartOptions, and wipes the remembered settings. The functions share no state,
 * and each gets what it needs from its caller.
 */
#include "server_folder.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

ServerFolder ChooseServerFolder(const FolderCandidates& c)
{
    const QDir current(c.currentDirectory);
    // Candidates are resolved against currentDirectory and cleaned. For example, with /home/a as
    // currentDirectory, "srv/../w" gives /home/a/w.
    auto absolute = [&](const QString& p) { return QDir::cleanPath(current.absoluteFilePath(p)); };
    if (!c.argument.isEmpty())
        return {absolute(c.argument), FolderOrigin::Argument};
    // A remembered folder is used only while it still is a folder; the argument is taken here
    // without that check.
    if (!c.remembered.isEmpty() && QFileInfo(c.remembered).isDir())
        return {absolute(c.remembered), FolderOrigin::Remembered};
    // The program's own folder beats the current directory only for a build-tree run.
    if (c.programInBuildTree && !c.programDir.isEmpty())
        return {absolute(c.programDir), FolderOrigin::BuildTree};
    return {absolute(c.currentDirectory), FolderOrigin::CurrentDirectory};
}

QString NameInFolder(const QString& folder, const QString& file)
{
    const QString clean = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    // A file outside the folder gives an answer led by ".." or an absolute one. For example,
    // folder /srv and file /data/map.bmp give ../data/map.bmp, so the absolute path is returned.
    // An empty answer, meaning the folder itself, returns the absolute path as well.
    const QString relative = QDir(folder).relativeFilePath(clean);
    if (relative.isEmpty() || relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        return clean;
    return relative;
}

QString InstalledDataDir(const QString& programDir)
{
    // For example, programDir /opt/n/bin/ gives /opt/n/share/nimbrel.
    return QDir::cleanPath(programDir + QStringLiteral("/../share/nimbrel"));
}

StartOptions ParseStartOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets the weather of a game world sector by sector. Relative names in the window's boxes "
                       "are taken in the server folder: DIR, else the folder used last, else the current "
                       "directory."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The server folder."), QStringLiteral("[DIR]"));
    const QCommandLineOption forget(QStringLiteral("forget"),
                                    QStringLiteral("Clear what the window remembers (server folder, boxes, window "
                                                   "place) and exit."));
    parser.addOption(forget);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    StartOptions out;
    // On a parse failure, such as an unknown option, only error is set in the result.
    if (!parser.parse(arguments)) {
        out.error = parser.errorText();
        return out;
    }
    // Help and version stop here with their text for the caller to print. The folder and --forget
    // are not looked at.
    if (parser.isSet(help) || parser.isSet(version)) {
        out.exitNow = true;
        out.output = parser.isSet(help) ? parser.helpText()
                                        : QStringLiteral("nimbrel %1\n").arg(QCoreApplication::applicationVersion());
        return out;
    }
    const QStringList rest = parser.positionalArguments();
    // Two or more positional arguments are refused, and the message gives their count.
    if (rest.size() > 1) {
        out.error = QStringLiteral("one server folder at most, not %1").arg(rest.size());
        return out;
    }
    out.forget = parser.isSet(forget);
    // A folder given beside --forget is an error.
    if (out.forget && !rest.isEmpty()) {
        out.error = QStringLiteral("--forget takes no folder");
        return out;
    }
    if (!rest.isEmpty()) {
        out.folder = rest.front();
        // A missing folder is still returned in folder, with error set as well.
        if (!QFileInfo(out.folder).isDir())
            out.error = QStringLiteral("%1: no such folder").arg(out.folder);
    }
    return out;
}

QString Forget(QSettings& settings)
{
    settings.clear();
    // The cleared state is written out before the file's size is read.
    settings.sync();
    // Nothing remembered is no file at all, not an empty one.
    const QString file = settings.fileName();
    // The file is removed when its size is 0. A missing file also reads as size 0, and removing it
    // then just returns false.
    if (QFileInfo(file).size() == 0)
        QFile::remove(file);
    return file;
}
