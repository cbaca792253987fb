#pragma once
// The system's file, time and process calls where POSIX systems and Windows
// differ. Code above this room calls these instead of the system, so that
// another system is another implementation here (posix/, win32/), not edits
// all over. Names are UTF-8 everywhere; Windows gets them as UTF-16 inside.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace nimbrel {

#ifdef _WIN32
// What the system says about one file, under the field names of POSIX's
// struct stat so that code written against it reads the same. The C
// runtime's own stat is no use for telling versions apart: its st_ino is
// always 0, its times are whole seconds and its size is 32 bits.
struct FileStat {
    uint64_t st_dev = 0; // the volume's serial number
    // The file id: exact for the 64-bit ids of NTFS; a 128-bit ReFS id is
    // folded, and size and time stamps still tell versions apart.
    uint64_t st_ino = 0;
    unsigned st_mode = 0; // S_IFREG, S_IFDIR or S_IFCHR; 0444, or 0666 where not read-only
    unsigned st_nlink = 0;
    unsigned st_uid = 0, st_gid = 0; // no owner accounts there: always 0
    int64_t st_size = 0;
    struct timespec st_mtim {}, st_ctim {}; // 100 ns steps
};
#else
using FileStat = struct stat;
#endif

namespace platform {

// Whether names are split at '\\' as well as '/', with drive letters and
// UNC roots (\\server\share\).
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// A file opened for reading whole or in parts: binary (no newline or ^Z
// translation), never blocking on a FIFO, not inherited by child
// processes. The descriptor, or -1 with errno set (EISDIR is not set here:
// a directory opens, and StatFd tells).
int OpenForReading(const std::string& path);
void CloseFile(int fd);
// What fstat and stat tell, with the file's identity and nanosecond (or
// 100 ns) times; false with errno set. StatPath follows links.
bool StatFd(int fd, FileStat& st);
bool StatPath(const std::string& path, FileStat& st);
// As StatPath, but a link under the last name is told of itself (lstat).
bool StatLink(const std::string& path, FileStat& st);
// read and pread, retried on EINTR; pread leaves the read position alone.
// The count of bytes, 0 at the end, -1 with errno set.
long long ReadSome(int fd, char* into, size_t max);
long long ReadAt(int fd, char* into, size_t count, uint64_t offset);
// Tells the system the file is read front to back (only advice).
void AdviseSequential(int fd);

int64_t ModifiedNs(const FileStat& st);
int64_t ChangedNs(const FileStat& st);
// The same file (volume and id), whatever its version.
bool SameFile(const FileStat& a, const FileStat& b);

// The local time of a moment in seconds since 1970; false where the system
// cannot tell it.
bool LocalTime(int64_t seconds, std::tm& out);
// memrchr: the last c among the n bytes from data, or nullptr.
const char* FindLastByte(const char* data, size_t n, char c);
// The absolute name with every link resolved (realpath); empty with errno
// set where the file is missing or cannot be reached.
std::string ResolvedPath(const std::string& path);
// The absolute name, "." and ".." resolved lexically, links not followed;
// the path as it is where that fails.
std::string AbsolutePath(const std::string& path);
// The names in a folder, in the system's order; false with errno set where
// it cannot be listed.
bool FolderNames(const std::string& dir, std::vector<std::string>& names);
// Makes a folder (mkdir, 0777 less the umask); false with errno set
// (EEXIST where something has the name).
bool MakeFolder(const std::string& path);
// Removes a file's name (unlink, DeleteFileW); false with errno set.
bool RemoveFile(const std::string& path);
// Overwrites bytes that held a secret; never optimised away.
void Wipe(void* data, size_t size);
// The system's text for an errno value.
std::string ErrorText(int error);

int ProcessId();
// The account this process acts as (geteuid); 0 on Windows, whose files
// have ACLs rather than owner accounts (FileStat's st_uid is 0 there too).
unsigned EffectiveUser();
// When process pid started, in the wall clock's seconds since 1970; nothing
// where no such process is visible.
std::optional<std::time_t> ProcessStartTime(long pid);
// Lets a process that is about to touch `pad` bytes of heap get them in
// large pages where the system's allocator can; only advice.
void TuneHeap(size_t pad);

// The command line as UTF-8 (Windows gives main() the ANSI code page's
// bytes, in which names with other letters are lost); elsewhere argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Lets UTF-8 text written to the console show as such (Windows' console
// assumes its OEM code page otherwise); nothing elsewhere.
void Utf8Console();
// Whether the file descriptor is a terminal or console.
bool IsTerminal(int fd);

} // namespace platform
} // namespace nimbrel
