#pragma once
// An advisory lock (flock) held on a file for the whole of a
// read-modify-replace, so that two Nimbrel processes updating the same file
// take turns instead of one silently undoing the other.
#include <string>
#include <sys/stat.h>

namespace nimbrel {

class FileLock {
public:
    // Locks the file at path (links followed), waiting for another holder;
    // a missing file locks its directory until it exists. Never fails: a
    // file that cannot be opened is not locked, and the operation then
    // fails on its own read or write. Throws ReplaceFileError (EWOULDBLOCK)
    // when another holder keeps it longer than a minute.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Open for reading on the locked file (non-blocking, so a FIFO never
    // hangs), or -1 when it is missing or could not be opened.
    int fd() const { return fd_; }
    // errno of the failed open (ENOENT for a missing file), or 0.
    int openError() const { return openError_; }
    // fstat of fd(), valid when fd() >= 0.
    const struct stat& version() const { return st_; }

    static int waitSeconds; // tests shorten it

private:
    int fd_ = -1;
    int dirFd_ = -1;
    int openError_ = 0;
    struct stat st_ {};
};

} // namespace nimbrel
