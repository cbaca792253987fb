#pragma once
// Who else has a file open for writing (Linux). The game server writes a
// world save in the background and keeps it open for minutes; replacing it
// meanwhile would lose either its save or ours.
#include <string>
#include <vector>

namespace nimbrel {

struct OpenWriter {
    int pid = 0;
    std::string name; // /proc/PID/comm; empty when it could not be read
};

struct WriterCheck {
    // Other processes holding the file open for writing (access mode
    // O_WRONLY or O_RDWR, append included), one entry each, pid order.
    std::vector<OpenWriter> writers;
    // Processes whose open files could not be read: other accounts'
    // (EACCES/EPERM on /proc/PID/fd), or of this account but not
    // dumpable. Kernel threads and zombies, which hold no files, are not
    // counted.
    int uninspected = 0;
    // The process table itself could not be read, or not all of it: no
    // procfs on /proc, or other accounts' processes hidden (mounted with
    // hidepid=2 or 4, this process neither allowed to look at every process
    // nor in the mount's gid= group). Nobody, or not everybody, could be
    // looked at, so the check proves nothing, unless the kernel answered
    // that nobody writes (then the check is empty and complete).
    bool processesHidden = false;
    // The kernel says some process has the file open for writing, but the
    // walk of the processes it shows found none: asked only where
    // processes are hidden.
    bool unseenWriter = false;

    // writers names every process that has the file open for writing.
    bool complete() const { return uninspected == 0 && !processesHidden && !unseenWriter; }
    // Some other process certainly has it open for writing.
    bool anyWriter() const { return !writers.empty() || unseenWriter; }
};

// Every other process that has the file at path open for writing: the
// file is the one stat(path) names (links followed), matched by device and
// inode, so a hard link's name counts and a file since replaced under the
// name does not. The own process is left out: its descriptors (a read, its
// lock) are no reason to wait.
//
// /proc/PID of every process is walked: its descriptors open for writing
// (fd, fdinfo), and its shared mappings of the file (maps), which keep
// the file open for writing after the descriptor is closed. Only where the
// walk cannot see every process (processesHidden) is the kernel asked
// whether anybody writes at all, by a read lease taken and let go at once
// (possible on a file of this account, or with CAP_LEASE): a writer that
// opens the file without waiting (O_NONBLOCK) while the lease is held
// fails, and that may be the game server saving, so the lease is never
// the normal path. Unseen by the walk, and so not found: a writer in a PID
// namespace this /proc does not show (Nimbrel in a container, the server
// outside it); one holding the file by a read-only shared mapping made
// from a descriptor open for writing, where map_files/ cannot be read (not
// root); one whose mapping names its device otherwise than stat does
// (btrfs subvolumes, overlayfs).
//
// A path that does not exist (ENOENT, ENOTDIR) gives an empty, complete
// check: nobody writes a file that is not there. Throws UserError when
// path cannot be looked at for another reason (e.g. EACCES). Never throws
// for /proc: a process that exits meanwhile is skipped, one that cannot be
// read counts in uninspected, and no usable /proc sets processesHidden
// (not complete: an unreadable process table proves nothing).
WriterCheck FindOpenWriters(const std::string& path);

// The operator's reason to wait, e.g. "sphereworld.scp is open for writing
// by process 4242 (sphere): wait until its save ends"; with several
// writers the first is named, then "and N more"; "by another process" for
// an unseen writer. Empty when check has no writer.
std::string OpenWriterReason(const std::string& path, const WriterCheck& check);

} // namespace nimbrel
