#include "open_writers.h"

#include "file_errors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nimbrel {

namespace {

constexpr unsigned long kKernelThread = 0x00200000; // PF_KTHREAD in /proc/PID/stat

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// One getdents64 block, reused for every directory read with it.
struct DirBuffer {
    alignas(dirent64) char bytes[32 * 1024];
};

// Calls f(name) for each entry of the open directory but "." and "..",
// until f returns false. Returns 0, or the errno that ended the reading.
template <class F>
int ForEachEntry(int dirFd, DirBuffer& buf, F f)
{
    for (;;) {
        const ssize_t n = getdents64(dirFd, buf.bytes, sizeof buf.bytes);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf.bytes + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (!f(name))
                return 0;
        }
    }
}

// A /proc entry's process id, or 0 for an entry that is not a process.
int PidOf(const char* name)
{
    int pid = 0;
    const char* end = name + std::strlen(name);
    const auto [ptr, ec] = std::from_chars(name, end, pid);
    return ec == std::errc() && ptr == end && pid > 0 ? pid : 0;
}

// "PID/what" and "PID/what/name", for openat on /proc.
class ProcPath {
public:
    explicit ProcPath(int pid)
        : tail_(std::to_chars(text_, text_ + 16, pid).ptr)
    {
        *tail_++ = '/';
    }
    const char* with(const char* what, const char* name = nullptr)
    {
        const auto room = static_cast<size_t>(text_ + sizeof text_ - tail_);
        if (name)
            std::snprintf(tail_, room, "%s/%s", what, name);
        else
            std::snprintf(tail_, room, "%s", what);
        return text_;
    }

private:
    char text_[320]; // a /proc/PID/fd entry's name is a number
    char* tail_;
};

