#include "replace_internal.h"

#include <fcntl.h>

namespace nimbrel {

using namespace detail;

namespace {

std::string NoLinkText(const std::string& why) { return "No backup can be kept: " + why; }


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

} // namespace nimbrel
