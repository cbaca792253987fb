#include "replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

// For the power-loss explorer only (tests/crash/plant.sh): 1 leaves out the
// sync of the new file before its rename, 2 the sync of the folder after it.
#ifndef NIMBREL_PLANT_FAULT
#define NIMBREL_PLANT_FAULT 0
#endif

namespace nimbrel {

int (*ReplaceFile::failureHook)(const char*) = nullptr;

namespace {

[[noreturn]] void Fail(int err) { throw ReplaceFileError(std::strerror(err), err); }

std::string DirOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Whether a new file of ours can be given the old one's owner and group:
// root can, an owner can give a group they belong to, nobody else can.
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
    target_ = ResolveLinks(path);
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Fail(EISDIR);
        // A device, FIFO or socket is never replaced by a plain file.
        if (!S_ISREG(st.st_mode))
            throw ReplaceFileError(kNotRegularReason);
        // Write protection is the owner's word, even where the directory
        // would let us put a new file in its place.
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            Fail(errno);
        existed_ = true;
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
    int err = 0;
    if (!existed_ || CanKeepOwner(st)) {
        const std::string dir = DirOf(target_);
        // An unnamed file first: if the process dies while writing, nothing
        // is left behind. Filesystems without O_TMPFILE get a hidden named file.
        err = injected("create");
        if (err == 0) {
            fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                anonymous_ = true;
                return;
            }
            err = errno;
        }
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
            std::string name = dir + "/." + BaseOf(target_) + "." + RandomSuffix() + ".tmp";
            fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                tempName_ = std::move(name);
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
    fd_ = open(tmpDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = tmpDir + "/nimbrel." + RandomSuffix() + ".tmp";
        fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0)
            Fail(err ? err : errno);
        unlink(name.c_str());
    }
    inPlace_ = true;
}

ReplaceFile::~ReplaceFile() { cleanup(); }

void ReplaceFile::expect(const struct stat& version)
{
    old_ = version;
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

} // namespace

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
void ReplaceFile::linkBackup()
{
    if (backupPath_.empty() || !existed_)
        return;
    auto problem = [&](const std::string& why) {
        if (!backupOptional_)
            throw ReplaceFileError(NoLinkText(why));
        backupProblem_ = NoLinkText(why);
    };
    if (inPlace_)
        return problem("the file is rewritten in place");
    step("backup");
    int err = 0;
    const std::string name = LinkBeside(target_, backupPath_, err);
    if (name.empty())
        return problem(std::strerror(err));
    if (rename(name.c_str(), backupPath_.c_str()) != 0) {
        err = errno;
        unlink(name.c_str());
        return problem(std::strerror(err));
    }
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

// The disk starts on the new content while the rest is still being made,
// so the fsync at commit finds little left to do. The fsync stays the only
// guarantee; this only moves work earlier.
void ReplaceFile::wrote(size_t bytes)
{
    constexpr uint64_t kWriteBackStep = 8u << 20;
    written_ += bytes;
    if (!durable_ || written_ - writeBack_ < kWriteBackStep)
        return;
    (void)sync_file_range(fd_, static_cast<off_t>(writeBack_), static_cast<off_t>(written_ - writeBack_),
                          SYNC_FILE_RANGE_WRITE);
    writeBack_ = written_;
}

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
    if (fchown(fd_, old_.st_uid, old_.st_gid) != 0)
        return false;
    const char* src = target_.c_str();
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
        ok = fsetxattr(fd_, key, value.data(), value.size(), 0) == 0;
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

void ReplaceFile::commit()
{
    step("sync");
    if (durable_ && NIMBREL_PLANT_FAULT != 1 && fsync(fd_) != 0)
        Fail(errno);
    if (!inPlace_) {
        step("chmod");
        inPlace_ = !keepAttributes();
        if (!inPlace_ && fchmod(fd_, static_cast<mode_t>(mode_)) != 0) // last: chown clears set-id bits
            Fail(errno);
    }
    if (inPlace_) {
        linkBackup(); // cannot keep one: fails unless optional
        rewriteInPlace();
        committed_ = true;
        cleanup();
        return;
    }
    const std::string dir = DirOf(target_);
    if (anonymous_) {
        step("link");
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            std::string name = dir + "/." + BaseOf(target_) + "." + RandomSuffix() + ".tmp";
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                tempName_ = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt > 100)
                Fail(errno);
        }
    }
    step("rename");
    // As late as possible: the sync above can take a while on a big file.
    checkUnchanged(nullptr);
    linkBackup();
    if (rename(tempName_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
    const int dirFd = durable_ && NIMBREL_PLANT_FAULT != 2 ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dirFd >= 0) { // makes the rename itself durable
        (void)fsync(dirFd);
        close(dirFd);
    }
    cleanup();
}

// Copies the new content over the old file's bytes. The space it needs is
// reserved first, so a full disk fails before the first byte changes.
void ReplaceFile::rewriteInPlace()
{
    const off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0)
        Fail(errno);
    const int out = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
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
        char buf[1 << 16];
        for (off_t at = 0; at < size;) {
            const ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(n < 0 ? errno : EIO);
            WriteAll(out, buf, static_cast<size_t>(n));
            at += n;
        }
        if (ftruncate(out, size) != 0 || (durable_ && fsync(out) != 0))
            Fail(errno);
    } catch (...) {
        close(out);
        throw;
    }
    close(out);
}

void ReplaceFile::cleanup() noexcept
{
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
