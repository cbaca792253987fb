#pragma once
// The folder and the last name of a path, as the system splits it: at '/',
// and on Windows at '\\' too, below a root that may be a drive ("C:\",
// "C:"), a share (\\server\share\) or either in the \\?\ form.
#include "platform.h"

#include <cctype>
#include <string>

namespace nimbrel {

namespace paths {

inline bool IsSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// How many leading characters are the root that no split may cut: 1 for a
// leading separator; on Windows a drive with or without its separator, or a
// share with the separator after it (the whole name when it ends there).
inline size_t RootLength(const std::string& path, bool windows)
{
    if (!windows)
        return !path.empty() && path[0] == '/' ? 1 : 0;
    size_t at = 0;
    bool share = false;
    if (path.size() >= 4 && IsSeparator(path[0], true) && IsSeparator(path[1], true) && (path[2] == '?' || path[2] == '.') &&
        IsSeparator(path[3], true)) {
        at = 4;
        if (path.compare(4, 4, "UNC\\") == 0 || path.compare(4, 4, "UNC/") == 0) {
            at = 8;
            share = true;
        }
    } else if (path.size() >= 2 && IsSeparator(path[0], true) && IsSeparator(path[1], true)) {
        at = 2;
        share = true;
    }
    if (share) {
        // server, then share, each up to its separator
        for (int part = 0; part < 2; ++part) {
            while (at < path.size() && !IsSeparator(path[at], true))
                ++at;
            if (at < path.size())
                ++at;
        }
        return at;
    }
    if (path.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(path[at])) && path[at + 1] == ':')
        return path.size() > at + 2 && IsSeparator(path[at + 2], true) ? at + 3 : at + 2;
    return at == 0 && !path.empty() && IsSeparator(path[0], true) ? 1 : at;
}

inline std::string DirOf(const std::string& path, bool windows)
{
    if (!windows) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }
    const size_t root = RootLength(path, true);
    size_t end = path.size();
    while (end > root && !IsSeparator(path[end - 1], true))
        --end;
    if (end == root)
        return root == 0 ? "." : path.substr(0, root);
    // Separators doubled before the name belong to neither part.
    while (end > root && IsSeparator(path[end - 1], true))
        --end;
    return end == root ? path.substr(0, root) : path.substr(0, end);
}

inline std::string BaseOf(const std::string& path, bool windows)
{
    size_t from = path.size();
    const size_t root = RootLength(path, windows);
    while (from > root && !IsSeparator(path[from - 1], windows))
        --from;
    return path.substr(from);
}

inline bool IsAbsolute(const std::string& path, bool windows)
{
    return RootLength(path, windows) > 0;
}

// name in folder, with the system's separator ("\\" on Windows) unless the
// folder ends in one or is a root that takes none ("C:"); "." adds nothing.
inline std::string Joined(const std::string& folder, const std::string& name, bool windows)
{
    if (folder == "." || folder.empty())
        return name;
    if (IsSeparator(folder.back(), windows) || RootLength(folder, windows) == folder.size())
        return folder + name;
    return folder + (windows ? '\\' : '/') + name;
}

} // namespace paths

// "." for a bare name, "/" for a name in the root (on Windows the root as
// written: "C:\", "\\server\share\").
inline std::string DirOf(const std::string& path) { return paths::DirOf(path, platform::kWindowsPaths); }

inline std::string BaseOf(const std::string& path) { return paths::BaseOf(path, platform::kWindowsPaths); }

inline std::string JoinedPath(const std::string& folder, const std::string& name)
{
    return paths::Joined(folder, name, platform::kWindowsPaths);
}

} // namespace nimbrel
