#include "read_file.h"

#include "platform.h"

#include <algorithm>
#include <cerrno>

namespace nimbrel {

WholeFile ReadWholeFile(const std::string& path, uint64_t maxBytes)
{
    WholeFile f;
    // Binary, and non-blocking: a FIFO under the name must not hang the
    // caller, and no byte (CR, ^Z) may be taken for the end of a line or file.
    const int fd = platform::OpenForReading(path);
    if (fd < 0) {
        f.error = errno;
        return f;
    }
    auto done = [&](WholeFile::Status status, int error) {
        platform::CloseFile(fd);
        f.status = status;
        f.error = error;
        return f;
    };
    if (!platform::StatFd(fd, f.st))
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
                if (platform::ReadSome(fd, &more, 1) > 0) { // grew past the limit while it was read
                    f.bytes.clear();
                    return done(WholeFile::Status::TooLarge, 0);
                }
                break;
            }
            f.bytes.resize(std::min<uint64_t>(got + 65536, maxBytes)); // the file may have grown
        }
        const long long n = platform::ReadSome(fd, f.bytes.data() + got, f.bytes.size() - got);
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
