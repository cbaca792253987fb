#include "replace_file.h"

#include "replace_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nimbrel {

using namespace detail;

int (*ReplaceFile::failureHook)(const char*) = nullptr;
void (*ReplaceFile::observer)(const char*, long long) = nullptr;

ReplaceFile::ReplaceFile(const std::string& path, Links links)
{
    try {
        open(path, links);
    } catch (...) {
        cleanup();
        if (origFd_ >= 0)
            close(origFd_);
        throw;
    }
}

void ReplaceFile::open(const std::string& path, Links links)
{
    place_ = WritePlace(path, links);
    target_ = place_.path();
    const int dir = place_.dir();
    // The file as found, held open: its owner and mode are kept, and the
    // backup is linked from this very file, not from whatever the name
    // holds later.
    origFd_ = ::openat(dir, place_.name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (origFd_ >= 0) {
        if (fstat(origFd_, &st) != 0)
            Fail(errno);
        if (S_ISDIR(st.st_mode))
            Fail(EISDIR);
        // A device, FIFO, socket or link (put there meanwhile) is never
        // replaced by a plain file.
        if (!S_ISREG(st.st_mode))
            throw ReplaceFileError(kNotRegularReason);
        // Write protection is the owner's word, even where the directory
        // would let us put a new file in its place.
        CheckMayReplace(origFd_, st);
        existed_ = true;
        found_ = st;
        old_ = st;
        mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        Fail(errno);
    } else {
        expectMissing_ = true;
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    RemoveLeftovers(place_);
    int err = 0;
    if (!existed_ || CanKeepOwner(st)) {
        // An unnamed file first: if the process dies while writing, nothing
        // is left behind. Filesystems without O_TMPFILE get a hidden named file.
        err = injected("create");
        if (err == 0) {
            fd_ = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                anonymous_ = true;
                flock(fd_, LOCK_EX); // in use: no leftover for another run
                return;
            }
            err = errno;
        }
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
            std::string name = HiddenName(place_.name());
            fd_ = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                tempName_ = std::move(name);
                flock(fd_, LOCK_EX);
                return;
            }
            err = errno;
        }
        if (!existed_ || (err != EACCES && err != EPERM && err != EROFS))
            Fail(err);
    }
    // No new file can be made beside it, or it would not be the owner's: the
    // writable file is rewritten in place at commit, from a copy kept in the
    // temporary directory.
    const char* tmp = getenv("TMPDIR");
    const std::string tmpDir = tmp && *tmp ? tmp : "/tmp";
    fd_ = ::open(tmpDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = tmpDir + "/nimbrel." + RandomSuffix() + ".tmp";
        fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0)
            Fail(err ? err : errno);
        unlink(name.c_str());
    }
    inPlace_ = true;
}

ReplaceFile::~ReplaceFile()
{
    cleanup();
    if (origFd_ >= 0)
        close(origFd_);
}

// Only the identity is taken: owner, group and mode stay those of the file
// found, whatever else the caller's stat holds.
void ReplaceFile::expect(const struct stat& version)
{
    old_.st_dev = version.st_dev;
    old_.st_ino = version.st_ino;
    old_.st_size = version.st_size;
    old_.st_mtim = version.st_mtim;
    expectMissing_ = false;
}

void ReplaceFile::expectMissing() { expectMissing_ = true; }

void ReplaceFile::keepBackup(bool optional)
{
    backup_ = true;
    backupOptional_ = optional;
}

int ReplaceFile::injected(const char* name) { return failureHook ? failureHook(name) : 0; }

void ReplaceFile::step(const char* name)
{
    if (const int err = injected(name))
        Fail(err);
}

void ReplaceFile::write(std::string_view bytes)
{
    step("write");
    WriteAll(fd_, bytes.data(), bytes.size());
    wrote(bytes.size());
}

