#include "replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

int (*ReplaceFile::failureHook)(const char*) = nullptr;

namespace {

[[noreturn]] void Fail(int err) { throw ReplaceFileError(std::strerror(err)); }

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

// Follows symbolic links to the file that is really written.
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

} // namespace

ReplaceFile::ReplaceFile(const std::string& path)
{
    target_ = ResolveLinks(path);
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Fail(EISDIR);
        existed_ = true;
        mode_ = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    const std::string dir = DirOf(target_);
    // An unnamed file first: if the process dies while writing, nothing is
    // left behind. Filesystems without O_TMPFILE get a hidden named file.
    int err = injected("create");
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
    // No new file can be made beside it. A writable file is then rewritten
    // in place at commit, from a copy kept in the temporary directory.
    if (existed_ && access(target_.c_str(), W_OK) == 0 && (err == EACCES || err == EPERM || err == EROFS)) {
        const char* tmp = getenv("TMPDIR");
        fd_ = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            inPlace_ = true;
            return;
        }
    }
    Fail(err);
}

ReplaceFile::~ReplaceFile() { cleanup(); }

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
}

void ReplaceFile::commit()
{
    step("sync");
    if (fsync(fd_) != 0)
        Fail(errno);
    if (inPlace_) {
        step("rewrite");
        const off_t size = lseek(fd_, 0, SEEK_END);
        if (size < 0 || lseek(fd_, 0, SEEK_SET) != 0)
            Fail(errno);
        const int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0)
            Fail(errno);
        try {
            char buf[1 << 16];
            for (;;) {
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    Fail(errno);
                if (n == 0)
                    break;
                WriteAll(out, buf, static_cast<size_t>(n));
            }
            if (ftruncate(out, size) != 0 || fsync(out) != 0)
                Fail(errno);
        } catch (...) {
            close(out);
            throw;
        }
        close(out);
        committed_ = true;
        cleanup();
        return;
    }
    step("chmod");
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0)
        Fail(errno);
    if (existed_) {
        struct stat st {};
        if (stat(target_.c_str(), &st) == 0)
            (void)!fchown(fd_, st.st_uid, st.st_gid); // keeps the owner where allowed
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
    if (rename(tempName_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) { // makes the rename itself durable
        (void)fsync(dirFd);
        close(dirFd);
    }
    cleanup();
}

void ReplaceFile::cleanup() noexcept
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempName_.empty())
        unlink(tempName_.c_str());
    tempName_.clear();
}

} // namespace nimbrel