// The file's contents at procFd/rel, up to size - 1 bytes and NUL ended;
// returns the length, or -1 with errno set.
ssize_t ReadSmall(int procFd, const char* rel, char* out, size_t size)
{
    const Fd fd(openat(procFd, rel, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    ssize_t n;
    do
        n = read(fd.get(), out, size - 1);
    while (n < 0 && errno == EINTR);
    out[n < 0 ? 0 : n] = 0;
    return n;
}

// The number after "key:" on one of text's lines, in the given base.
bool Field(const char* text, const char* key, int base, unsigned long long& value)
{
    const size_t keyLen = std::strlen(key);
    for (const char* line = text; *line;) {
        const char* eol = std::strchr(line, '\n');
        if (!eol)
            eol = line + std::strlen(line);
        if (std::strncmp(line, key, keyLen) == 0) {
            const char* v = line + keyLen;
            while (v < eol && (*v == ' ' || *v == '\t'))
                ++v;
            return std::from_chars(v, eol, value, base).ec == std::errc();
        }
        line = *eol ? eol + 1 : eol;
    }
    return false;
}

// Kernel threads and zombies hold no files: not counting them keeps
// "uninspected" to processes that could be writing.
bool HoldsNoFiles(int procFd, ProcPath& p)
{
    char stat[512];
    const ssize_t n = ReadSmall(procFd, p.with("stat"), stat, sizeof stat);
    if (n < 0)
        return errno == ENOENT || errno == ESRCH; // exited
    const char* rest = std::strrchr(stat, ')'); // the name may hold anything
    if (!rest)
        return false;
    char state = 0;
    unsigned long flags = 0;
    // state ppid pgrp session tty_nr tpgid flags
    if (std::sscanf(rest + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
        return false;
    return state == 'Z' || state == 'X' || (flags & kKernelThread) != 0;
}

enum class Verdict { NotWriting, Writing, Gone };

// Whether descriptor fdName of the process is open for writing on the
// file; fdinfo's "ino:" (where the kernel gives it) confirms the
// descriptor was not reused for another file since it was matched.
Verdict OpenForWriting(int procFd, ProcPath& p, const char* fdName, ino_t ino)
{
    char info[1024];
    if (ReadSmall(procFd, p.with("fdinfo", fdName), info, sizeof info) <= 0)
        return Verdict::Gone;
    unsigned long long flags = 0, infoIno = 0;
    if (!Field(info, "flags:", 8, flags))
        return Verdict::NotWriting;
    if (Field(info, "ino:", 10, infoIno) && infoIno != ino)
        return Verdict::NotWriting;
    return (flags & O_ACCMODE) != O_RDONLY ? Verdict::Writing : Verdict::NotWriting;
}

// The own process as /proc numbers it: with a /proc from another PID
// namespace getpid() would be a stranger's number.
int OwnPid(int procFd)
{
    char self[32];
    const ssize_t n = readlinkat(procFd, "self", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        if (const int pid = PidOf(self))
            return pid;
    }
    return getpid();
}

enum class LeaseAnswer { NoWriter, Writer, Unknown };

// Whether anybody at all has the file open for writing, asked of the
// kernel: a read lease is refused (EAGAIN) exactly while some descriptor
// or shared mapping in any process, any account, any PID namespace, is
// open for writing. Needs the file's owner's account or CAP_LEASE, and a
// filesystem with leases; Unknown otherwise.
LeaseAnswer AskByLease(const std::string& path, const struct stat& file)
{
    // O_NONBLOCK: a FIFO does not hang the open, and another holder's
    // write lease fails it instead of making it wait for that lease.
    const Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != file.st_ino ||
        st.st_dev != file.st_dev)
        return LeaseAnswer::Unknown;
    // A writer opening the file while the lease is held signals us: the
    // default signal, SIGIO, would end the process; SIGURG is ignored
    // unless handled. The lease is let go at once, so the writer is not
    // kept waiting.
    if (fcntl(fd.get(), F_SETSIG, SIGURG) != 0)
        return LeaseAnswer::Unknown;
    if (fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return LeaseAnswer::NoWriter;
    }
    return errno == EAGAIN ? LeaseAnswer::Writer : LeaseAnswer::Unknown;
}

// Whether this process is in group gid (its own or a supplementary one).
bool InGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    return std::find(groups, groups + std::max(n, 0), gid) != groups + std::max(n, 0);
}

// Whether the /proc mount leaves other accounts' processes out of what this
// process sees: mounted with hidepid=2 ("invisible") or 4 ("ptraceable"),
// and this process neither allowed to look at any process (CAP_SYS_PTRACE)
// nor, under "invisible", in the mount's gid= group. Those processes are
// then not even counted as uninspected.
bool HiddenByMount(int procFd)
{
    struct stat procState {};
    if (fstat(procFd, &procState) != 0)
        return false;
    char wanted[32]; // the mount's device as mountinfo writes it
    std::snprintf(wanted, sizeof wanted, "%u:%u", major(procState.st_dev), minor(procState.st_dev));
    std::string mounts;
    {
        const Fd fd(openat(procFd, "self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!fd)
            return false;
        char buf[8192];
        for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            mounts.append(buf, static_cast<size_t>(n));
        }
    }
    // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL…] - TYPE SOURCE SUPER"
    std::string_view hidepid, gid;
    for (std::string_view rest = mounts; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const size_t devAt = line.find(' ', line.find(' ') + 1);
        const size_t sep = line.find(" - ");
        if (devAt == std::string_view::npos || sep == std::string_view::npos ||
            line.substr(devAt + 1, line.find(' ', devAt + 1) - devAt - 1) != wanted ||
            line.substr(sep + 3, 5) != "proc ")
            continue;
        const std::string_view super = line.substr(line.rfind(' ') + 1);
        hidepid = gid = {};
        for (std::string_view opts = super; !opts.empty();) {
            const size_t comma = opts.find(',');
            const std::string_view opt = opts.substr(0, comma);
            opts = comma == std::string_view::npos ? std::string_view() : opts.substr(comma + 1);
            if (opt.substr(0, 8) == "hidepid=")
                hidepid = opt.substr(8);
            else if (opt.substr(0, 4) == "gid=")
                gid = opt.substr(4);
        }
    }
    const bool invisible = hidepid == "2" || hidepid == "invisible";
    if (!invisible && hidepid != "4" && hidepid != "ptraceable")
        return false;
    char status[4096];
    unsigned long long caps = 0;
    constexpr unsigned long long kSysPtrace = 1ull << 19; // CAP_SYS_PTRACE
    if (ReadSmall(procFd, "self/status", status, sizeof status) > 0 && Field(status, "CapEff:", 16, caps) &&
        (caps & kSysPtrace) != 0)
        return false;
    unsigned long long group = 0;
    if (invisible && !gid.empty() && std::from_chars(gid.data(), gid.data() + gid.size(), group).ec == std::errc() &&
        InGroup(static_cast<gid_t>(group)))
        return false;
    return true;
}

// Whether the process writes the file through a shared mapping, its
// descriptor perhaps long closed: a line of /proc/PID/maps with the file's
// device and inode, shared ("s") and writable ("w"); or shared and mapped
// from a descriptor open for writing, which map_files/ shows to those
// allowed to read it (it could be made writable again at any time).
Verdict WritesThroughMapping(int procFd, ProcPath& p, const struct stat& file)
{
    const Fd fd(openat(procFd, p.with("maps"), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT || errno == ESRCH ? Verdict::Gone : Verdict::NotWriting;
    char dev[32];
    const int devLen = std::snprintf(dev, sizeof dev, "%02x:%02x ", major(file.st_dev), minor(file.st_dev));
    char buf[16384];
    size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd.get(), buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Verdict::NotWriting;
        have += static_cast<size_t>(n);
        const char* line = buf;
        const char* end = buf + have;
        // "START-END PERMS OFFSET DEV INODE PATH"
        for (const char* nl; (nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line))));
             line = nl + 1) {
            const char* perms = static_cast<const char*>(std::memchr(line, ' ', static_cast<size_t>(nl - line)));
            if (!perms || nl - perms < 5 || perms[4] != 's')
                continue; // private: no write reaches the file
            const char* at = static_cast<const char*>(std::memchr(perms + 1, ' ', static_cast<size_t>(nl - perms - 1)));
            at = at ? static_cast<const char*>(std::memchr(at + 1, ' ', static_cast<size_t>(nl - at - 1))) : nullptr;
            if (!at || nl - at <= devLen || std::memcmp(at + 1, dev, static_cast<size_t>(devLen)) != 0)
                continue;
            unsigned long long ino = 0;
            const char* inoAt = at + 1 + devLen;
            if (std::from_chars(inoAt, nl, ino).ec != std::errc() || ino != file.st_ino)
                continue;
            if (perms[2] == 'w')
                return Verdict::Writing;
            char range[64];
            const auto rangeLen = static_cast<size_t>(perms - line);
            if (rangeLen >= sizeof range)
                continue;
            std::memcpy(range, line, rangeLen);
            range[rangeLen] = 0;
            struct stat link {};
            if (fstatat(procFd, p.with("map_files", range), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                (link.st_mode & S_IWUSR) != 0)
                return Verdict::Writing;
        }
        // Keep the unfinished line; one longer than the buffer is cut short
        // (a path of thousands of bytes), the fields before it intact.
        have = static_cast<size_t>(end - line);
        if (have == sizeof buf)
            have = 0;
        std::memmove(buf, line, have);
    }
}

// The /proc walk: every process but this one with a descriptor open for
// writing on the file, or a shared mapping it may write through.
// ownWriting tells whether this process has one.
WriterCheck ScanProcesses(const struct stat& file, bool& ownWriting)
{
    WriterCheck check;
    ownWriting = false;
    const Fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs fs {};
    if (!proc || fstatfs(proc.get(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
        check.processesHidden = true;
        return check;
    }
    const int own = OwnPid(proc.get());
    bool sawInit = own == 1;

    // Buffers are made once per check, not per process: at a few hundred
    // processes the check is syscall bound.
    const auto procBuf = std::make_unique<DirBuffer>();
    const auto fdBuf = std::make_unique<DirBuffer>();

    const int listed = ForEachEntry(proc.get(), *procBuf, [&](const char* entry) {
        const int pid = PidOf(entry);
        if (pid == 1)
            sawInit = true;
        if (pid == 0)
            return true;
        ProcPath p(pid);
        const Fd fds(openat(proc.get(), p.with("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds) {
            if ((errno == EACCES || errno == EPERM) && !HoldsNoFiles(proc.get(), p))
                ++check.uninspected;
            return true; // ENOENT and the like: exited meanwhile
        }
        bool denied = false;
        bool writing = false;
        const int scanned = ForEachEntry(fds.get(), *fdBuf, [&](const char* fdName) {
            struct statx sx {};
            // Cached attributes only: a descriptor on an unreachable network
            // share must not stall the check; device and inode are known
            // without asking the server.
            if (statx(fds.get(), fdName, AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) {
                denied = errno == EACCES || errno == EPERM;
                return !denied; // ENOENT: closed meanwhile
            }
            if (sx.stx_ino != file.st_ino || makedev(sx.stx_dev_major, sx.stx_dev_minor) != file.st_dev)
                return true;
            writing = OpenForWriting(proc.get(), p, fdName, file.st_ino) == Verdict::Writing;
            return !writing;
        });
        if (denied || scanned == EACCES || scanned == EPERM) {
            ++check.uninspected;
            return true;
        }
        if (!writing) {
            const Verdict mapped = WritesThroughMapping(proc.get(), p, file);
            if (mapped == Verdict::Gone)
                return true;
            writing = mapped == Verdict::Writing;
        }
        if (pid == own) {
            ownWriting = writing;
            return true;
        }
        if (!writing)
            return true;
        char comm[64];
        const ssize_t n = ReadSmall(proc.get(), p.with("comm"), comm, sizeof comm);
        if (n < 0 && (errno == ENOENT || errno == ESRCH))
            return true; // exited: its descriptors are closed
        std::string name(comm, n > 0 ? static_cast<size_t>(n) : 0);
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        check.writers.push_back({pid, std::move(name)});
        return true;
    });
    // hidepid=2 leaves other accounts' processes out of the listing: the
    // mount says so, and init (root's) missing from it shows it too.
    if (listed != 0 || !sawInit || HiddenByMount(proc.get()))
        check.processesHidden = true;
    std::sort(check.writers.begin(), check.writers.end(),
              [](const OpenWriter& a, const OpenWriter& b) { return a.pid < b.pid; });
    return check;
}

} // namespace

WriterCheck FindOpenWriters(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw CannotOpenFile(path, std::strerror(errno));
    }
    bool ownWriting = false;
    WriterCheck check = ScanProcesses(st, ownWriting);
    if (!check.processesHidden || !check.writers.empty())
        return check;
    // The walk could not see every process: only the kernel can still say
    // whether anybody writes. Its lease makes a writer that opens the file
    // without waiting (O_NONBLOCK) in that instant fail, so it is asked
    // only here, never where the walk answers.
    const LeaseAnswer lease = AskByLease(path, st);
    if (lease == LeaseAnswer::NoWriter)
        return {};
    // Somebody writes but nobody was found: unless this process is the
    // writer, or the writer has closed meanwhile (asked again), it is one
    // the walk cannot see.
    if (lease == LeaseAnswer::Writer && !ownWriting && AskByLease(path, st) == LeaseAnswer::Writer)
        check.unseenWriter = true;
    return check;
}

} // namespace nimbrel
