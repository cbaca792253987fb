/*
 * Carries out the platform calls on POSIX systems as thin wrappers over the system calls, which
 * report failure the way the system does: -1, false or empty, with errno left as the call set it.
 * Reads retry only on EINTR. ProcessStartTime joins two procfs files: the process's start in clock
 * ticks since boot, and the boot time. TuneHeap steers glibc's malloc through mallopt, sbrk and
 * madvise. Neither keeps state between calls.
 */
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace nimbrel::platform {

// O_NONBLOCK keeps open from waiting for a writer when the name is a FIFO. O_CLOEXEC keeps the
// descriptor out of exec'd children.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void CloseFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool StatFd(int fd, FileStat& st) { return ::fstat(fd, &st) == 0; }

bool StatPath(const std::string& path, FileStat& st) { return ::stat(path.c_str(), &st) == 0; }

bool StatLink(const std::string& path, FileStat& st) { return ::lstat(path.c_str(), &st) == 0; }

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

long long ReadSome(int fd, char* into, size_t max)
{
    for (;;) {
        const ssize_t n = ::read(fd, into, max);
        // Any other error, and any count including 0 at the end, goes straight back. Only an
        // interrupted call is tried again.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

long long ReadAt(int fd, char* into, size_t count, uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void AdviseSequential(int fd) { (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// Seconds and nanoseconds folded into one count, e.g. 12 s and 500 ns give 12,000,000,500. The
// int64_t widening is done before the multiply so it cannot overflow a 32-bit time_t.
int64_t ModifiedNs(const FileStat& st) { return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec; }

int64_t ChangedNs(const FileStat& st) { return int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec; }

bool SameFile(const FileStat& a, const FileStat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool LocalTime(int64_t seconds, std::tm& out)
{
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

const char* FindLastByte(const char* data, size_t n, char c)
{
    return static_cast<const char*>(memrchr(data, c, n));
}

std::string ResolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath writes into the PATH_MAX buffer; on failure the empty string carries the errno it
    // set.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    // lexically_normal drops "." and folds "x/.." without touching the disk, so links stay as
    // named.
    return ec ? path : abs.lexically_normal().string();
}

bool FolderNames(const std::string& dir, std::vector<std::string>& names)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    // Names are appended to what the vector already holds, in readdir's order.
    while (const dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    ::closedir(d);
    return true;
}

void Wipe(void* data, size_t size) { explicit_bzero(data, size); }

std::string ErrorText(int error) { return std::strerror(error); }

int ProcessId() { return static_cast<int>(::getpid()); }

unsigned EffectiveUser() { return ::geteuid(); }

std::optional<std::time_t> ProcessStartTime(long pid)
{
    // The line's fields are split at single blanks. Only the command name, in brackets, can
    // contain blanks.
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(statFile, line))
        return std::nullopt;
    // The name in brackets may hold blanks and brackets: fields follow the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(line).substr(close + 1);
    unsigned long long ticks = 0;
    // The first token after ')' is field 3, so counting from 3 lands on field 22, the start time
    // in clock ticks since boot. A missing or non-numeric field 22 fails from_chars and gives
    // nothing.
    for (int field = 3; field <= 22; ++field) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (field == 22 && std::from_chars(rest.data(), rest.data() + end, ticks).ec != std::errc())
            return std::nullopt;
        rest.remove_prefix(end);
    }
    std::ifstream bootFile("/proc/stat");
    long long boot = -1;
    // Each line's first word is read. A line that is not btime has its rest discarded by getline.
    for (std::string key; bootFile >> key;) {
        if (key == "btime") {
            bootFile >> boot;
            break;
        }
        std::getline(bootFile, key);
    }
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (boot < 0 || perSecond <= 0)
        return std::nullopt;
    // Boot seconds plus ticks over ticks per second, e.g. boot 1,000,000 and 250,000 ticks at 100
    // per second give 1,002,500.
    return static_cast<std::time_t>(boot + static_cast<long long>(ticks / static_cast<unsigned long long>(perSecond)));
}

void TuneHeap(size_t pad)
{
    constexpr size_t kLarge = size_t(2) << 20;
    constexpr uintptr_t kPage = 4096;
    // The pad is held between 4 MiB and 1 GiB, e.g. 1 MiB becomes 4 MiB. Larger requests are
    // mmapped, trimming waits for twice the pad, and each heap growth adds the pad.
    pad = std::clamp<size_t>(pad, 2 * kLarge, size_t(1) << 30);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(pad));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * pad));
    mallopt(M_TOP_PAD, static_cast<int>(pad));
    // The heap goes on from just below the next 2 MiB boundary: the bytes
    // further below would be 4 KiB pages, each touched page a fault of its
    // own. The allocator steps over a break moved by someone else.
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    // Rounded up to a 2 MiB boundary. E.g. a break at 0xA01000 gives 0xC00000. The gap of 0x1FF000
    // exceeds a page, so sbrk moves the break to 0xBFF000, one page below the boundary.
    const uintptr_t from = (before + kLarge - 1) & ~(kLarge - 1);
    if (from - before > kPage)
        (void)sbrk(static_cast<intptr_t>(from - before - kPage));
    // One block over the whole pad: the allocator writes its bookkeeping
    // at the block's two ends only, the first in the page below the
    // boundary, so no page above it is touched before the advice is given.
    void* grow = malloc(pad - kLarge);
    // The break rounded down to a 2 MiB boundary. Only the whole 2 MiB spans between from and to
    // get the huge page advice.
    const uintptr_t to = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kLarge - 1);
    if (grow && to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // only advice
    free(grow);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void Utf8Console() {}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

} // namespace nimbrel::platform
