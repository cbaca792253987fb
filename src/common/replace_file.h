#pragma once
// Replacing a file's whole content in one step: the new bytes go to a hidden
// temporary file beside it, are synced, and are renamed over the file, so a
// crash or a failure leaves either the old file or the new one, never half.
//
// The file stays the server's: a file the caller may not write is refused,
// only regular files are replaced, and the replacement keeps the old file's
// owner, group, mode and extended attributes (ACLs among them). Where those
// cannot be kept, or no new file can be made beside it, the content is
// rewritten in place instead, after reserving the space it needs.
//
// Nimbrel follows symbolic links itself, so the kernel's guard for sticky
// folders never sees them: a link is followed for a write only where it
// belongs to the caller or to root, at every step of the way, and every
// operation then goes through the folder held open, never through the name
// again.
#include "user_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include "platform.h"
#include <sys/stat.h>
#include <vector>

namespace nimbrel {

// A failed step of replacing a file; reason() is the system's text, or,
// where told(), a sentence that says itself what to do.
class ReplaceFileError : public std::runtime_error {
public:
    explicit ReplaceFileError(const std::string& reason, int code = 0, bool told = false)
        : std::runtime_error(reason), code_(code), told_(told)
    {
    }
    std::string reason() const { return what(); }
    int code() const { return code_; } // errno, or 0 where the system gave none
    bool told() const { return told_; }

private:
    int code_;
    bool told_;
};

// The operator's failure for a step that failed: text and file as the
// caller names them, the reason told where it says what to do.
inline UserError WriteFailure(const std::string& text, const std::string& file, const ReplaceFileError& e)
{
    UserError error(text, file, e.reason());
    if (e.told())
        error.tellReason();
    return error;
}

// The reasons that are no system error.
inline constexpr const char* kNotRegularReason = "Not a regular file";
inline constexpr const char* kChangedReason = "Changed by another program meanwhile";

// The file under name (shown as its last part) is no longer the one read,
// or is gone: another program (the server's save cycle) replaced it.
ReplaceFileError ReplacedMeanwhile(const std::string& name);

// How a write reaches its file through symbolic links.
enum class Links {
    // Each link on the way, the last name's included, is followed only when
    // it belongs to the caller or to root: another account's link could
    // steer our write onto any file we may write.
    FollowOwn,
    // As FollowOwn for the folders, but the last name is taken as it is.
    NotLast,
};

// The folder a file is written in, held open, and the file's name in it.
// Every step of a write goes through the folder held, so a folder swapped
// for a link meanwhile cannot steer it elsewhere.
class WritePlace {
public:
    WritePlace() = default;
    // Throws ReplaceFileError: the system's error for a folder that cannot
    // be reached, ELOOP for a loop, and (told) "NAME is a link owned by
    // another account (uid N): give the file's own path".
    explicit WritePlace(const std::string& path, Links links = Links::FollowOwn);
    ~WritePlace();
    WritePlace(WritePlace&& other) noexcept;
    WritePlace& operator=(WritePlace&& other) noexcept;
    WritePlace(const WritePlace&) = delete;
    WritePlace& operator=(const WritePlace&) = delete;

    int dir() const { return dir_; } // O_PATH on the folder
    const std::string& name() const { return name_; }
    // The path reached, for messages: the name as given where no link was
    // followed.
    const std::string& path() const { return path_; }
    // The folder opened for reading (to list or sync it); -1 with errno set.
    int openFolder() const;
    // Another name in the same folder, opened for reading: never through a
    // link of that name, never blocking on a FIFO. -1 with errno set.
    int openBeside(const std::string& name) const;
    // What another name in the same folder is, a link told of itself; false
    // with errno set.
    bool statBeside(const std::string& name, FileStat& st) const;

private:
    int dir_ = -1;
    std::string name_, path_;
};

// Refuses (ReplaceFileError) the file open as fd that the caller may not
// replace: write protection is the owner's word, so a file without any
// write bit is refused even for root.
void CheckMayReplace(int fd, const FileStat& st);

// Whether a file of ours can be given this file's owner and group: root
// can, an owner can give a group they belong to, nobody else can.
bool CanKeepOwner(const FileStat& st);

// Gives the file open as fd the owner, group and mode of another (of), so
// that it can take that file's name, and makes them durable first: only
// the file's own fsync carries them to the disk, and a name changed later
// may get there before them. Throws ReplaceFileError.
void TakeOwnerAndMode(int fd, const FileStat& of);

// Swaps the files under names a and b of one folder in one step and makes
// that durable by syncing the folder. fdA and fdB are open on the files the
// caller checked (fdA -1: nothing is under a, and b only moves there); when
// what moved is not those two, the swap is undone and ReplacedMeanwhile
// thrown. Where the filesystem has no exchange, a link and two renames do it
// (ReplaceFileError EINVAL/ENOSYS is never thrown for that); a crash between
// the renames leaves a's file under a hidden kept name, which the next
// SweepLeftovers of a gives b's name. The caller holds its lock on a's file
// throughout, so no other run's sweep takes the kept name meanwhile.
void ExchangeFiles(const WritePlace& place, const std::string& a, int fdA, const std::string& b, int fdB);

#ifdef _WIN32
// Windows renames nothing over a file held open, yet a's file stays held
// (its lock). ReplaceFileW puts the file under b in a's place all the same,
// with a's file going to a hidden kept name, which then takes the name b
// (after a crash, the next SweepLeftovers of a does that). heldA and heldB
// are the versions the caller checked; b must be open nowhere (ReplaceFileW
// moves no file held open). Where what moved is not those two files, the
// swap is undone and ReplacedMeanwhile thrown.
void ReplaceWithNeighbour(const WritePlace& place, const std::string& a, const FileStat& heldA, const std::string& b,
                          const FileStat& heldB);
#endif

class ReplaceFile {
public:
    // Prepares to replace `path` (a symbolic link is followed as links
    // says, and its target replaced). Throws ReplaceFileError when the file
    // is not a regular file, the caller may not write it, or no new content
    // can be made. The file's version now (or its absence) is what commit()
    // expects to find.
    explicit ReplaceFile(const std::string& path, Links links = Links::FollowOwn);
    ~ReplaceFile(); // without commit(): nothing changes, nothing is left behind
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // The version the caller read: commit() fails unless the file is still
    // that one (device, inode, size, modification time), or still missing.
    void expect(const FileStat& version);
    void expectMissing();

