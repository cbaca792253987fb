#include "replace_file.h"

#include "path_parts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <dirent.h>
#include <pthread.h>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

// For the power-loss explorer only (tests/crash/plant.sh): 1 leaves out the
// sync of the new file before its rename, 2 the sync of the folder after it,
// 3 the sync of a backup copy, 4 the sync of the folder after the copy's
// rename; 5 syncs the new file with fdatasync (its owner and mode left
// behind); 6 syncs the in-place rewrite's source instead of the file.
#ifndef NIMBREL_PLANT_FAULT
#define NIMBREL_PLANT_FAULT 0
#endif

namespace nimbrel {

int (*ReplaceFile::failureHook)(const char*) = nullptr;
void (*ReplaceFile::observer)(const char*, long long) = nullptr;

namespace {

[[noreturn]] void Fail(int err) { throw ReplaceFileError(std::strerror(err), err); }
[[noreturn]] void FailChanged() { throw ReplaceFileError(kChangedReason); }

// A call's result, passed on; a success is told to the test observer.
int Observed(const char* call, int result, long long offset = -1)
{
    if (result == 0 && ReplaceFile::observer)
        ReplaceFile::observer(call, offset);
    return result;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Makes the names in a folder durable; a failure is the caller's failure.
void SyncFolder(const std::string& dir)
{
    if (const int injected = ReplaceFile::failureHook ? ReplaceFile::failureHook("sync folder") : 0)
        Fail(injected);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail(errno);
    const int rc = Observed("fsync folder", fsync(fd));
    const int err = errno;
    close(fd);
    if (rc != 0)
        Fail(err);
}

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

void WriteAll(int fd, const char* data, size_t size)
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

std::string RandomSuffix()
{
    static std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char& ch : s)
        ch = digits[rng() % (sizeof digits - 1)];
    return s;
}

bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

bool CanKeepOwner(const struct stat& st)
{
    const uid_t euid = geteuid();
    if (euid == 0)
        return true;
    if (st.st_uid != euid)
        return false;
    if (st.st_gid == getegid())
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == st.st_gid)
            return true;
    return false;
}

void CheckMayReplace(const std::string& path, const struct stat& st)
{
    if ((st.st_mode & 0222) == 0)
        Fail(EACCES);
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(errno);
}

namespace {

// A hidden name of ours beside a file: ".NAME.xxxxxxxx.tmp".
bool IsOurTempName(const std::string& name, const std::string& base)
{
    const std::string head = "." + base + ".";
    if (name.size() != head.size() + 8 + 4 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Hidden files a crash left beside the file or its backup. Each one in use
// is locked by the process using it, so only an unlocked one is removed.
void RemoveLeftovers(const std::string& target)
{
    const std::string dir = DirOf(target), base = BaseOf(target);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    // A leftover that is a second name of the file or its backup (a backup
    // link whose rename never came) carries the lock the caller itself holds
    // on that file: it is known to be no other run's.
    struct stat file {}, backup {};
    const bool haveFile = stat(target.c_str(), &file) == 0;
    const bool haveBackup = stat((target + ".bak").c_str(), &backup) == 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!IsOurTempName(name, base) && !IsOurTempName(name, base + ".bak"))
            continue;
        const int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {}, now {};
        const bool secondName = fstat(fd, &st) == 0 && ((haveFile && SameInode(st, file)) || (haveBackup && SameInode(st, backup)));
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (secondName || flock(fd, LOCK_EX | LOCK_NB) == 0) &&
            fstatat(dirfd(d), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(st, now))
            unlinkat(dirfd(d), name.c_str(), 0);
        close(fd);
    }
    closedir(d);
}

// The names of a file's extended attributes, by path (src) or descriptor.
template <typename List>
std::vector<std::string> XattrNames(List list, bool& ok)
{
    std::vector<std::string> names;
    ok = true;
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            ok = errno == ENOTSUP;
            return names;
        }
        std::string buf(static_cast<size_t>(size), '\0');
        const ssize_t got = list(buf.data(), buf.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (got < 0) {
            ok = false;
            return names;
        }
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const size_t len = std::strlen(buf.data() + at);
            if (len)
                names.emplace_back(buf.data() + at, len);
            at += len + 1;
        }
        return names;
    }
}

