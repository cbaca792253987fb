/*
 * Names the backup kept beside a world save and gives its modification time as local time text.
 */
#include "backup.h"


#include "platform.h"

#include <ctime>
#include <sys/stat.h>

namespace nimbrel {

std::string BackupPathOf(const std::string& worldSavePath) { return worldSavePath + ".bak"; }

std::string BackupTimeText(const std::string& worldSavePath)
{
    FileStat st {};
    // Empty text comes back when the backup cannot be stat'ed or its time cannot be converted or
    // formatted; nanoseconds are cut to whole seconds.
    if (!platform::StatLink(BackupPathOf(worldSavePath), st))
        return {};
    struct tm local {};
    char text[32];
    if (!platform::LocalTime(platform::ModifiedNs(st) / 1'000'000'000, local) ||
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace nimbrel
