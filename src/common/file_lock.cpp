#include "file_lock.h"

#include "replace_file.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace nimbrel {

int FileLock::waitSeconds = 60;

namespace {

std::string DirOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Waits for the lock, polling so that a holder that never lets go ends in
// a clear failure rather than a hang.
void Lock(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FileLock::waitSeconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return; // no locks on this filesystem: go on unlocked
        if (std::chrono::steady_clock::now() >= deadline)
            throw ReplaceFileError("Locked by another program", EWOULDBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

FileLock::FileLock(const std::string& path)
{
    const std::string target = ResolveLinks(path);
    for (;;) {
        fd_ = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            openError_ = errno;
            if (openError_ != ENOENT)
                return;
            // Missing: whoever creates it holds the directory meanwhile.
            dirFd_ = open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ < 0)
                return;
            Lock(dirFd_);
            struct stat st {};
            if (stat(target.c_str(), &st) != 0)
                return;
            close(dirFd_); // made meanwhile: lock the file itself
            dirFd_ = -1;
            continue;
        }
        openError_ = 0;
        if (fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode))
            return; // the caller refuses it; no lock is needed for that
        Lock(fd_);
        // A replace swaps the file under the path: the lock must be on the
        // one that is there now.
        struct stat now {};
        if (stat(target.c_str(), &now) == 0 && now.st_ino == st_.st_ino && now.st_dev == st_.st_dev) {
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
