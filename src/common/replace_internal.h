#pragma once
// Shared by the files that make up ReplaceFile and its neighbours (replace,
// write place, hidden names, backup, exchange, in-place rewrite, attributes,
// sweep, sync thread); not for use outside src/common.
#include "hidden_names.h"
#include "replace_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

// For the power-loss explorer only (tests/crash/plant.sh): 1 leaves out the
// sync of the new file before its rename, 2 the sync of the folder after it,
// 3 the sync of a backup copy, 4 the sync of the folder after the copy's
// rename; 5 syncs the new file with fdatasync (its owner and mode left
// behind); 6 syncs the in-place rewrite's source instead of the file; 7
// leaves out the sync of a file given another's owner and mode before it
// takes that one's name; 8 leaves a kept file hidden instead of naming it;
// 9 sweeps a kept file away as garbage.
#ifndef NIMBREL_PLANT_FAULT
#define NIMBREL_PLANT_FAULT 0
#endif

namespace nimbrel {
namespace detail {

[[noreturn]] inline void Fail(int err) { throw ReplaceFileError(std::strerror(err), err); }
[[noreturn]] inline void FailChanged() { throw ReplaceFileError(kChangedReason); }

inline int Injected(const char* step) { return ReplaceFile::failureHook ? ReplaceFile::failureHook(step) : 0; }

// A call's result, passed on; a success is told to the test observer.
inline int Observed(const char* call, int result, long long offset = -1)
{
    if (result == 0 && ReplaceFile::observer)
        ReplaceFile::observer(call, offset);
    return result;
}

inline std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

inline bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes the names in a folder durable; a failure is the caller's failure.
inline void SyncFolder(const WritePlace& place)
{
    if (const int injected = Injected("sync folder"))
        Fail(injected);
    const int fd = place.openFolder();
    if (fd < 0)
        Fail(errno);
    const int rc = Observed("fsync folder", fsync(fd));
    const int err = errno;
    close(fd);
    if (rc != 0)
        Fail(err);
}

inline void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

inline bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Links the file at path (a /proc/self/fd name) under a new hidden name
// beside place's file; the name, or "" with errno set.
std::string LinkHidden(const std::string& path, const WritePlace& place, Hidden kind = Hidden::Temp);

// Hidden files a crash left beside the file or its backup. Each one in use
// is locked by the process using it, so only an unlocked one is removed or
// named.
void RemoveLeftovers(const WritePlace& place);

} // namespace detail

// Syncs the new content now and then on a thread of its own while the rest
// is still being made: the disk (or the host under a virtual one) stores
// the bytes meanwhile, and the sync at commit finds little left to do. Its
// failures are not told: the sync at commit is the one that counts.
class ReplaceFile::Syncer {
public:
    explicit Syncer(int fd);
    ~Syncer();
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

    void request();

private:
    void run();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    uint64_t wanted_ = 0, done_ = 0;
    std::thread thread_;
};

} // namespace nimbrel
