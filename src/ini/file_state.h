#pragma once
// Reading a whole file and telling whether it changed since it was read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "platform.h"

namespace nimbrel::ini {

// What identifies one version of a file on disk: a rename over it changes
// the inode, a rewrite in place the size or the time stamps.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at path now; exists is false when it is missing
// or cannot be examined.
FileIdentity IdentityOf(const std::string& path);
FileIdentity IdentityOf(const FileStat& st);

// How a whole-file read went.
enum class ReadOutcome { Read, Missing, Unreadable };

struct FileContent {
    ReadOutcome outcome = ReadOutcome::Missing;
    std::string bytes;
    FileIdentity identity; // of the version that was read
    std::string reason;    // why it was not read: the system's text
};

// A settings file holds at most a few hundred sectors' worth of lines; a
// file far beyond that (a world save typed into the wrong box) is not read
// as one, since its parsed form would take many times its size in memory.
inline constexpr int64_t kMaxSettingsBytes = int64_t(16) << 20;
// Why a settings file that would pass that size is not written.
std::string TooLargeToWriteReason();

// Reads the file whole; a larger one than maxBytes, a directory, a FIFO or a
// device is Unreadable, and so never a hang.
FileContent ReadWholeFile(const std::string& path, int64_t maxBytes = kMaxSettingsBytes);

// True when the bytes begin with a UTF-16 byte-order mark: text in which
// lines of single bytes must never be written.
bool IsUtf16Text(std::string_view bytes);

// True when a change could follow within the time stamp's granularity and
// leave the identity as it is, so a cached copy should not be trusted.
bool RecentlyChanged(const FileIdentity& id);

} // namespace nimbrel::ini
