#include "file_lock.h"

#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/sysmacros.h>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nimbrel {

std::string LockHolder(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return "another program";
    // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:02:131073 0 EOF";
    // those with "->" are waiters, not holders.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (f.size() < 6 || f[1] == "->")
            continue;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(f[5].c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3)
            continue;
        if (maj != major(st.st_dev) || min != minor(st.st_dev) || ino != st.st_ino)
            continue;
        std::string name;
        std::ifstream(std::string("/proc/") + f[4] + "/comm") >> name;
        return "process " + f[4] + (name.empty() ? std::string() : " (" + name + ")");
    }
    return "another program";
}

namespace {

// Takes the lock, or waits for it as the waiter decides.
void Lock(int fd, const std::string& path)
{
    bool unsupported = false;
    auto tryLock = [&] {
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            unsupported = errno != EWOULDBLOCK;
            return unsupported; // no locks on this filesystem: go on unlocked
        }
    };
    if (tryLock())
        return;
    const std::string holder = LockHolder(fd);
    TimedLockWaiter silent(FileLock::waitSeconds);
    LockWaiter& waiter = FileLock::waiter ? *FileLock::waiter : silent;
    if (!waiter.wait(path, holder, tryLock))
        throw ReplaceFileError(holder == "another program" ? std::string("Locked by another program")
                                                            : "Locked by another program: " + holder,
                               EWOULDBLOCK);
}

} // namespace

FileLock::FileLock(const std::string& path, Links links)
{
    for (;;) {
        place_ = WritePlace(path, links);
        const int dir = place_.dir();
        const char* name = place_.name().c_str();
        fd_ = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            openError_ = errno;
            if (openError_ != ENOENT)
                return;
            // Missing: whoever creates it holds the directory meanwhile.
            dirFd_ = place_.openFolder();
            if (dirFd_ < 0)
                return;
            Lock(dirFd_, place_.path());
            struct stat st {};
            if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            close(dirFd_); // made meanwhile: lock the file itself
            dirFd_ = -1;
            continue;
        }
        openError_ = 0;
        if (fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode))
            return; // the caller refuses it; no lock is needed for that
        Lock(fd_, place_.path());
        // A replace swaps the file under the path: the lock must be on the
        // one that is there now.
        struct stat now {};
        if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st_.st_ino && now.st_dev == st_.st_dev) {
            fstat(fd_, &st_);
            return;
        }
        close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        close(fd_);
    if (dirFd_ >= 0)
        close(dirFd_);
}

} // namespace nimbrel
