/*
 * Reads files with POSIX calls and records each file's identity: device, inode, size, and
 * modification and change times in nanoseconds. Callers compare identities to tell whether the
 * file on disk is still the one they parsed. ReadWholeFile reports Missing, Unreadable or Read.
 * RecentlyChanged flags an identity too fresh to vouch for the bytes.
 */
#include "file_state.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::ini {

namespace {

FileIdentity FromStat(const struct stat& st)
{
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

} // namespace

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st {};
    // A failed stat returns a default identity; FromStat is the only path that sets exists.
    if (stat(path.c_str(), &st) != 0)
        return {};
    return FromStat(st);
}

FileContent ReadWholeFile(const std::string& path)
{
    FileContent result;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.outcome = errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
        // A file that exists but cannot be opened still gets its identity from stat, when stat can
        // reach it.
        if (errno != ENOENT)
            result.identity = IdentityOf(path);
        return result;
    }
    struct stat st {};
    // A directory can be opened read-only but holds no text, so it counts as unreadable.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        result.outcome = ReadOutcome::Unreadable;
        result.identity = IdentityOf(path);
        return result;
    }
    // The identity comes from the open descriptor, so it describes the file whose bytes are read
    // even if the path is replaced meanwhile.
    result.identity = FromStat(st);
    std::string bytes;
    bytes.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    size_t got = 0;
    for (;;) {
        // Growing by 64 KiB whenever the buffer fills means one more read always confirms the end:
        // a 100-byte file fills 100 bytes, grows to 65636, then reads 0.
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file may have grown
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            result.outcome = ReadOutcome::Unreadable;
            return result;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    result.bytes = std::move(bytes);
    result.outcome = ReadOutcome::Read;
    return result;
}

bool RecentlyChanged(const FileIdentity& id)
{
    if (!id.exists)
        return false;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    // Kernel time stamps advance in timer ticks (a few ms); a margin well
    // above that keeps a second write within the same tick from hiding.
    constexpr int64_t kMarginNs = 50'000'000;
    return nowNs - id.mtimeNs < kMarginNs || nowNs - id.ctimeNs < kMarginNs;
}

} // namespace nimbrel::ini
