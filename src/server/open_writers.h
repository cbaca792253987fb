#pragma once
// Who else has a file open for writing, read from /proc (Linux). The game
// server writes a world save in the background and keeps it open for
// minutes; replacing it meanwhile would lose either its save or ours.
#include <string>
#include <sys/stat.h>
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
    // dumpable. Kernel threads, which hold no files, are not counted.
    int uninspected = 0;
    // The process table itself could not be read, or not all of it: no
    // procfs on /proc, or other accounts' processes hidden (mount option
    // hidepid=2). Nobody, or not everybody, could be looked at, so the
    // check proves nothing.
    bool processesHidden = false;

    bool complete() const { return uninspected == 0 && !processesHidden; }
};

// Every other process that has the file at path open for writing: the
// file is the one stat(path) names (links followed), matched by device and
// inode, so a hard link's name counts and a file since replaced under the
// name does not. The own process is left out: its descriptors (a read, its
// lock) are no reason to wait.
//
// A path that does not exist (ENOENT, ENOTDIR) gives an empty, complete
// check: nobody writes a file that is not there. Throws UserError when
// path cannot be looked at for another reason (e.g. EACCES). Never throws
// for /proc: a process that exits meanwhile is skipped, one that cannot be
// read counts in uninspected, and no usable /proc sets processesHidden.
//
// Not seen: processes outside this PID namespace (a server in another
// container), writes through a shared mapping whose descriptor was closed,
// and a thread that unshared its descriptor table.
WriterCheck FindOpenWriters(const std::string& path);

// The same for a file already identified (st_dev and st_ino are used),
// e.g. the version a FileLock holds, so the check cannot race a rename.
WriterCheck FindOpenWriters(const struct stat& file);

// The operator's reason to wait, e.g. "sphereworld.scp is open for writing
// by process 4242 (sphere): wait until its save ends"; with several
// writers the first is named, then "and N more". Empty when check has no
// writers.
std::string OpenWriterReason(const std::string& path, const WriterCheck& check);

} // namespace nimbrel
