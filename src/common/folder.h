#pragma once
// A folder the program makes new files in and clears of its own old ones
// (the live apply's load folder). Held open where the system lets a folder
// be, so that every name below is looked up in the folder first reached,
// whatever link is swapped in meanwhile; reached by its name on Windows,
// which has no folder descriptors.
#include "platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace nimbrel {

class Folder {
public:
    // How a link on the way is followed: as a write follows it (WritePlace:
    // only the caller's or root's links), or any, for a folder only read.
    enum class Links { AsWrite, Any };

    // The folder at path; !reached() where it does not exist or cannot be
    // reached.
    static Folder Open(const std::string& path, Links links = Links::AsWrite);
    // As Open, making the folder where missing (durably: its parent synced).
    // As root, a new folder gets its parent's owner, so that the account
    // that owns the place may clear it. Throws ReplaceFileError.
    static Folder Make(const std::string& path);

    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool reached() const { return reached_; }
    const std::string& path() const { return path_; }

    // Takes turns with other processes of ours choosing new names here,
    // until this is destroyed (a lock on the folder; none on Windows, where
    // a new name is never replaced and a clash fails instead).
    void lockForNaming() const;
    // What a name holds, a link told of itself; false with errno set
    // (ENOENT: the name is free).
    bool stat(const std::string& name, FileStat& st) const;
    // The names the folder holds; false with errno set.
    bool list(std::vector<std::string>& names) const;
    // Removes a file's name; false with errno set.
    bool remove(const std::string& name) const;
    // Removals made durable (the folder synced; nothing on Windows).
    void sync() const;
    // The first bytes (at most max) of a small regular file, never through
    // a link and never blocking on a FIFO, with what the file is; false
    // where it is no such file.
    bool readSmall(const std::string& name, std::size_t max, std::string& out, FileStat& st) const;

private:
    std::string path_;
    int fd_ = -1; // the folder opened for reading, where the system has that
    bool reached_ = false;
};

} // namespace nimbrel
