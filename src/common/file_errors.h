#pragma once
// The operator's texts for a file that cannot be opened or created, shared
// by pictures and the world save reader: the full path, then the system's
// reason without its trailing full stop (the error box adds one).
#include "user_error.h"

#include "platform.h"

#include <cctype>
#include <string>

namespace nimbrel {

// The name as the operator's messages show it: absolute, with "." and ".."
// resolved, links not followed.
inline std::string FullPath(const std::string& path) { return platform::AbsolutePath(path); }

// The system's reason without its trailing blanks and full stops.
inline std::string ReasonText(std::string text)
{
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    return text;
}

// "Cannot open file "%s". %s"
inline UserError CannotOpenFile(const std::string& path, const std::string& reason)
{
    // The file is the name the text shows: on Windows that is not the name
    // given ("/" turned to "\\"), and a shell's line would name it twice.
    const std::string full = FullPath(path);
    return UserError("Cannot open file \"" + full + "\". " + ReasonText(reason), full, reason);
}

// "Cannot create file "%s". %s"
inline UserError CannotCreateFile(const std::string& path, const std::string& reason)
{
    const std::string full = FullPath(path);
    return UserError("Cannot create file \"" + full + "\". " + ReasonText(reason), full, reason);
}

} // namespace nimbrel
