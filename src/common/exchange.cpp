#include "replace_internal.h"

#include "path_parts.h"
#include <fcntl.h>
#include <stdio.h>

namespace nimbrel {

using namespace detail;

namespace detail {

std::string LinkHidden(const std::string& path, const WritePlace& place, Hidden kind)
{
    for (int attempt = 0;; ++attempt) {
        std::string name = HiddenName(place.name(), kind);
        if (Observed("link", linkat(AT_FDCWD, path.c_str(), place.dir(), name.c_str(), AT_SYMLINK_FOLLOW)) == 0)
            return name;
        if (errno != EEXIST || attempt > 100)
            return {};
    }
}

} // namespace detail

// The names that let a sweep after a crash know the exchange's name as ours
// whatever it holds: the new file by its swap name and its first one, the
// file replaced by the backup or by a guard link. Without a guard (no links
// allowed) a crash after the exchange leaves the old file hidden for good,
// which loses nothing.
void ReplaceFile::linkSwapNames()
{
    if (expectMissing_)
        return; // a rename that replaces nothing moves no other file into our names
    step("link");
    swapName_ = LinkHidden(FdPath(fd_), place_, Hidden::Swap);
    if (swapName_.empty())
        Fail(errno);
    struct stat backup {};
    const std::string backupName = place_.name() + ".bak";
    if (backup_ && fstatat(place_.dir(), backupName.c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(backup, found_))
        return;
    guardName_ = LinkHidden(FdPath(origFd_), place_);
}

// Puts the new file under the name. Another program may save by renaming
// its own file over the name at any moment, so the old file is exchanged
// for the new one, and what came out is checked: when it is not the file
// read, the exchange is undone and the other program's file stays.
void ReplaceFile::swapIn()
{
    const int dir = place_.dir();
    const char* name = place_.name().c_str();
    if (expectMissing_) {
        const char* temp = tempName_.c_str();
        if (Observed("rename", renameat2(dir, temp, dir, name, RENAME_NOREPLACE)) != 0) {
            if (errno == EEXIST)
                FailChanged();
            if (errno != EINVAL && errno != ENOSYS)
                Fail(errno);
            // No such renames on this filesystem: the check above must do.
            if (Observed("rename", renameat(dir, temp, dir, name)) != 0)
                Fail(errno);
        }
        tempName_.clear();
        return;
    }
    const char* swap = swapName_.c_str();
    if (Observed("exchange", renameat2(dir, swap, dir, name, RENAME_EXCHANGE)) != 0) {
        if (errno == ENOENT) // the server between removing its old save and naming the new one
            failReplaced();
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        if (Observed("rename", renameat(dir, swap, dir, name)) != 0)
            Fail(errno);
        swapName_.clear();
    } else {
        struct stat out {}, held {};
        const bool same = fstatat(dir, swap, &out, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(out, found_) &&
                          fstat(origFd_, &held) == 0 && SameVersion(held, old_);
        if (!same) {
            int err = injected("undo");
            if (err == 0 && Observed("exchange", renameat2(dir, swap, dir, name, RENAME_EXCHANGE)) == 0)
                failReplaced(); // ours is back under the swap name, and goes
            // Ours was moved away meanwhile: theirs takes the empty name back.
            if (Observed("rename", renameat2(dir, swap, dir, name, RENAME_NOREPLACE)) == 0) {
                swapName_.clear();
                failReplaced();
            }
            if (err == 0)
                err = errno;
            // Theirs stays under the swap name, with no other name of ours
            // beside it: no sweep takes it for a leftover.
            const std::string kept = target_.substr(0, target_.size() - place_.name().size()) + swapName_;
            swapName_.clear();
            throw ReplaceFileError(BaseOf(target_) +
                                       " was replaced by another program meanwhile, and its new file could not be "
                                       "put back: it is kept as " +
                                       kept,
                                   err, true);
        }
    }
    // The old file's names go, the swap name first while the guard still
    // marks it as ours; a backup still holds it. Then the new file's first
    // name, a second one now.
    for (std::string* hidden : {&swapName_, &guardName_, &tempName_}) {
        if (!hidden->empty())
            Observed("unlink", unlinkat(dir, hidden->c_str(), 0));
        hidden->clear();
    }
}

void ExchangeFiles(const WritePlace& place, const std::string& a, int fdA, const std::string& b, int fdB)
{
    const int dir = place.dir();
    struct stat sa {}, sb {};
    if ((fdA >= 0 && fstat(fdA, &sa) != 0) || fstat(fdB, &sb) != 0)
        Fail(errno);
    auto holds = [&](const std::string& name, const struct stat& st) {
        struct stat now {};
        return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, st);
    };
    const std::string folder = place.path().substr(0, place.path().size() - place.name().size());
    // The name whose file is no longer the one checked.
    auto replaced = [&] { return ReplacedMeanwhile(fdA >= 0 && !holds(a, sa) ? a : b); };
    if (const int err = Injected("exchange")) // tests put another program's save here
        Fail(err);
    if (fdA < 0) { // nothing under a: b only moves, and never over a file made meanwhile
        if (Observed("rename", renameat2(dir, b.c_str(), dir, a.c_str(), RENAME_NOREPLACE)) != 0) {
            if (errno == EEXIST)
                FailChanged();
            if (errno == ENOENT)
                throw ReplacedMeanwhile(b);
            if ((errno != EINVAL && errno != ENOSYS) || Observed("rename", renameat(dir, b.c_str(), dir, a.c_str())) != 0)
                Fail(errno);
        }
        if (!holds(a, sb)) {
            renameat(dir, a.c_str(), dir, b.c_str());
            throw ReplacedMeanwhile(b);
        }
    } else if (Observed("exchange", renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE)) == 0) {
        if (!holds(a, sb) || !holds(b, sa)) {
            const ReplaceFileError error = ReplacedMeanwhile(holds(b, sa) ? b : a);
            renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE);
            throw error;
        }
    } else {
        if (errno == ENOENT)
            throw replaced();
        if (errno != EINVAL && errno != ENOSYS)
            Fail(errno);
        // No exchange on this filesystem: a's file is kept by a hidden link
        // beside b, b moves over a, and the link takes b's name. Two names
        // cannot change in one step: between the renames a's file has only
        // the kept name, which the next sweep gives b's name (a crash
        // there loses nothing).
        if (!holds(a, sa) || !holds(b, sb))
            throw replaced();
        const std::string keep = HiddenName(b, Hidden::Kept);
        if (Observed("link", linkat(AT_FDCWD, FdPath(fdA).c_str(), dir, keep.c_str(), AT_SYMLINK_FOLLOW)) != 0)
            Fail(errno);
        if (Observed("rename", renameat(dir, b.c_str(), dir, a.c_str())) != 0) {
            const int err = errno;
            unlinkat(dir, keep.c_str(), 0); // a still holds its file
            Fail(err);
        }
        if (Observed("rename", renameat(dir, keep.c_str(), dir, b.c_str())) != 0) {
            // a's file is only under the kept name now: the next run's
            // sweep gives it b's name.
            throw ReplaceFileError(BaseOf(b) + " could not be renamed (" + std::strerror(errno) +
                                       "): the file that was " + BaseOf(a) + " is kept as " + folder + keep +
                                       " until the next run names it " + BaseOf(b),
                                   errno, true);
        }
    }
    SyncFolder(place);
}

} // namespace nimbrel
