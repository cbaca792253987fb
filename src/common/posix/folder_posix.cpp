// The folder held open by a descriptor: names are looked up in it, so a
// link swapped in above it later moves nothing.
#include "folder.h"

#include "path_parts.h"
#include "replace_file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

Folder Folder::Open(const std::string& path, Links links)
{
    Folder folder;
    folder.path_ = path;
    // Any opens the path as written, following every link; AsWrite reaches it as WritePlace
    // reaches the folder of a name inside it, so WritePlace's link rules govern the way there.
    if (links == Links::Any) {
        folder.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        try {
            const WritePlace place(JoinPath(path, "x"));
            folder.fd_ = place.openFolder();
        } catch (const ReplaceFileError& e) {
            // A refusal thrown by WritePlace becomes errno (EACCES where it carries no code), so a
            // caller seeing !reached() can still read why.
            errno = e.code() != 0 ? e.code() : EACCES;
        }
    }
    folder.reached_ = folder.fd_ >= 0;
    return folder;
}

Folder Folder::Make(const std::string& path)
{
    {
        const WritePlace place(path);
        // Made through the parent's descriptor; EEXIST falls through, so a folder already there is
        // opened like a new one.
        if (mkdirat(place.dir(), place.name().c_str(), 0777) == 0) {
            struct stat owner {};
            // The empty name with AT_EMPTY_PATH describes the parent descriptor itself; a failed
            // chown does not stop the make.
            if (geteuid() == 0 && fstatat(place.dir(), "", &owner, AT_EMPTY_PATH) == 0)
                (void)!fchownat(place.dir(), place.name().c_str(), owner.st_uid, owner.st_gid, AT_SYMLINK_NOFOLLOW);
            const int parent = place.openFolder();
            if (parent >= 0) {
                // Syncing the parent makes the new folder's entry durable.
                fsync(parent);
                ::close(parent);
            }
        } else if (errno != EEXIST) {
            throw ReplaceFileError(std::strerror(errno), errno);
        }
    }
    Folder folder = Open(path);
    if (!folder.reached())
        throw ReplaceFileError(std::strerror(errno), errno);
    return folder;
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(other.fd_)
    , reached_(other.reached_)
{
    // The moved-from Folder gives up the descriptor, so only one destructor closes it.
    other.fd_ = -1;
    other.reached_ = false;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Without this check, moving onto itself would close the descriptor it then keeps.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        reached_ = other.reached_;
        other.fd_ = -1;
        other.reached_ = false;
    }
    return *this;
}

void Folder::lockForNaming() const
{
    // Blocks until no other holder remains; an unreached folder takes no lock.
    if (fd_ >= 0)
        flock(fd_, LOCK_EX); // let go when the descriptor closes
}

bool Folder::stat(const std::string& name, FileStat& st) const
{
    if (fd_ < 0) {
        errno = ENOENT;
        return false;
    }
    return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::list(std::vector<std::string>& names) const
{
    // fdopendir takes over the descriptor it gets and closedir closes it, so it is given a
    // duplicate and fd_ stays open.
    const int listing = fd_ >= 0 ? dup(fd_) : -1;
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        // errno is saved first, since close may change it.
        const int err = fd_ < 0 ? ENOENT : errno;
        if (listing >= 0)
            ::close(listing);
        errno = err;
        return false;
    }
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return true;
}

bool Folder::remove(const std::string& name) const
{
    if (fd_ < 0) {
        errno = ENOENT;
        return false;
    }
    return unlinkat(fd_, name.c_str(), 0) == 0;
}

void Folder::sync() const
{
    if (fd_ >= 0)
        fsync(fd_);
}

bool Folder::readSmall(const std::string& name, std::size_t max, std::string& out, FileStat& st) const
{
    if (fd_ < 0)
        return false;
    // O_NONBLOCK lets a FIFO open without waiting for a writer; the regular-file check below then
    // keeps it from being read.
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.assign(max, '\0');
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A single read: a file longer than max yields its first max bytes, and a short read yields
    // fewer.
    const ssize_t n = regular ? ::read(fd, out.data(), max) : -1;
    ::close(fd);
    if (n < 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

} // namespace nimbrel
