// What a refusal says of the writers found, the same on every system.
#include "open_writers.h"

#include "path_parts.h"

#include <string>

namespace nimbrel {

std::string OpenWriterReason(const std::string& path, const WriterCheck& check)
{
    if (!check.anyWriter())
        return {};
    std::string text = BaseOf(path) + " is open for writing by ";
    if (check.writers.empty())
        return text + "another process: wait until its save ends";
    const OpenWriter& first = check.writers.front();
    text += "process " + std::to_string(first.pid);
    if (!first.name.empty())
        text += " (" + first.name + ")";
    if (check.writers.size() > 1)
        text += " and " + std::to_string(check.writers.size() - 1) + " more";
    return text + ": wait until its save ends";
}

} // namespace nimbrel
