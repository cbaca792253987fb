#pragma once
// Shared by apply, fix-sector-names, the map listing and restore: the world
// save read as a stream and replaced as a sink, the check for the server
// writing it, and what the server's settings say. Private to src/update.
#include "open_writers.h"
#include "replace_file.h"
#include "world_update.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::update_detail {

// The world save, read front to back once; a few bytes may be read again.
// A tee, when set, sees every byte once as it is first read.
class FileSource : public ini::UpdateSource {
public:
    FileSource(int fd, uint64_t size, std::string failure) : fd_(fd), size_(size), failure_(std::move(failure)) {}
    uint64_t size() const override { return size_; }

    size_t read(char* into, size_t max) override;
    void readAt(uint64_t offset, char* into, size_t count) override;

private:
    int fd_;
    uint64_t size_;
    std::string failure_;
};

class ReplaceSink : public ini::UpdateSink {
public:
    explicit ReplaceSink(const std::string& path) : file(path) {}
    void write(std::string_view bytes) override { file.write(bytes); }
    void writeGathered(const std::string_view* pieces, size_t count) override { file.writeGathered(pieces, count); }
    void restart() override { file.restart(); }
    ReplaceFile file;
};

// A save another process is writing is never read or replaced: the server
// would finish its save into a file that is no longer there. Returns the
// check, for what it could not see.
WriterCheck RefuseWriters(const std::string& worldSavePath, const std::string& failure);

// What the server's settings say about an apply: which sectors of which
// maps it copies, and what the operator should know before the server
// starts.
struct ServerView {
    std::vector<MapBounds> maps{MapBounds{}}; // map 0 on the update grid
    std::map<int, std::string> what;          // "the 6144 × 4096 map", by map number
    std::map<int, std::pair<int32_t, int32_t>> declared; // width and height, by map number
    std::vector<std::string> notes, warnings;
    std::vector<std::string> unread; // among the warnings: server settings files that cannot be read
};

// Why the check for writers could not see everything, for the operator.
std::string UninspectedWarning(const std::string& worldSavePath, const WriterCheck& check);

// The world save held open by the lock, checked before it is read for an
// update: a regular file, not UTF-16 text, nobody writing it. Adds to
// warnings what the check for writers could not see.
void CheckSaveToUpdate(int fd, const FileStat& st, const std::string& worldSavePath, const std::string& failure,
                       std::vector<std::string>& warnings);

// The server settings file for a world save (named, or found beside it) read
// into maps and warnings. Throws UserError for one Nimbrel cannot work with.
ServerView ViewOfServer(const std::string& worldSavePath, const std::string& named);

} // namespace nimbrel::update_detail
