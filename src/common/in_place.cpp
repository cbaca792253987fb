#include "replace_internal.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/statvfs.h>

namespace nimbrel {

using namespace detail;

namespace {

// The signals a terminal or a service manager sends to end a program are
// held back while a file is half rewritten, and arrive when it is whole.
class TerminationHeld {
public:
    TerminationHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

private:
    sigset_t old_;
};


} // namespace

// Copies the new content over the old file's bytes. The space it needs is
// reserved first, so a full disk fails before the first byte changes.
void ReplaceFile::rewriteInPlace()
{
    const off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0)
        Fail(errno);
    // Read as well, to find the first byte that changes; a file we may only
    // write is rewritten whole.
    const char* name = place_.name().c_str();
    int out = ::openat(place_.dir(), name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0 && errno == EACCES)
        out = ::openat(place_.dir(), name, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0 && (errno == ENOENT || errno == ELOOP)) // gone, or a link now
        failReplaced();
    if (out < 0)
        Fail(errno);
    try {
        struct stat st {};
        if (fstat(out, &st) != 0)
            Fail(errno);
        if (!S_ISREG(st.st_mode))
            throw ReplaceFileError(kNotRegularReason);
        checkUnchanged(&st);
        step("reserve");
        if (size > st.st_size) {
            if (fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
                if (errno != EOPNOTSUPP && errno != ENOSYS)
                    Fail(errno);
                // No reservation here: at least the free space must suffice.
                struct statvfs vfs {};
                if (fstatvfs(out, &vfs) != 0)
                    Fail(errno);
                const unsigned long long freeBytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
                if (freeBytes < static_cast<unsigned long long>(size - st.st_size) + (1u << 20))
                    Fail(ENOSPC);
            }
        }
        step("rewrite");
        // Only from the first byte that differs: what stays the same is
        // never at risk, and an apply that changes a sector near the end of
        // a big file rewrites little.
        constexpr size_t kPiece = 1 << 16;
        std::string buf(kPiece, '\0'), was(kPiece, '\0');
        off_t from = 0;
        const off_t common = std::min<off_t>(size, st.st_size);
        while (from < common) {
            const size_t want = static_cast<size_t>(std::min<off_t>(kPiece, common - from));
            const ssize_t n = pread(fd_, buf.data(), want, from);
            const ssize_t m = n > 0 ? pread(out, was.data(), static_cast<size_t>(n), from) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || m != n)
                break; // cannot compare (a write-only file): rewrite from here
            const auto diff = std::mismatch(buf.begin(), buf.begin() + n, was.begin());
            from += diff.first - buf.begin();
            if (diff.first != buf.begin() + n)
                break;
        }
        const TerminationHeld held; // a half-rewritten file is the one state never to leave
        for (off_t at = from; at < size;) {
            const ssize_t n = pread(fd_, buf.data(), kPiece, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(n < 0 ? errno : EIO);
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = pwrite(out, buf.data() + done, static_cast<size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    Fail(w < 0 ? errno : EIO);
                Observed("rewrite", 0, at + done);
                done += w;
            }
            at += n;
        }
        const int synced = NIMBREL_PLANT_FAULT == 6 ? fd_ : out;
        if (ftruncate(out, size) != 0 || (durable_ && Observed("fsync", fsync(synced)) != 0))
            Fail(errno);
    } catch (...) {
        close(out);
        throw;
    }
    close(out);
}

} // namespace nimbrel