void ReplaceFile::writeGathered(const std::string_view* pieces, size_t count)
{
    step("write");
    constexpr size_t kMaxPieces = 1024; // IOV_MAX on Linux
    iovec iov[kMaxPieces];
    size_t total = 0;
    while (count > 0) {
        size_t n = 0;
        for (; n < count && n < kMaxPieces; ++n)
            iov[n] = {const_cast<char*>(pieces[n].data()), pieces[n].size()};
        pieces += n;
        count -= n;
        iovec* at = iov;
        while (n > 0) {
            ssize_t done = ::writev(fd_, at, static_cast<int>(n));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                Fail(errno);
            }
            total += static_cast<size_t>(done);
            // A short write: go on from the first byte not written.
            while (n > 0 && static_cast<size_t>(done) >= at->iov_len) {
                done -= static_cast<ssize_t>(at->iov_len);
                ++at;
                --n;
            }
            if (n > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + done;
                at->iov_len -= static_cast<size_t>(done);
            }
        }
    }
    wrote(total);
}

void ReplaceFile::restart()
{
    step("write");
    stopSyncing();
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
        Fail(errno);
    written_ = writeBack_ = 0;
}

// Another writer's change since the version we read must never be replaced.
void ReplaceFile::checkUnchanged(const struct stat* now) const
{
    struct stat st {};
    const bool exists = now ? true : fstatat(place_.dir(), place_.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (now)
        st = *now;
    if (expectMissing_) {
        if (exists)
            FailChanged();
        return;
    }
    if (!exists || !SameInode(st, old_))
        failReplaced();
    if (!SameVersion(st, old_))
        FailChanged();
}

// The name is gone or holds another file: the server's save cycle (a new
// file renamed over the old one) is the usual cause, and a new run finds
// its result.
void ReplaceFile::failReplaced() const { throw ReplacedMeanwhile(target_); }

// The file's owner, mode and attributes are set before its only sync, so
// the sync makes them durable with the bytes; the rename or exchange comes
// after that sync, and the folder's sync after it.
void ReplaceFile::commit()
{
    if (!inPlace_) {
        step("chmod");
        inPlace_ = !keepAttributes();
        if (!inPlace_ && Observed("fchmod", fchmod(fd_, static_cast<mode_t>(mode_))) != 0) // after chown: it clears set-id bits
            Fail(errno);
    }
    step("sync");
    stopSyncing();
    if (inPlace_) {
        if (beforeReplace_)
            beforeReplace_();
        // The copy in the temporary directory is only the rewrite's source.
        linkBackup(); // cannot keep one: fails unless optional
        rewriteInPlace();
        cleanup();
        return;
    }
    if (durable_ && NIMBREL_PLANT_FAULT != 1 &&
        Observed("fsync", NIMBREL_PLANT_FAULT == 5 ? fdatasync(fd_) : fsync(fd_)) != 0)
        Fail(errno);
    if (anonymous_) {
        step("link");
        tempName_ = LinkHidden(FdPath(fd_), place_);
        if (tempName_.empty())
            Fail(errno);
    }
    step("rename");
    // As late as possible: the sync above can take a while on a big file.
    if (beforeReplace_)
        beforeReplace_();
    checkOriginal();
    linkBackup();
    linkSwapNames();
    step("exchange"); // tests put another program's save here
    swapIn();
    if (durable_ && NIMBREL_PLANT_FAULT != 2) // makes the rename itself durable
        SyncFolder(place_);
    cleanup();
}

// The file held open is still the version the caller read, and the name
// still holds it (or, where none was expected, still holds nothing).
void ReplaceFile::checkOriginal() const
{
    if (expectMissing_) {
        if (existed_)
            FailChanged();
        checkUnchanged(nullptr);
        return;
    }
    if (!existed_) // gone when we looked, though the caller read it
        failReplaced();
    struct stat held {};
    if (fstat(origFd_, &held) != 0 || !SameVersion(held, old_))
        FailChanged();
    checkUnchanged(nullptr);
}

void ReplaceFile::cleanup() noexcept
{
    stopSyncing();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Whatever hidden names are left hold only our new file, or (the guard)
    // a second name of the file replaced; the swap name first, while the
    // others still mark it as ours.
    for (std::string* hidden : {&swapName_, &guardName_, &tempName_}) {
        if (!hidden->empty())
            unlinkat(place_.dir(), hidden->c_str(), 0);
        hidden->clear();
    }
}

} // namespace nimbrel