template <typename Get>
bool ReadXattr(Get get, std::string& value)
{
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = get(value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        value.resize(static_cast<size_t>(got));
        return true;
    }
}

} // namespace

std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            Fail(errno);
        link.resize(static_cast<size_t>(n));
        path = (!link.empty() && link.front() == '/') ? link : DirOf(path) + "/" + link;
    }
    Fail(ELOOP);
}

ReplaceFile::ReplaceFile(const std::string& path)
{
    try {
        open(path);
    } catch (...) {
        if (origFd_ >= 0)
            close(origFd_);
        throw;
    }
}

void ReplaceFile::open(const std::string& path)
{
    target_ = ResolveLinks(path);
    // The file as found, held open: its owner and mode are kept, and the
    // backup is linked from this very file, not from whatever the name
    // holds later.
    origFd_ = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (origFd_ >= 0) {
        if (fstat(origFd_, &st) != 0)
            Fail(errno);
        if (S_ISDIR(st.st_mode))
            Fail(EISDIR);
        // A device, FIFO or socket is never replaced by a plain file.
        if (!S_ISREG(st.st_mode))
            throw ReplaceFileError(kNotRegularReason);
        // Write protection is the owner's word, even where the directory
        // would let us put a new file in its place.
        CheckMayReplace(target_, st);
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
    RemoveLeftovers(target_);
    int err = 0;
    if (!existed_ || CanKeepOwner(st)) {
        const std::string dir = DirOf(target_);
        // An unnamed file first: if the process dies while writing, nothing
        // is left behind. Filesystems without O_TMPFILE get a hidden named file.
        err = injected("create");
        if (err == 0) {
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                anonymous_ = true;
                flock(fd_, LOCK_EX); // in use: no leftover for another run
                return;
            }
            err = errno;
        }
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
            std::string name = dir + "/." + BaseOf(target_) + "." + RandomSuffix() + ".tmp";
            fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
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

void ReplaceFile::keepBackup(const std::string& backupPath, bool optional)
{
    backupPath_ = backupPath;
    backupOptional_ = optional;
}

namespace {

std::string NoLinkText(const std::string& why) { return "No backup can be kept: " + why; }

// Links the file at path to a new hidden name beside `beside`; the name, or
// "" with err set.
std::string LinkBeside(const std::string& path, const std::string& beside, int& err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = DirOf(beside) + "/." + BaseOf(beside) + "." + RandomSuffix() + ".tmp";
        if (link(path.c_str(), name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    err = errno;
    return {};
}

// Copies the file at path to a new hidden name beside `beside`, synced
// before it is named anywhere else; the name, or "" with err set. For where
// no link can be made: the file is rewritten in place, or lies on another
// filesystem, or links to another account's file are not allowed.
std::string CopyBeside(const std::string& path, const std::string& beside, int& err)
{
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        err = errno;
        return {};
    }
    struct stat st {};
    std::string name;
    int out = -1;
    auto fail = [&] {
        err = errno;
        if (out >= 0)
            close(out);
        if (!name.empty())
            unlink(name.c_str());
        close(in);
        return std::string();
    };
    if (fstat(in, &st) != 0)
        return fail();
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        name = DirOf(beside) + "/." + BaseOf(beside) + "." + RandomSuffix() + ".tmp";
        out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) {
            name.clear();
            return fail();
        }
    }
    if (out < 0) {
        name.clear();
        return fail();
    }
    for (;;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return fail();
        // No copy inside the kernel between these two: bytes through here.
        char buf[1 << 16];
        for (;;) {
            const ssize_t r = read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return fail();
            if (r == 0)
                break;
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return fail();
                done += w;
            }
        }
        break;
    }
    // The owner where allowed (root keeping another account's save); the
    // mode always; then the bytes on disk before the save changes.
    (void)!fchown(out, st.st_uid, st.st_gid);
    if (fchmod(out, st.st_mode & 07777) != 0 || (NIMBREL_PLANT_FAULT != 3 && fsync(out) != 0))
        return fail();
    close(out);
    close(in);
    return name;
}

} // namespace

