#pragma once
// The folder and the last name of a path, as the system splits it.
#include <string>

namespace nimbrel {

// "." for a bare name, "/" for a name in the root.
inline std::string DirOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string BaseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace nimbrel
