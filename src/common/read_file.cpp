#include "read_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nimbrel {

WholeFile ReadWholeFile(const std::string& path, uint64_t maxBytes)
{
    WholeFile f;
    // Non-blocking open: a FIFO under the name must not hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        f.error = errno;
        return f;
    }
    auto done = [&](WholeFile::Status status, int error) {
        close(fd);
        f.status = status;
        f.error = error;
        return f;
    };
    if (fstat(fd, &f.st) != 0)
        return done(WholeFile::Status::Failed, errno);
    if (S_ISDIR(f.st.st_mode))
        return done(WholeFile::Status::Failed, EISDIR);
    if (!S_ISREG(f.st.st_mode))
        return done(WholeFile::Status::NotRegular, 0);
    const uint64_t size = f.st.st_size > 0 ? static_cast<uint64_t>(f.st.st_size) : 0;
    if (size > maxBytes)
        return done(WholeFile::Status::TooLarge, 0);
    // One byte more than the file holds: the read that finds its end needs
    // no larger buffer (growing one copies everything read so far).
    f.bytes.resize(static_cast<size_t>(std::min<uint64_t>(size + 1, maxBytes)));
    size_t got = 0;
    for (;;) {
        if (got == f.bytes.size()) {
            if (got >= maxBytes) {
                char more;
                ssize_t n;
                while ((n = read(fd, &more, 1)) < 0 && errno == EINTR) {
                }
                if (n > 0) { // grew past the limit while it was read
                    f.bytes.clear();
                    return done(WholeFile::Status::TooLarge, 0);
                }
                break;
            }
            f.bytes.resize(std::min<uint64_t>(got + 65536, maxBytes)); // the file may have grown
        }
        const ssize_t n = read(fd, f.bytes.data() + got, f.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            f.bytes.clear();
            return done(WholeFile::Status::Failed, err);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    f.bytes.resize(got);
    return done(WholeFile::Status::Read, 0);
}

} // namespace nimbrel
