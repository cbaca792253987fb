#include "replace_internal.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <vector>
#include <sys/file.h>

namespace nimbrel {

using namespace detail;

namespace {

// An interrupted restore's kept file takes the name it waits for, where
// that name is free: linked there (a link never replaces a file), then its
// hidden name goes. Only a file of the save's owner or of the caller, as
// restore itself would take it. True when it was named.
bool NameKeptFile(int dirFd, const std::string& kept, const std::string& name, const struct stat& st,
                  const struct stat* file)
{
    if (NIMBREL_PLANT_FAULT == 8)
        return false;
    if (st.st_uid != geteuid() && (!file || st.st_uid != file->st_uid))
        return false;
    if (linkat(dirFd, kept.c_str(), dirFd, name.c_str(), 0) != 0)
        return false; // the name holds a file: this one stays where it is
    unlinkat(dirFd, kept.c_str(), 0);
    return true;
}

} // namespace

namespace detail {

void RemoveLeftovers(const WritePlace& place)
{
    const int dirFd = place.openFolder();
    if (dirFd < 0)
        return;
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return;
    }
    const std::string base = place.name(), backupBase = base + ".bak";
    // A leftover that is a second name of the file or its backup (a backup
    // link whose rename never came) carries the lock the caller itself holds
    // on that file: it is known to be no other run's.
    struct stat file {}, backup {};
    const bool haveFile = fstatat(dirFd, base.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    const bool haveBackup = fstatat(dirFd, backupBase.c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0;
    struct Leftover {
        std::string name;
        const std::string* base; // the name it is hidden beside
        Hidden kind;
        int fd;
        struct stat st;
    };
    std::vector<Leftover> found;
    while (const dirent* e = readdir(d)) {
        Leftover l{e->d_name, &base, Hidden::Temp, -1, {}};
        if (!IsOurTempName(l.name, base, l.kind)) {
            if (!IsOurTempName(l.name, backupBase, l.kind))
                continue;
            l.base = &backupBase;
        }
        l.fd = openat(dirFd, l.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (l.fd < 0)
            continue;
        if (fstat(l.fd, &l.st) != 0 || !S_ISREG(l.st.st_mode)) {
            close(l.fd);
            continue;
        }
        found.push_back(std::move(l));
    }
    std::vector<std::pair<const Leftover*, bool>> lockedBy; // one lock per file: two would refuse each other
    bool named = false;
    for (const Leftover& l : found) {
        const bool secondName = (haveFile && SameInode(l.st, file)) || (haveBackup && SameInode(l.st, backup));
        bool sibling = false;
        for (const Leftover& other : found)
            sibling = sibling || (&other != &l && SameInode(other.st, l.st));
        if (l.kind == Hidden::Swap && !secondName && !sibling)
            continue; // not known to be ours
        bool free = secondName;
        if (!free) {
            auto it = std::find_if(lockedBy.begin(), lockedBy.end(),
                                   [&](const auto& p) { return SameInode(p.first->st, l.st); });
            if (it == lockedBy.end())
                it = lockedBy.insert(lockedBy.end(), {&l, flock(l.fd, LOCK_EX | LOCK_NB) == 0});
            free = it->second;
        }
        struct stat now {};
        if (!free || fstatat(dirFd, l.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(l.st, now))
            continue;
        // A kept file is removed only as a second name: alone, it is the
        // only copy of what it holds.
        if (l.kind == Hidden::Kept && !secondName && NIMBREL_PLANT_FAULT != 9)
            named = NameKeptFile(dirFd, l.name, *l.base, l.st, haveFile ? &file : nullptr) || named;
        else
            unlinkat(dirFd, l.name.c_str(), 0);
    }
    if (named) // before the command goes on to change either name
        fsync(dirFd);
    for (const Leftover& l : found)
        close(l.fd);
    closedir(d);
}

} // namespace detail

void SweepLeftovers(const std::string& path, Links links) noexcept
{
    try {
        RemoveLeftovers(WritePlace(path, links));
    } catch (...) { // a name that cannot be resolved has nothing beside it to sweep
    }
}

} // namespace nimbrel
