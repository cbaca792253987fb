#include "replace_file.h"

#include "path_parts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <dirent.h>
#include <pthread.h>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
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
// behind); 6 syncs the in-place rewrite's source instead of the file; 7
// leaves out the sync of a file given another's owner and mode before it
// takes that one's name; 8 leaves a kept file hidden instead of naming it;
// 9 sweeps a kept file away as garbage.
#ifndef NIMBREL_PLANT_FAULT
#define NIMBREL_PLANT_FAULT 0
#endif

namespace nimbrel {

int (*ReplaceFile::failureHook)(const char*) = nullptr;
void (*ReplaceFile::observer)(const char*, long long) = nullptr;

namespace {

[[noreturn]] void Fail(int err) { throw ReplaceFileError(std::strerror(err), err); }
[[noreturn]] void FailChanged() { throw ReplaceFileError(kChangedReason); }

int Injected(const char* step) { return ReplaceFile::failureHook ? ReplaceFile::failureHook(step) : 0; }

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
void SyncFolder(const WritePlace& place)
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

// The hidden names of ours beside base, each ".BASE.xxxxxxxx" and a tail
// that says what it may hold:
//   ".tmp"      a file we make or link there: new content never put in
//               place, a copy or second name of a file that keeps its own
//               name, or a replaced file meant to go; garbage after a crash.
//   ".swap.tmp" the one an exchange moves the replaced file to. An exchange
//               that cannot be undone leaves another program's file under
//               that name, so the sweep removes it only while another name
//               of ours holds the same file: a link made before the
//               exchange, of our new file and of the file replaced.
//   ".kept.tmp" a file on its way to BASE, kept by this name alone while
//               it waits (restore without an exchange: the save that was,
//               between the backup's rename over it and its own to the
//               backup's name). Never garbage: the sweep gives it BASE
//               where that is free, and otherwise leaves it.
enum class Hidden { Temp, Swap, Kept };

std::string HiddenName(const std::string& base, Hidden kind = Hidden::Temp)
{
    return "." + base + "." + RandomSuffix() +
           (kind == Hidden::Swap ? ".swap.tmp" : kind == Hidden::Kept ? ".kept.tmp" : ".tmp");
}

bool IsOurTempName(const std::string& name, const std::string& base, Hidden& kind)
{
    const std::string head = "." + base + ".";
    if (name.size() < head.size() + 8 + 4 || name.compare(0, head.size(), head) != 0)
        return false;
    for (size_t i = head.size(); i < head.size() + 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    const std::string tail = name.substr(head.size() + 8);
    kind = tail == ".swap.tmp" ? Hidden::Swap : tail == ".kept.tmp" ? Hidden::Kept : Hidden::Temp;
    return kind != Hidden::Temp || tail == ".tmp";
}

void AppendPart(std::string& text, const std::string& part)
{
    if (!text.empty() && text.back() != '/')
        text += '/';
    text += part;
}

// The text of the link open (O_PATH) as fd.
std::string LinkText(int fd, const struct stat& st)
{
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    for (;;) {
        const ssize_t n = readlinkat(fd, "", link.data(), link.size());
        if (n < 0)
            Fail(errno);
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            return link;
        }
        link.resize(link.size() * 2); // grew meanwhile
    }
}

} // namespace

ReplaceFileError ReplacedMeanwhile(const std::string& name)
{
    return ReplaceFileError(BaseOf(name) + " was replaced by another program meanwhile: run again", 0, true);
}

// Walks the path a name at a time, each folder opened from the one before
// without following a link, so that what is checked is what is used.
WritePlace::WritePlace(const std::string& path, Links links)
{
    if (path.empty())
        Fail(ENOENT);
    std::deque<std::string> parts;
    auto pushFront = [&](const std::string& text) {
        std::deque<std::string> more;
        for (size_t at = 0; at <= text.size();) {
            const size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at)
                more.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.begin(), more.begin(), more.end());
    };
    int at = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        Fail(errno);
    std::string text = path.front() == '/' ? "/" : "";
    pushFront(path);
    name_ = ".";
    try {
        for (int hops = 0; !parts.empty();) {
            std::string part = std::move(parts.front());
            parts.pop_front();
            const bool last = parts.empty();
            name_ = part;
            if (last && links == Links::NotLast)
                break;
            const int fd = openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (last && errno == ENOENT)
                    break; // a file yet to be made
                Fail(errno);
            }
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                const int err = errno;
                close(fd);
                Fail(err);
            }
            if (S_ISLNK(st.st_mode)) {
                std::string shown = text;
                AppendPart(shown, part);
                if (st.st_uid != geteuid() && st.st_uid != 0) {
                    close(fd);
                    throw ReplaceFileError(shown + " is a link owned by another account (uid " +
                                               std::to_string(st.st_uid) + "): give the file's own path",
                                           EPERM, true);
                }
                std::string link;
                try {
                    if (++hops > 40)
                        Fail(ELOOP);
                    link = LinkText(fd, st);
                } catch (...) {
                    close(fd);
                    throw;
                }
                close(fd);
                if (link.empty())
                    Fail(ENOENT);
                if (link.front() == '/') {
                    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                    if (root < 0)
                        Fail(errno);
                    close(at);
                    at = root;
                    text = "/";
                }
                pushFront(link);
                name_ = "."; // a link to "/" names the folder itself
                continue;
            }
            if (last || !S_ISDIR(st.st_mode)) {
                close(fd);
                if (last)
                    break;
                Fail(ENOTDIR);
            }
            close(at);
            at = fd; // the folder itself, opened without following
            AppendPart(text, part);
        }
    } catch (...) {
        close(at);
        throw;
    }
    dir_ = at;
    path_ = text;
    AppendPart(path_, name_);
}