void SweepLeftovers(const std::string& path) noexcept
{
    try {
        RemoveLeftovers(ResolveLinks(path));
    } catch (...) { // a name that cannot be resolved has nothing beside it to sweep
    }
}

std::string HardLinkProblem(const std::string& path, const std::string& linkPath)
{
    try {
        const std::string target = ResolveLinks(path);
        int err = 0;
        const std::string name = LinkBeside(target, linkPath, err);
        if (name.empty())
            return err == ENOENT ? std::string() : std::string(std::strerror(err));
        unlink(name.c_str());
        return {};
    } catch (const ReplaceFileError& e) {
        return e.reason();
    }
}

// The old file stays reachable as the backup: same inode, no bytes copied.
// The link is made from the file held open since it was checked, so it is
// that version whatever the name holds meanwhile. Where no link can be
// made, a synced copy of that file takes its place.
void ReplaceFile::linkBackup()
{
    if (backupPath_.empty() || !existed_)
        return;
    auto problem = [&](const std::string& why) {
        if (!backupOptional_)
            throw ReplaceFileError(NoLinkText(why));
        backupProblem_ = NoLinkText(why);
    };
    step("backup");
    // Already a second name of this file: linking again would leave the
    // hidden name behind, since a rename between two names of one file does
    // nothing.
    struct stat there {};
    if (lstat(backupPath_.c_str(), &there) == 0 && SameInode(there, found_))
        return;
    const std::string self = FdPath(origFd_);
    int err = 0;
    std::string name;
    // Rewritten in place, the old inode gets the new bytes: a link would
    // keep nothing.
    for (int attempt = 0; !inPlace_ && attempt < 100 && name.empty(); ++attempt) {
        std::string candidate = DirOf(backupPath_) + "/." + BaseOf(backupPath_) + "." + RandomSuffix() + ".tmp";
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            name = std::move(candidate);
        else if ((err = errno) != EEXIST)
            break;
    }
    // Linked from the file held open, a failure to find it means it has no
    // name left: another program replaced it meanwhile.
    if (!inPlace_ && name.empty() && err == ENOENT)
        FailChanged();
    if (name.empty()) {
        const std::string why = inPlace_ ? std::string("the file is rewritten in place") : std::strerror(err);
        int copyErr = 0;
        name = CopyBeside(self, backupPath_, copyErr);
        if (name.empty())
            return problem(why + ", and no copy can be made: " + std::strerror(copyErr));
        backupCopied_ = true;
    }
    if (Observed("backup", rename(name.c_str(), backupPath_.c_str())) != 0) {
        err = errno;
        unlink(name.c_str());
        backupCopied_ = false;
        return problem(std::strerror(err));
    }
    if (backupCopied_ && durable_ && NIMBREL_PLANT_FAULT != 4) // the copy's name, before the save changes
        SyncFolder(DirOf(backupPath_));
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

// Syncs the new content now and then on a thread of its own while the rest
// is still being made: the disk (or the host under a virtual one) stores
// the bytes meanwhile, and the sync at commit finds little left to do. Its
// failures are not told: the sync at commit is the one that counts.
class ReplaceFile::Syncer {
public:
    explicit Syncer(int fd) : fd_(fd)
    {
        // Signals stay with the thread that writes, which may hold some back.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~Syncer()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join(); // a sync under way ends first: the descriptor stays open till then
    }
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

    void request()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++wanted_;
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || wanted_ != done_; });
            if (stop_)
                return;
            const uint64_t wanted = wanted_; // one sync answers every request made so far
            lock.unlock();
            (void)fdatasync(fd_); // starts the write-back of every page written so far, then waits
            lock.lock();
            done_ = wanted;
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    uint64_t wanted_ = 0, done_ = 0;
    std::thread thread_;
};

