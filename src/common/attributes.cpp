#include "replace_internal.h"

#include <fcntl.h>
#include <vector>
#include <sys/xattr.h>

namespace nimbrel {

using namespace detail;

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

void TakeOwnerAndMode(int fd, const struct stat& of)
{
    if (Observed("fchown", fchown(fd, of.st_uid, of.st_gid)) != 0 ||
        Observed("fchmod", fchmod(fd, of.st_mode & 07777)) != 0) // after chown: it clears set-id bits
        Fail(errno);
    if (NIMBREL_PLANT_FAULT != 7 && Observed("fsync", fsync(fd)) != 0)
        Fail(errno);
}

} // namespace nimbrel
