#include "restore.h"

#include "update_internal.h"
#include "backup.h"
#include "file_lock.h"
#include "path_parts.h"
#include "user_error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace nimbrel {

using namespace ini;
using namespace update_detail;

namespace {

bool SameVersion(const FileStat& a, const FileStat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A backup that cannot take the world save's place as it is (the save's
// owner or mode cannot be given to it, or it has other names) has its bytes
// put back instead, as apply writes them: in place where the owner cannot be
// kept, the space reserved first and termination signals held. The replaced
// content becomes the new backup by apply's rules (a copy where no link can
// be kept), so this restore can be undone by another.
void RestoreContent(const std::string& worldSavePath, const FileLock& lock, int bakFd, const FileStat& bak,
                    const std::string& failure)
{
    const std::string backupName = lock.place().name() + ".bak";
    ReplaceFile file(worldSavePath, Links::NotLast);
    file.expect(lock.version());
    file.keepBackup(false);
    file.beforeReplace([&] {
        RefuseWriters(worldSavePath, failure);
        // The old save takes the backup's name: that must still be the
        // backup read, not a file put there meanwhile.
        FileStat now {};
        if (!lock.place().statBeside(backupName, now) || !SameVersion(now, bak))
            throw ReplacedMeanwhile(backupName);
    });
    std::string buffer(size_t(1) << 20, '\0');
    for (uint64_t at = 0;;) {
        const long long n = platform::ReadAt(bakFd, buffer.data(), buffer.size(), at);
        if (n < 0)
            throw ReplaceFileError(std::strerror(errno), errno);
        if (n == 0)
            break;
        file.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        at += static_cast<uint64_t>(n);
    }
    file.commit();
}

} // namespace

void SettleBackup(const std::string& worldSavePath)
{
    try {
        const FileLock lock(worldSavePath, Links::NotLast);
        if (lock.openError() != ELOOP) // restore refuses a link, and says so
            SweepLeftovers(worldSavePath, Links::NotLast);
    } catch (const ReplaceFileError& e) {
        throw WriteFailure("Unable to write to " + worldSavePath, worldSavePath, e);
    }
}

bool RestoreBackup(const std::string& worldSavePath)
{
    const std::string backup = BackupPathOf(worldSavePath);
    const std::string failure = "Unable to write to " + worldSavePath;
    auto refuse = [&](const std::string& reason) { return UserError(failure, worldSavePath, reason).tellReason(); };
    int bakFd = -1;
    bool backupLeft = false;
    try {
        // Neither name is followed: a link under either would let whoever
        // made it choose which file the swap writes (any file, for root).
        const FileLock lock(worldSavePath, Links::NotLast);
        if (lock.openError() == ELOOP)
            throw refuse(worldSavePath + " is a symbolic link: restore takes only the world save's own path");
        SweepLeftovers(worldSavePath, Links::NotLast);
        if (lock.fd() < 0 && lock.openError() != ENOENT)
            throw UserError(failure, worldSavePath, std::strerror(lock.openError()));
        if (lock.fd() >= 0 && !S_ISREG(lock.version().st_mode))
            throw UserError(failure, worldSavePath, kNotRegularReason);
        if (lock.fd() >= 0)
            RefuseWriters(worldSavePath, failure);
        const WritePlace& place = lock.place();
        const std::string backupName = place.name() + ".bak";
        bakFd = place.openBeside(backupName);
        FileStat bak {};
        if (bakFd < 0 && errno == ELOOP)
            throw UserError("No backup to restore", backup, kNotRegularReason);
        if (bakFd < 0 || !platform::StatFd(bakFd, bak))
            throw UserError("No backup to restore", backup, std::strerror(errno));
        if (!S_ISREG(bak.st_mode))
            throw UserError("No backup to restore", backup, kNotRegularReason);
        // Each name is replaced as a save is: write protection holds, and
        // the world save keeps its owner, group and mode.
        CheckMayReplace(bakFd, bak);
        // Only the backup of the save's owner or of the caller is taken: one
        // another account put under the name (in a sticky folder, say) would
        // become the server's save, or the caller's.
        const std::string foreign = BaseOf(backup) + " belongs to another account (uid " + std::to_string(bak.st_uid) + ")";
        if (lock.fd() >= 0) {
            const FileStat& world = lock.version();
            CheckMayReplace(lock.fd(), world);
            if (bak.st_uid != world.st_uid && bak.st_uid != platform::EffectiveUser())
                throw refuse(foreign + ", neither the world save's owner nor you: it is not restored");
            if (bak.st_uid != world.st_uid || bak.st_gid != world.st_gid ||
                (bak.st_mode & 07777) != (world.st_mode & 07777)) {
                // A backup with other names is another file too: never changed.
                if (bak.st_nlink != 1 || !CanKeepOwner(world)) {
                    RestoreContent(worldSavePath, lock, bakFd, bak, failure);
                    platform::CloseFile(bakFd);
                    return true;
                }
                // Synced before the swap, or a crash could leave the swap
                // on disk and the restored save with the backup's owner.
                TakeOwnerAndMode(bakFd, world);
            }
            RefuseWriters(worldSavePath, failure); // again, right before the swap
        } else if (bak.st_uid != platform::EffectiveUser()) {
            throw refuse(foreign + " and there is no world save beside it: it is not restored");
        }
#ifdef _WIN32
        // Windows renames nothing over the save while its lock holds it
        // open, but ReplaceFileW can replace it, given a backup let go.
        if (lock.fd() >= 0) {
            platform::CloseFile(bakFd);
            bakFd = -1;
            ReplaceWithNeighbour(place, place.name(), lock.version(), backupName, bak);
        } else {
            ExchangeFiles(place, place.name(), lock.fd(), backupName, bakFd);
        }
#else
        // One step: both names stay valid throughout.
        ExchangeFiles(place, place.name(), lock.fd(), backupName, bakFd);
#endif
        FileStat kept {};
        backupLeft = place.statBeside(backupName, kept);
    } catch (const ReplaceFileError& e) {
        platform::CloseFile(bakFd);
        throw WriteFailure(failure, worldSavePath, e);
    } catch (...) {
        platform::CloseFile(bakFd);
        throw;
    }
    platform::CloseFile(bakFd);
    return backupLeft;
}

} // namespace nimbrel
