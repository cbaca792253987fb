// The folder reached by its name each time: Windows has no folder
// descriptors, and links are the system's business (see WritePlace).
#include "folder.h"

#include "path_parts.h"
#include "replace_file.h"

#include <cerrno>
#include <cstring>

namespace nimbrel {

namespace {

// True only when the stat succeeds and names a folder; a missing path and a plain file both give
// false.
bool IsFolder(const std::string& path)
{
    FileStat st{};
    return platform::StatPath(path, st) && S_ISDIR(st.st_mode);
}

} // namespace

// Never fails: it stores the path, ignores the links choice, and records in reached() whether a
// folder was there at that moment; each later call joins a name onto the stored path afresh.
Folder Folder::Open(const std::string& path, Links)
{
    Folder folder;
    folder.path_ = path;
    folder.reached_ = IsFolder(path);
    return folder;
}

Folder Folder::Make(const std::string& path)
{
    const WritePlace place(path); // refuses a parent that cannot be reached, as elsewhere
    // A folder already there (EEXIST) is accepted; the Open below then checks that the name really
    // holds a folder, so a plain file there ends in ENOTDIR.
    if (!platform::MakeFolder(path) && errno != EEXIST)
        throw ReplaceFileError(std::strerror(errno), errno);
    Folder folder = Open(path);
    if (!folder.reached())
        throw ReplaceFileError(std::strerror(ENOTDIR), ENOTDIR);
    return folder;
}

Folder::~Folder() = default;
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;

// Nothing to hold while naming, since no descriptor keeps the folder.
void Folder::lockForNaming() const {}

bool Folder::stat(const std::string& name, FileStat& st) const
{
    return platform::StatLink(JoinPath(path_, name), st);
}

bool Folder::list(std::vector<std::string>& names) const { return platform::FolderNames(path_, names); }

bool Folder::remove(const std::string& name) const { return platform::RemoveFile(JoinPath(path_, name)); }

// No folder handle exists to flush here.
void Folder::sync() const {}

bool Folder::readSmall(const std::string& name, std::size_t max, std::string& out, FileStat& st) const
{
    const std::string path = JoinPath(path_, name);
    if (!platform::StatLink(path, st) || !S_ISREG(st.st_mode))
        return false;
    const int fd = platform::OpenForReading(path);
    if (fd < 0)
        return false;
    // One read of at most max bytes into a buffer of that size, then trimmed to the count read: a
    // longer file comes back cut short rather than refused.
    out.assign(max, '\0');
    const long long n = platform::ReadSome(fd, out.data(), max);
    platform::CloseFile(fd);
    if (n < 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

} // namespace nimbrel
