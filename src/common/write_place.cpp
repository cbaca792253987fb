/*
 * Resolves a path into an open handle on the folder that holds its final name, plus that name. It
 * walks one component at a time with O_PATH and O_NOFOLLOW, so each folder used is the one that
 * was examined. A link met on the way is expanded by putting its text in front of the parts still
 * to walk, with at most 40 expansions in all. Links owned by neither this account nor root are
 * refused. WritePlace then owns the folder descriptor and opens or stats names beside the target
 * relative to it, never following a link.
 */
#include "replace_internal.h"

#include "path_parts.h"
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <utility>

namespace nimbrel {

using namespace detail;

namespace {

// Adds a slash only between two pieces: an empty text or one ending in '/' gets none, so "/" and
// "etc" give "/etc".
void AppendPart(std::string& text, const std::string& part)
{
    if (!text.empty() && text.back() != '/')
        text += '/';
    text += part;
}

// The text of the link open (O_PATH) as fd.
std::string LinkText(int fd, const struct stat& st)
{
    // A link's st_size is its text length. One spare byte, or 4096 bytes when the size reads 0,
    // lets a result that fills the buffer signal possible truncation.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    for (;;) {
        // With an empty name and an O_PATH descriptor on a link, readlinkat reads that link
        // itself.
        const ssize_t n = readlinkat(fd, "", link.data(), link.size());
        if (n < 0)
            Fail(errno);
        if (static_cast<size_t>(n) < link.size()) {
            link.resize(static_cast<size_t>(n));
            return link;
        }
        // The text filled the buffer, so the link may have changed since fstat: double the buffer
        // and read again.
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
    // Splits at slashes, dropping empty pieces, so "a//b/" gives "a" and "b". The pieces go ahead
    // of the remaining parts, so a link's text is walked before whatever followed the link.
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
    // Stays "." when the path has no parts, as with "/" or "//". The start folder itself is then
    // the place.
    name_ = ".";
    try {
        for (int hops = 0; !parts.empty();) {
            std::string part = std::move(parts.front());
            parts.pop_front();
            const bool last = parts.empty();
            name_ = part;
            // With NotLast the final part is never opened, so a link there is kept as the name
            // instead of being followed.
            if (last && links == Links::NotLast)
                break;
            const int fd = openat(at, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // Only the final part may be missing; an ENOENT earlier in the path fails.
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
                    // Counts expansions across the whole walk, not per link: the 41st fails with
                    // ELOOP.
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
                // An absolute link restarts from the root. A relative one keeps `at`, the folder
                // holding the link, because its parts resolve from there.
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
            // A final part that exists and is not a link stays a name in `at`, even if it is a
            // folder. A non-folder before the end fails with ENOTDIR.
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
        // Closes the folder currently held. Descriptors opened inside an iteration are closed
        // before each throw above.
        close(at);
        throw;
    }
    dir_ = at;
    path_ = text;
    // For example, "/etc" and "hosts" give "/etc/hosts". A relative path starts from empty text,
    // so "a/b" stays "a/b".
    AppendPart(path_, name_);
}

WritePlace::~WritePlace()
{
    if (dir_ >= 0)
        close(dir_);
}

// The moved-from object holds -1, so its destructor closes nothing.
WritePlace::WritePlace(WritePlace&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)), name_(std::move(other.name_)), path_(std::move(other.path_))
{
}

// Swapping hands this object's old descriptor to `other`, which closes it when destroyed.
WritePlace& WritePlace::operator=(WritePlace&& other) noexcept
{
    std::swap(dir_, other.dir_);
    std::swap(name_, other.name_);
    std::swap(path_, other.path_);
    return *this;
}

// Reopens the held O_PATH folder as a readable descriptor owned by the caller; returns -1 with
// errno on failure.
int WritePlace::openFolder() const { return openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int WritePlace::openBeside(const std::string& name) const
{
    // O_NOFOLLOW makes the open fail on a link. O_NONBLOCK keeps it from waiting on a FIFO.
    return openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool WritePlace::statBeside(const std::string& name, FileStat& st) const
{
    // AT_SYMLINK_NOFOLLOW stats a link itself, not what it points to.
    return fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace nimbrel
