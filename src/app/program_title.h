#pragma once
#include <QString>

// The application's title from its program file's path: the name after the
// last separator, cut at its first ".", every letter after the first in
// lower case ("NIMBREL.EXE" gives "Nimbrel", "nimbrel" stays "nimbrel").
inline QString ProgramTitle(const QString& programPath)
{
    QString name = programPath.mid(programPath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}
