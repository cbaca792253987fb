#include "backup.h"


#include <ctime>
#include <sys/stat.h>

namespace nimbrel {

std::string BackupPathOf(const std::string& worldSavePath) { return worldSavePath + ".bak"; }

std::string BackupTimeText(const std::string& worldSavePath)
{
    struct stat st {};
    if (lstat(BackupPathOf(worldSavePath).c_str(), &st) != 0)
        return {};
    struct tm local {};
    char text[32];
    if (!localtime_r(&st.st_mtime, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return {};
    return text;
}

} // namespace nimbrel