WritePlace::~WritePlace()
{
    if (dir_ >= 0)
        close(dir_);
}

WritePlace::WritePlace(WritePlace&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_))
{
}

WritePlace& WritePlace::operator=(WritePlace&& other) noexcept
{
    std::swap(dir_, other.dir_);
    std::swap(name_, other.name_);
    std::swap(path_, other.path_);
    return *this;
}

int WritePlace::openFolder() const { return openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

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

void CheckMayReplace(int fd, const struct stat& st)
{
    if ((st.st_mode & 0222) == 0)
        Fail(EACCES);
    if (faccessat(AT_FDCWD, FdPath(fd).c_str(), W_OK, AT_EACCESS) != 0)
        Fail(errno);
}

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

// Hidden files a crash left beside the file or its backup. Each one in use
// is locked by the process using it, so only an unlocked one is removed or
// named.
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

namespace {

std::string NoLinkText(const std::string& why) { return "No backup can be kept: " + why; }

// Links the file at path (a /proc/self/fd name) under a new hidden name
// beside place's file; the name, or "" with errno set.
std::string LinkHidden(const std::string& path, const WritePlace& place, Hidden kind = Hidden::Temp)
{
    for (int attempt = 0;; ++attempt) {
        std::string name = HiddenName(place.name(), kind);
        if (Observed("link", linkat(AT_FDCWD, path.c_str(), place.dir(), name.c_str(), AT_SYMLINK_FOLLOW)) == 0)
            return name;
        if (errno != EEXIST || attempt > 100)
            return {};
    }
}

// Copies the file at path to a new hidden name beside `beside` in place's
// folder, synced before it is named anywhere else; the name, or "" with err
// set. For where no link can be made: the file is rewritten in place, or
// lies on another filesystem, or links to another account's file are not
// allowed.
std::string CopyBeside(const std::string& path, const WritePlace& place, const std::string& beside, int& err)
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
            unlinkat(place.dir(), name.c_str(), 0);
        close(in);
        return std::string();
    };
    if (fstat(in, &st) != 0)
        return fail();
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        name = HiddenName(beside);
        out = openat(place.dir(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

void SweepLeftovers(const std::string& path, Links links) noexcept
{
    try {
        RemoveLeftovers(WritePlace(path, links));
    } catch (...) { // a name that cannot be resolved has nothing beside it to sweep
    }
}

// The old file stays reachable as the backup: same inode, no bytes copied.
// The link is made from the file held open since it was checked, so it is
// that version whatever the name holds meanwhile. Where no link can be
// made, a synced copy of that file takes its place. Either is named in the
// file's own folder, which the commit syncs.
void ReplaceFile::linkBackup()
{
    if (!backup_ || !existed_)
        return;
    auto problem = [&](const std::string& why) {
        if (!backupOptional_)
            throw ReplaceFileError(NoLinkText(why));
        backupProblem_ = NoLinkText(why);
    };
    step("backup");
    const int dir = place_.dir();
    const std::string backup = place_.name() + ".bak";
    // Already a second name of this file: linking again would leave the
    // hidden name behind, since a rename between two names of one file does
    // nothing.
    struct stat there {};
    if (fstatat(dir, backup.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(there, found_))
        return;
    const std::string self = FdPath(origFd_);
    int err = 0;
    std::string name;
    // Rewritten in place, the old inode gets the new bytes: a link would
    // keep nothing.
    for (int attempt = 0; !inPlace_ && attempt < 100 && name.empty(); ++attempt) {
        std::string candidate = HiddenName(backup);
        if (linkat(AT_FDCWD, self.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            name = std::move(candidate);
        else if ((err = errno) != EEXIST)
            break;
    }
    // Linked from the file held open, a failure to find it means it has no
    // name left: another program replaced it meanwhile.
    if (!inPlace_ && name.empty() && err == ENOENT)
        failReplaced();
    if (name.empty()) {
        const std::string why = inPlace_ ? std::string("the file is rewritten in place") : std::strerror(err);
        int copyErr = 0;
        name = CopyBeside(self, place_, backup, copyErr);
        if (name.empty())
            return problem(why + ", and no copy can be made: " + std::strerror(copyErr));
        backupCopied_ = true;
    }
    if (Observed("backup", renameat(dir, name.c_str(), dir, backup.c_str())) != 0) {
        err = errno;
        unlinkat(dir, name.c_str(), 0);
        backupCopied_ = false;
        return problem(std::strerror(err));
    }
    if (backupCopied_ && durable_ && NIMBREL_PLANT_FAULT != 4) // the copy's name, before the save changes
        SyncFolder(place_);
}

// The names that let a sweep after a crash know the exchange's name as ours
// whatever it holds: the new file by its swap name and its first one, the
// file replaced by the backup or by a guard link. Without a guard (no links
// allowed) a crash after the exchange leaves the old file hidden for good,
// which loses nothing.
void ReplaceFile::linkSwapNames()
{
    if (expectMissing_)
        return; // a rename that replaces nothing moves no other file into our names
    step("link");
    swapName_ = LinkHidden(FdPath(fd_), place_, Hidden::Swap);
    if (swapName_.empty())
        Fail(errno);
    struct stat backup {};
    const std::string backupName = place_.name() + ".bak";
    if (backup_ && fstatat(place_.dir(), backupName.c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(backup, found_))
        return;
    guardName_ = LinkHidden(FdPath(origFd_), place_);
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

// Puts the new file under the name. Another program may save by renaming
// its own file over the name at any moment, so the old file is exchanged
// for the new one, and what came out is checked: when it is not the file
// read, the exchange is undone and the other program's file stays.
void ReplaceFile::swapIn()
{
    const int dir = place_.dir();
    const char* name = place_.name().c_str();
    if (expectMissing_) {
        const char* temp = tempName_.c_str();
        if (Observed("rename", renameat2(dir, temp, dir, name, RENAME_NOREPLACE)) != 0) {
            if (errno == EEXIST)
                FailChanged();
            if (errno != EINVAL && errno != ENOSYS)
                Fail(errno);
            // No such renames on this filesystem: the check above must do.
            if (Observed("rename", renameat(dir, temp, dir, name)) != 0)
                Fail(errno);
        }
        tempName_.clear();
        return;
    }
    const char* swap = swapName_.c_str();
    if (Observed("exchange", renameat2(dir, swap, dir, name, RENAME_EXCHANGE)) != 0) {
        if (errno == ENOENT) // the server between removing its old save and naming the new one
            failReplaced();
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        if (Observed("rename", renameat(dir, swap, dir, name)) != 0)
            Fail(errno);
        swapName_.clear();
    } else {
        struct stat out {}, held {};
        const bool same = fstatat(dir, swap, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(out, found_) &&
                          fstat(origFd_, &held) == 0 && SameVersion(held, old_);
        if (!same) {
            int err = injected("undo");
            if (err == 0 && Observed("exchange", renameat2(dir, swap, dir, name, RENAME_EXCHANGE)) == 0)
                failReplaced(); // ours is back under the swap name, and goes
            // Ours was moved away meanwhile: theirs takes the empty name back.
            if (Observed("rename", renameat2(dir, swap, dir, name, RENAME_NOREPLACE)) == 0) {
                swapName_.clear();
                failReplaced();
            }
            if (err == 0)
                err = errno;
            // Theirs stays under the swap name, with no other name of ours
            // beside it: no sweep takes it for a leftover.
            const std::string kept = target_.substr(0, target_.size() - place_.name().size()) + swapName_;
            swapName_.clear();
            throw ReplaceFileError(BaseOf(target_) +
                                       " was replaced by another program meanwhile, and its new file could not be "
                                       "put back: it is kept as " +
                                       kept,
                                   err, true);
        }
    }
    // The old file's names go, the swap name first while the guard still
    // marks it as ours; a backup still holds it. Then the new file's first
    // name, a second one now.
    for (std::string* hidden : {&swapName_, &guardName_, &tempName_}) {
        if (!hidden->empty())
            Observed("unlink", unlinkat(dir, hidden->c_str(), 0));
        hidden->clear();
    }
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

void TakeOwnerAndMode(int fd, const struct stat& of)
{
    if (Observed("fchown", fchown(fd, of.st_uid, of.st_gid)) != 0 ||
        Observed("fchmod", fchmod(fd, of.st_mode & 07777)) != 0) // after chown: it clears set-id bits
        Fail(errno);
    if (NIMBREL_PLANT_FAULT != 7 && Observed("fsync", fsync(fd)) != 0)
        Fail(errno);
}

void ExchangeFiles(const WritePlace& place, const std::string& a, int fdA, const std::string& b, int fdB)
{
    const int dir = place.dir();
    struct stat sa {}, sb {};
    if ((fdA >= 0 && fstat(fdA, &sa) != 0) || fstat(fdB, &sb) != 0)
        Fail(errno);
    auto holds = [&](const std::string& name, const struct stat& st) {
        struct stat now {};
        return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, st);
    };
    const std::string folder = place.path().substr(0, place.path().size() - place.name().size());
    // The name whose file is no longer the one checked.
    auto replaced = [&] { return ReplacedMeanwhile(fdA >= 0 && !holds(a, sa) ? a : b); };
    if (const int err = Injected("exchange")) // tests put another program's save here
        Fail(err);
    if (fdA < 0) { // nothing under a: b only moves, and never over a file made meanwhile
        if (Observed("rename", renameat2(dir, b.c_str(), dir, a.c_str(), RENAME_NOREPLACE)) != 0) {
            if (errno == EEXIST)
                FailChanged();
            if (errno == ENOENT)
                throw ReplacedMeanwhile(b);
            if ((errno != EINVAL && errno != ENOSYS) || Observed("rename", renameat(dir, b.c_str(), dir, a.c_str())) != 0)
                Fail(errno);
        }
        if (!holds(a, sb)) {
            renameat(dir, a.c_str(), dir, b.c_str());
            throw ReplacedMeanwhile(b);
        }
    } else if (Observed("exchange", renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE)) == 0) {
        if (!holds(a, sb) || !holds(b, sa)) {
            const ReplaceFileError error = ReplacedMeanwhile(holds(b, sa) ? b : a);
            renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE);
            throw error;
        }
    } else {
        if (errno == ENOENT)
            throw replaced();
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        // No exchange on this filesystem: a's file is kept by a hidden link
        // beside b, b moves over a, and the link takes b's name. Two names
        // cannot change in one step: between the renames a's file has only
        // the kept name, which the next sweep gives b's name (a crash
        // there loses nothing).
        if (!holds(a, sa) || !holds(b, sb))
            throw replaced();
        const std::string keep = HiddenName(b, Hidden::Kept);
        if (Observed("link", linkat(AT_FDCWD, FdPath(fdA).c_str(), dir, keep.c_str(), AT_SYMLINK_FOLLOW)) != 0)
            Fail(errno);
        if (Observed("rename", renameat(dir, b.c_str(), dir, a.c_str())) != 0) {
            const int err = errno;
            unlinkat(dir, keep.c_str(), 0); // a still holds its file
            Fail(err);
        }
        if (Observed("rename", renameat(dir, keep.c_str(), dir, b.c_str())) != 0) {
            // a's file is only under the kept name now: the next run's
            // sweep gives it b's name.
            throw ReplaceFileError(BaseOf(b) + " could not be renamed (" + std::strerror(errno) +
                                       "): the file that was " + BaseOf(a) + " is kept as " + folder + keep +
                                       " until the next run names it " + BaseOf(b),
                                   errno, true);
        }
    }
    SyncFolder(place);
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
