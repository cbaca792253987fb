#pragma once
// An advisory lock (flock) held on a file for the whole of a
// read-modify-replace, so that two Nimbrel processes updating the same file
// take turns instead of one silently undoing the other.
#include "replace_file.h"

#include <functional>
#include <string>
#include "platform.h"
#include <sys/stat.h>

namespace nimbrel {

// How to wait for a lock another program holds: the window asks the
// operator, nimbrel-cli waits a while and says so.
class LockWaiter {
public:
    virtual ~LockWaiter() = default;
    // The lock on path is held by holder ("process 1234 (nimbrel-cli)", or
    // "another program"); tryLock() takes it once it is free. True once
    // tryLock() succeeded, false when waiting is given up.
    virtual bool wait(const std::string& path, const std::string& holder, const std::function<bool()>& tryLock) = 0;
};

// Waits up to a number of seconds (0: not at all), polling; notice, when set,
// is told once after the first second that the wait goes on.
class TimedLockWaiter : public LockWaiter {
public:
    using Notice = std::function<void(const std::string& path, const std::string& holder, double seconds)>;
    explicit TimedLockWaiter(double seconds, Notice notice = {}) : seconds_(seconds), notice_(std::move(notice)) {}
    void setSeconds(double seconds) { seconds_ = seconds; }
    bool wait(const std::string& path, const std::string& holder, const std::function<bool()>& tryLock) override;

private:
    double seconds_;
    Notice notice_;
};

// Who holds a lock on the file open as fd, from /proc/locks: "process 1234
// (name)", or "another program" where that cannot be told.
std::string LockHolder(int fd);

class FileLock {
public:
    // Locks the file at path (links followed as links says, so the lock is
    // on the file a write would replace), waiting for another holder as
    // waiter() decides; a missing file locks its directory until it exists.
    // A file that cannot be opened is not locked, and the operation then
    // fails on its own read or write; with Links::NotLast, a link under the
    // name is not opened (openError() ELOOP). Throws ReplaceFileError: the
    // refusals of WritePlace, and EWOULDBLOCK when the wait is given up.
    explicit FileLock(const std::string& path, Links links = Links::FollowOwn);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Open for reading on the locked file (non-blocking, so a FIFO never
    // hangs), or -1 when it is missing or could not be opened.
    int fd() const { return fd_; }
    // errno of the failed open (ENOENT for a missing file), or 0.
    int openError() const { return openError_; }
    // fstat of fd(), valid when fd() >= 0.
    const FileStat& version() const { return st_; }
    // The folder and name locked.
    const WritePlace& place() const { return place_; }

    // How every lock of this process waits; without one, a silent wait of
    // waitSeconds.
    static LockWaiter* waiter;
    static int waitSeconds; // tests shorten it

private:
    void take(const std::string& path, Links links);
    void release() noexcept;

    WritePlace place_;
    int fd_ = -1;
    int dirFd_ = -1;
    int openError_ = 0;
    FileStat st_ {};
};

// Installs a waiter for a scope, putting the previous one back after.
class ScopedLockWaiter {
public:
    explicit ScopedLockWaiter(LockWaiter* w) : previous_(FileLock::waiter) { FileLock::waiter = w; }
    ~ScopedLockWaiter() { FileLock::waiter = previous_; }
    ScopedLockWaiter(const ScopedLockWaiter&) = delete;
    ScopedLockWaiter& operator=(const ScopedLockWaiter&) = delete;

private:
    LockWaiter* previous_;
};

} // namespace nimbrel
