#pragma once
// The server folder: the one folder that relative names in every box are
// taken against, where it comes from, and the names the file buttons enter.
#include <QString>
#include <QStringList>

class QSettings;

enum class FolderOrigin { Argument, Remembered, BuildTree, CurrentDirectory };

struct FolderCandidates {
    QString argument;          // `nimbrel DIR`; relative to currentDirectory
    QString remembered;        // the folder used last; skipped once it is gone
    QString programDir;        // the program's own folder
    bool programInBuildTree = false;
    QString currentDirectory;
};

struct ServerFolder {
    QString path; // absolute, clean, without a trailing separator
    FolderOrigin origin = FolderOrigin::CurrentDirectory;
};

// The first of: the argument, the remembered folder, the program folder of a
// build-tree run, the current directory.
ServerFolder ChooseServerFolder(const FolderCandidates& c);

// What a file dialog's answer is entered as: relative to the folder when
// inside it, else absolute.
QString NameInFolder(const QString& folder, const QString& file);

// The installed data folder of a program in `programDir` (ending with '/'):
// ../share/nimbrel beside it, so an unpacked tree works from any prefix.
QString InstalledDataDir(const QString& programDir);

// What the window remembers between runs, in an INI file under
// $XDG_CONFIG_HOME/nimbrel/.
namespace remembered {
inline constexpr const char* kServerFolder = "serverFolder";
inline constexpr const char* kBoxes = "boxes/";
inline constexpr const char* kMapPicture = "maps/0/picture";
// The picture name of the server's map N, as kMapPicture is map 0's.
inline QString MapPictureKey(int map) { return QStringLiteral("maps/%1/picture").arg(map); }
inline constexpr const char* kWindowPosition = "window/position";
inline constexpr const char* kWindowSize = "window/size"; // its size when not maximised
inline constexpr const char* kWindowMaximized = "window/maximized";
inline constexpr const char* kPage = "window/page";
} // namespace remembered

// The command line of the window: `nimbrel [DIR]`, `nimbrel --forget`.
struct StartOptions {
    QString folder;        // empty: none given
    bool forget = false;
    QString error;         // not empty: wrong usage, with this message
    bool exitNow = false;  // --help or --version printed
    QString output;        // what to print for --help or --version
};
StartOptions ParseStartOptions(const QStringList& arguments);

// Clears everything remembered; returns the file it was kept in.
QString Forget(QSettings& settings);
