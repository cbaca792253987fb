#pragma once
// Joining a typed file name to the program directory.
#include <string>

namespace nimbrel {

// The program directory (ending with a separator) followed by the typed text,
// unchanged. A typed absolute path is used as it is: gluing it behind the
// directory would name a file that cannot exist.
inline std::string JoinProgramDir(const std::string& programDir, const std::string& typed)
{
    if (!typed.empty() && typed.front() == '/')
        return typed;
    if (!programDir.empty() && programDir.back() != '/')
        return programDir + '/' + typed;
    return programDir + typed;
}

} // namespace nimbrel