// The disk starts on the new content while the rest is still being made,
// so the fsync at commit finds little left to do. The fsync stays the only
// guarantee; this only moves work earlier, and off the writing thread where
// a second one can run.
void ReplaceFile::wrote(size_t bytes)
{
    constexpr uint64_t kWriteBackStep = 8u << 20;
    written_ += bytes;
    if (!durable_ || written_ - writeBack_ < kWriteBackStep)
        return;
    writeBack_ = written_;
    if (!syncer_ && !inPlace_) { // an in-place rewrite's source needs no sync
        try {
            syncer_ = std::make_unique<Syncer>(fd_);
        } catch (const std::system_error&) { // no thread: write-back is started here instead
        }
    }
    if (syncer_)
        syncer_->request();
    else
        (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void ReplaceFile::stopSyncing() noexcept { syncer_.reset(); }

// Another writer's change since the version we read must never be replaced.
void ReplaceFile::checkUnchanged(const struct stat* now) const
{
    struct stat st {};
    const bool exists = now ? true : stat(target_.c_str(), &st) == 0;
    if (now)
        st = *now;
    if (expectMissing_ ? exists : (!exists || !SameVersion(st, old_)))
        throw ReplaceFileError(kChangedReason);
}

// Gives the new file the old one's owner, group and extended attributes;
// false where that cannot be done, so that the content goes in place.
bool ReplaceFile::keepAttributes()
{
    if (!existed_)
        return true;
    if (Observed("fchown", fchown(fd_, found_.st_uid, found_.st_gid)) != 0)
        return false;
    // Read through the file held open: the name may hold another by now.
    const std::string self = FdPath(origFd_);
    const char* src = self.c_str();
    bool ok = true, tempOk = true;
    const std::vector<std::string> names =
        XattrNames([&](char* b, size_t n) { return listxattr(src, b, n); }, ok);
    // A default ACL of the directory may have given the new file one of its own.
    const std::vector<std::string> inherited =
        XattrNames([&](char* b, size_t n) { return flistxattr(fd_, b, n); }, tempOk);
    std::string value, have;
    for (const std::string& name : names) {
        if (!ok)
            break;
        const char* key = name.c_str();
        if (!ReadXattr([&](void* b, size_t n) { return getxattr(src, key, b, n); }, value)) {
            ok = false;
            break;
        }
        if (ReadXattr([&](void* b, size_t n) { return fgetxattr(fd_, key, b, n); }, have) && have == value)
            continue;
        ok = Observed("xattr", fsetxattr(fd_, key, value.data(), value.size(), 0)) == 0;
    }
    for (const std::string& name : inherited) {
        bool wanted = false;
        for (const std::string& n : names)
            wanted = wanted || n == name;
        if (ok && !wanted)
            ok = fremovexattr(fd_, name.c_str()) == 0;
    }
    return ok && tempOk;
}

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
        committed_ = true;
        cleanup();
        return;
    }
    if (durable_ && NIMBREL_PLANT_FAULT != 1 &&
        Observed("fsync", NIMBREL_PLANT_FAULT == 5 ? fdatasync(fd_) : fsync(fd_)) != 0)
        Fail(errno);
    const std::string dir = DirOf(target_);
    if (anonymous_) {
        step("link");
        const std::string self = FdPath(fd_);
        for (int attempt = 0;; ++attempt) {
            std::string name = dir + "/." + BaseOf(target_) + "." + RandomSuffix() + ".tmp";
            if (Observed("link", linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW)) == 0) {
                tempName_ = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt > 100)
                Fail(errno);
        }
    }
    step("rename");
    // As late as possible: the sync above can take a while on a big file.
    if (beforeReplace_)
        beforeReplace_();
    checkOriginal();
    linkBackup();
    step("exchange"); // tests put another program's save here
    swapIn();
    committed_ = true;
    if (durable_ && NIMBREL_PLANT_FAULT != 2) // makes the rename itself durable
        SyncFolder(dir);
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
    struct stat held {};
    if (!existed_ || fstat(origFd_, &held) != 0 || !SameVersion(held, old_))
        FailChanged();
    checkUnchanged(nullptr);
}

