#pragma once
// Reading a whole file in one go, for the settings files and pictures.
#include <cstdint>
#include <string>
#include "platform.h"

namespace nimbrel {

struct WholeFile {
    enum class Status {
        Read,       // bytes hold the file; st describes the version read
        Failed,     // error holds the system's errno (EISDIR for a directory)
        NotRegular, // a FIFO, device or socket: never read, so never a hang
        TooLarge,   // larger than the caller's limit; nothing read
    };
    Status status = Status::Failed;
    int error = 0;
    FileStat st {};
    std::string bytes;
};

// A file that grows while it is read is read to its new end, up to maxBytes.
WholeFile ReadWholeFile(const std::string& path, uint64_t maxBytes = UINT64_MAX);

} // namespace nimbrel
