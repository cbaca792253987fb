/*
 * Implements the world-save checks, the reading of the save for an update, and the summary of the
 * server settings for an update. FileSource reads the save through a descriptor and turns read
 * errors into a UserError that carries the caller's failure text. CheckSaveToUpdate refuses a
 * directory, a non-regular file, UTF-16 text, or a save that another process is writing. A writer
 * check that could not see everything only adds a warning. ViewOfServer turns the server settings
 * search into map bounds, labels, notes and warnings, and throws for settings Nimbrel cannot use.
 */
#include "update_internal.h"

#include "file_state.h"
#include "grid.h"
#include "path_parts.h"
#include "platform.h"
#include "server_settings.h"
#include "user_error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace nimbrel::update_detail {

using namespace ini;

size_t FileSource::read(char* into, size_t max)
{
    // A negative descriptor reads as an empty stream instead of failing.
    if (fd_ < 0)
        return 0;
    const long long n = platform::ReadSome(fd_, into, max);
    if (n < 0)
        throw UserError(failure_, "", std::strerror(errno));
    return static_cast<size_t>(n);
}

void FileSource::readAt(uint64_t offset, char* into, size_t count)
{
    // ReadAt may return fewer bytes than asked for, so the loop keeps reading until count is met.
    // A zero return before that means the file is shorter than the caller expects.
    while (count > 0) {
        const long long n = platform::ReadAt(fd_, into, count, offset);
        if (n <= 0)
            throw UserError(failure_, "", n < 0 ? std::strerror(errno) : "the file ended early");
        into += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

WriterCheck RefuseWriters(const std::string& worldSavePath, const std::string& failure)
{
    WriterCheck writers = FindOpenWriters(worldSavePath);
    if (writers.anyWriter())
        throw UserError(failure, worldSavePath, OpenWriterReason(worldSavePath, writers)).tellReason();
    return writers;
}

std::string UninspectedWarning(const std::string& worldSavePath, const WriterCheck& check)
{
    // Hidden processes take precedence over the count. With one uninspected process the result is
    // "1 process of other accounts cannot be inspected".
    const std::string what = check.processesHidden
                                 ? std::string("the processes of other accounts are hidden")
                                 : std::to_string(check.uninspected) +
                                       (check.uninspected == 1 ? " process" : " processes") +
                                       " of other accounts cannot be inspected";
    return "could not check whether another program is writing " + BaseOf(worldSavePath) + ": " + what +
           " (run as root or as the game server's account)";
}

void CheckSaveToUpdate(int fd, const FileStat& st, const std::string& worldSavePath, const std::string& failure,
                       std::vector<std::string>& warnings)
{
    if (S_ISDIR(st.st_mode))
        throw UserError(failure, worldSavePath, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        throw UserError(failure, worldSavePath, kNotRegularReason);
    char head[2] = {};
    // The head is read only when the file has at least two bytes. A short or failed read skips the
    // UTF-16 test rather than refusing the file.
    if (st.st_size >= 2 && platform::ReadAt(fd, head, 2, 0) == 2 && IsUtf16Text(std::string_view(head, 2)))
        throw UserError(failure, worldSavePath, "the file is UTF-16 text");
    // A save the server is still writing is not one to read, let alone
    // replace: the server would finish it into a lost file.
    const WriterCheck writers = RefuseWriters(worldSavePath, failure);
    // An incomplete check is reported but never blocks the update.
    if (!writers.complete())
        warnings.push_back(UninspectedWarning(worldSavePath, writers));
    platform::AdviseSequential(fd);
}

ServerView ViewOfServer(const std::string& worldSavePath, const std::string& named)
{
    ServerView view;
    // This label stands for map 0 until the settings declare a map 0 of their own.
    view.what[0] = "the update grid (X 0 to " + std::to_string(kCellColumns * kSectorSize) + ", Y 0 to " +
                   std::to_string(kCellRows * kSectorSize) + ")";
    const ServerSettingsSearch search = ServerSettingsFor(worldSavePath, named);
    if (const std::string note = search.note(); !note.empty())
        view.notes.push_back(note);
    view.unread = search.warnings();
    // The unread-file warnings are kept apart in unread and also start the warnings list, which
    // grows below.
    view.warnings = view.unread;
    // Without a settings file, the view holds only map 0 on the update grid.
    if (!search.settings)
        return view;
    const ServerSettings& server = *search.settings;
    if (!server.refusal.empty())
        throw UserError(server.refusal);
    if (const std::string warning = server.weatherOffWarning(); !warning.empty())
        view.warnings.push_back(warning);
    for (const MapDeclaration& map : server.maps) {
        // A single map with a different sector size rejects the whole view.
        if (map.sectorSize != kSectorSize)
            throw UserError("The server settings file " + server.path + " declares map " + std::to_string(map.number) +
                            " with sectors of " + std::to_string(map.sectorSize) +
                            " units; Nimbrel works with sectors of " + std::to_string(kSectorSize));
        const std::string size = std::to_string(map.width) + " \u00d7 " + std::to_string(map.height) + " map";
        view.declared[map.number] = {map.width, map.height};
        // Map 0 overwrites the default first entry; other maps are appended. A 6144 by 4096 map 2
        // is labelled "the 6144 × 4096 map 2".
        if (map.number == 0) {
            view.maps[0] = {0, map.columns(), map.rows(), map.width, map.height};
            view.what[0] = "the " + size;
        } else {
            view.maps.push_back({map.number, map.columns(), map.rows(), map.width, map.height});
            view.what[map.number] = "the " + size + " " + std::to_string(map.number);
        }
    }
    return view;
}

} // namespace nimbrel::update_detail