// Puts the new file under the name. Another program may save by renaming
// its own file over the name at any moment, so the old file is exchanged
// for the new one, and what came out is checked: when it is not the file
// read, the exchange is undone and the other program's file stays.
void ReplaceFile::swapIn()
{
    if (expectMissing_) {
        if (Observed("rename", renameat2(AT_FDCWD, tempName_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE)) == 0)
            return;
        if (errno == EEXIST)
            FailChanged();
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        // No such renames on this filesystem: the check above must do.
        if (Observed("rename", rename(tempName_.c_str(), target_.c_str())) != 0)
            Fail(errno);
        return;
    }
    if (Observed("exchange", renameat2(AT_FDCWD, tempName_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE)) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        if (Observed("rename", rename(tempName_.c_str(), target_.c_str())) != 0)
            Fail(errno);
        return;
    }
    struct stat out {}, held {};
    const bool same = lstat(tempName_.c_str(), &out) == 0 && SameInode(out, found_) && fstat(origFd_, &held) == 0 &&
                      SameVersion(held, old_);
    if (!same) {
        if (Observed("exchange", renameat2(AT_FDCWD, tempName_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE)) != 0)
            tempName_.clear(); // the other file is under our hidden name: never remove it
        FailChanged();
    }
    // The old file, now under the hidden name, goes; a backup still holds it.
    const std::string old = std::move(tempName_);
    tempName_.clear();
    Observed("unlink", unlink(old.c_str()));
}

// Copies the new content over the old file's bytes. The space it needs is
// reserved first, so a full disk fails before the first byte changes.
void ReplaceFile::rewriteInPlace()
{
    const off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0)
        Fail(errno);
    // Read as well, to find the first byte that changes; a file we may only
    // write is rewritten whole.
    int out = ::open(target_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0 && errno == EACCES)
        out = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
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

void ExchangeFiles(const std::string& a, int fdA, const std::string& b, int fdB)
{
    struct stat sa {}, sb {};
    if ((fdA >= 0 && fstat(fdA, &sa) != 0) || fstat(fdB, &sb) != 0)
        Fail(errno);
    auto holds = [](const std::string& name, const struct stat& st) {
        struct stat now {};
        return lstat(name.c_str(), &now) == 0 && SameInode(now, st);
    };
    if (fdA < 0) { // nothing under a: b only moves, and never over a file made meanwhile
        if (Observed("rename", renameat2(AT_FDCWD, b.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE)) != 0) {
            if (errno == EEXIST)
                FailChanged();
            if ((errno != EINVAL && errno != ENOSYS) || Observed("rename", rename(b.c_str(), a.c_str())) != 0)
                Fail(errno);
        }
        if (!holds(a, sb)) {
            rename(a.c_str(), b.c_str());
            FailChanged();
        }
    } else if (Observed("exchange", renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)) == 0) {
        if (!holds(a, sb) || !holds(b, sa)) {
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            FailChanged();
        }
    } else {
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        // No exchange on this filesystem: a's file is kept by a hidden link
        // beside b, b moves over a, and the link takes b's name.
        if (!holds(a, sa) || !holds(b, sb))
            FailChanged();
        const std::string keep = DirOf(b) + "/." + BaseOf(b) + "." + RandomSuffix() + ".tmp";
        if (Observed("link", linkat(AT_FDCWD, FdPath(fdA).c_str(), AT_FDCWD, keep.c_str(), AT_SYMLINK_FOLLOW)) != 0)
            Fail(errno);
        if (Observed("rename", rename(b.c_str(), a.c_str())) != 0 || Observed("rename", rename(keep.c_str(), b.c_str())) != 0) {
            const int err = errno;
            unlink(keep.c_str());
            Fail(err);
        }
    }
    SyncFolder(DirOf(a));
    if (DirOf(b) != DirOf(a))
        SyncFolder(DirOf(b));
}

void ReplaceFile::cleanup() noexcept
{
    stopSyncing();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // After an in-place rewrite the copy beside it served only as its source.
    if (!tempName_.empty() && (!committed_ || inPlace_))
        unlink(tempName_.c_str());
    tempName_.clear();
}

} // namespace nimbrel
