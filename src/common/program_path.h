#pragma once
// Joining a typed file name to the program directory.
#include "path_parts.h"

#include <string>

namespace nimbrel {

// The program directory (ending with a separator) followed by the typed text,
// unchanged. A typed absolute path (on Windows also one with a drive, as in
// "C:\sphere" or "C:sphere") is used as it is: gluing it behind the
// directory would name a file that cannot exist.
inline std::string JoinProgramDir(const std::string& programDir, const std::string& typed, bool windows)
{
    if (paths::IsAbsolute(typed, windows))
        return typed;
    if (!programDir.empty() && !paths::IsSeparator(programDir.back(), windows))
        return programDir + '/' + typed;
    return programDir + typed;
}

inline std::string JoinProgramDir(const std::string& programDir, const std::string& typed)
{
    return JoinProgramDir(programDir, typed, platform::kWindowsPaths);
}

} // namespace nimbrel
