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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace nimbrel {

// A failed step of replacing a file; reason() is the system's text.
class ReplaceFileError : public std::runtime_error {
public:
    explicit ReplaceFileError(const std::string& reason, int code = 0) : std::runtime_error(reason), code_(code) {}
    std::string reason() const { return what(); }
    int code() const { return code_; } // errno, or 0 where the system gave none

private:
    int code_;
};

// The reasons that are no system error.
inline constexpr const char* kNotRegularReason = "Not a regular file";
inline constexpr const char* kChangedReason = "Changed by another program meanwhile";

// The file a path names after following symbolic links. Throws
// ReplaceFileError (ELOOP) on a loop.
std::string ResolveLinks(std::string path);

// Refuses (ReplaceFileError) a file the caller may not replace: write
// protection is the owner's word, so a file without any write bit is refused
// even for root.
void CheckMayReplace(const std::string& path, const struct stat& st);

// Whether a file of ours can be given this file's owner and group: root
// can, an owner can give a group they belong to, nobody else can.
bool CanKeepOwner(const struct stat& st);

// Swaps the files under two names in one step and makes that durable by
// syncing both folders. fdA and fdB are open on the files the caller checked;
// when what moved is not those two, the swap is undone and kChangedReason
// thrown. Where the filesystem has no exchange, a link and two renames do it
// (ReplaceFileError EINVAL/ENOSYS is never thrown for that).
void ExchangeFiles(const std::string& a, int fdA, const std::string& b, int fdB);

class ReplaceFile {
public:
    // Prepares to replace `path` (a symbolic link is followed and its target
    // replaced). Throws ReplaceFileError when the file is not a regular file,
    // the caller may not write it, or no new content can be made. The file's
    // version now (or its absence) is what commit() expects to find.
    explicit ReplaceFile(const std::string& path);
    ~ReplaceFile(); // without commit(): nothing changes, nothing is left behind
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // The version the caller read: commit() fails unless the file is still
    // that one (device, inode, size, modification time), or still missing.
    void expect(const struct stat& version);
    void expectMissing();

    // At commit, the replaced file is kept as backupPath (an older one
    // there is replaced) by a hard link, not a copy; where no link can be
    // made, by a copy synced before the file changes. Where neither can be
    // made, commit fails unless optional; then it goes on and
    // backupProblem() says why there is none.
    void keepBackup(const std::string& backupPath, bool optional);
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
    // "chmod", "link", "backup", "rename", "exchange", "sync folder", "reserve",
    // "rewrite") before that step; a
    // non-zero errno value makes the step fail as if the system had refused it.
    static int (*failureHook)(const char* step);
    // Test hook: told of every call that decides what a crash leaves, after
    // it succeeded: "fchown", "xattr", "fchmod", "fsync", "link", "backup",
    // "exchange", "rename", "unlink", "fsync folder", and "rewrite" with the
    // offset of each piece rewritten in place (offset -1 elsewhere).
    static void (*observer)(const char* call, long long offset);

private:
    void open(const std::string& path);
    void step(const char* name);
    static int injected(const char* name);
    void cleanup() noexcept;
    bool keepAttributes();
    void checkUnchanged(const struct stat* now) const;
    void checkOriginal() const;
    void rewriteInPlace();
    void linkBackup();
    void swapIn();
    void wrote(size_t bytes);
    void stopSyncing() noexcept;

    class Syncer;
    std::unique_ptr<Syncer> syncer_; // syncs the new content while it is written
    std::string target_;
    std::string tempName_; // set once the temporary file has a name
    int fd_ = -1;
    int origFd_ = -1; // O_PATH on the file found at construction
    unsigned mode_ = 0;
    bool existed_ = false;
    struct stat found_ {}; // the file found at construction: owner, group, mode
    struct stat old_ {};   // the version commit() expects
    bool expectMissing_ = false;
    bool anonymous_ = false; // O_TMPFILE: no name until commit
    bool inPlace_ = false;
    bool committed_ = false;
    bool durable_ = true;
    std::function<void()> beforeReplace_;
    uint64_t written_ = 0;   // bytes of new content so far
    uint64_t writeBack_ = 0; // a sync (or write-back) has been asked for up to here
    std::string backupPath_;
    bool backupOptional_ = false;
    std::string backupProblem_;
    bool backupCopied_ = false;
};

// The reason the file at path cannot be given a hard link at linkPath (on
// another filesystem, say), or "" when it can: asked before a long update
// that must keep a backup.
// Removes the hidden files a crashed replace of path (or of its backup)
// left beside it, those no running process holds. Every command that may
// write path calls it once it holds the file's lock, also when it then has
// nothing to write: the crash may have left the new content in place.
void SweepLeftovers(const std::string& path) noexcept;

std::string HardLinkProblem(const std::string& path, const std::string& linkPath);

} // namespace nimbrel