    // At commit, the replaced file is kept as NAME.bak beside the file
    // replaced (an older one there is replaced) by a hard link, not a copy;
    // where no link can be made, by a copy synced before the file changes.
    // Where neither can be made, commit fails unless optional; then it goes
    // on and backupProblem() says why there is none.
    void keepBackup(bool optional);
    // NAME.bak beside the file replaced (after following links).
    std::string backupPath() const { return target_ + ".bak"; }
    const std::string& backupProblem() const { return backupProblem_; }
    // The backup is a copy: no hard link could be made.
    bool backupCopied() const { return backupCopied_; }

    // For output that can simply be made again (a drawn picture): no wait
    // for the disk, every other safeguard kept.
    void skipSync() { durable_ = false; }
    // Called right before the new content takes the old one's place (after
    // the sync); throwing from it leaves the file as it was.
    void beforeReplace(std::function<void()> check) { beforeReplace_ = std::move(check); }

    void write(std::string_view bytes);
    // The pieces one after another, in as few system calls as the system
    // allows (writev).
    void writeGathered(const std::string_view* pieces, size_t count);
    // Throws away the bytes written so far: the content starts again.
    void restart();
    // Makes the written bytes the file's content. Throws ReplaceFileError;
    // the file is then as it was, and a change by another writer stays.
    void commit();
    // The path actually replaced, after following links.
    const std::string& target() const { return target_; }
    // True when the content will be rewritten in place at commit: the
    // directory admits no new file, or the owner could not be kept. Not
    // crash-proof, but the only way left.
    bool inPlace() const { return inPlace_; }

    // Test hook: called with a step's name ("create", "write", "sync",
    // "chmod", "link", "backup", "rename", "exchange", "undo", "sync folder",
    // "reserve", "rewrite") before that step; a non-zero errno value makes the
    // step fail as if the system had refused it. ExchangeFiles calls it with
    // "exchange" too.
    static int (*failureHook)(const char* step);
    // Test hook: told of every call that decides what a crash leaves, after
    // it succeeded: "fchown", "xattr", "fchmod", "fsync", "link", "backup",
    // "exchange", "rename", "unlink", "fsync folder", and "rewrite" with the
    // offset of each piece rewritten in place (offset -1 elsewhere).
    static void (*observer)(const char* call, long long offset);

private:
    void open(const std::string& path, Links links);
    void step(const char* name);
    static int injected(const char* name);
    void cleanup() noexcept;
    bool keepAttributes();
    void checkUnchanged(const FileStat* now) const;
    [[noreturn]] void failReplaced() const;
    void checkOriginal() const;
    void rewriteInPlace();
    void linkBackup();
    void linkSwapNames();
    void swapIn();
    void wrote(size_t bytes);
    void stopSyncing() noexcept;

    class Syncer;
    std::unique_ptr<Syncer> syncer_; // syncs the new content while it is written
    WritePlace place_;
    std::string target_;
    // Hidden names in place_'s folder: the new file's, once it has one; the
    // new file's second name that the exchange swaps; a second name of the
    // file replaced, kept through the exchange where no backup link is.
    std::string tempName_, swapName_, guardName_;
    int fd_ = -1;
    int origFd_ = -1; // O_PATH on the file found at construction
    unsigned mode_ = 0;
    bool existed_ = false;
    FileStat found_ {}; // the file found at construction: owner, group, mode
    FileStat old_ {};   // the version commit() expects
    bool expectMissing_ = false;
    bool anonymous_ = false; // O_TMPFILE: no name until commit
    bool inPlace_ = false;
    bool durable_ = true;
    std::function<void()> beforeReplace_;
    uint64_t written_ = 0;   // bytes of new content so far
    uint64_t writeBack_ = 0; // a sync (or write-back) has been asked for up to here
    bool backup_ = false;
    bool backupOptional_ = false;
    std::string backupProblem_;
    bool backupCopied_ = false;
};

// Removes the hidden files a crashed replace of path (or of its backup)
// left beside it, those no running process holds; a hidden name that holds
// a file not ours (another program's save an exchange moved there) is left
// alone. A file an interrupted restore kept hidden takes the backup's name
// where that is free (the restore completed), and is otherwise never
// removed unless it is a second name of path or its backup. Every command
// that may write path calls it once it holds the file's lock, also when it
// then has nothing to write: the crash may have left the new content in
// place.
void SweepLeftovers(const std::string& path, Links links = Links::FollowOwn) noexcept;

} // namespace nimbrel
