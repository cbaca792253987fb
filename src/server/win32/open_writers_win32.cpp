// Who writes a file, on Windows. There is no process table of open files to
// walk; the file system's share modes answer instead: an open for reading
// that lets others only read fails with a sharing violation while any
// handle open for writing exists (the probe is closed at once). The Restart
// Manager names the processes that have the file open.
//
// The probe's own moment is a hazard: while it is open, nobody may open the
// file for writing, the server starting its save included. So it runs only
// where the Restart Manager cannot rule a writer out: where it names another
// process that has the file open, or where it is blind (it does not see the
// handle of ours held open while it looks, as under wine).
#include "open_writers.h"

#include "file_errors.h"
#include "win32.h"

#include <algorithm>

namespace nimbrel {

using namespace nimbrel::win32;

WriterCheck FindOpenWriters(const std::string& path)
{
    FileStat st{};
    if (!platform::StatPath(path, st)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw CannotOpenFile(path, platform::ErrorText(errno));
    }
    if (!S_ISREG(st.st_mode))
        return {};
    WriterCheck check;
    const std::wstring name = SystemPath(path);
    // Attributes only: an open without data access takes no part in
    // sharing, so it stands in nobody's way.
    HANDLE ours = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    bool managerSees = false;
    std::vector<ProcessName> others = ProcessesUsing(path, &managerSees);
    if (ours != INVALID_HANDLE_VALUE)
        CloseHandle(ours);
    if (ours != INVALID_HANDLE_VALUE && managerSees && others.empty())
        return check; // nobody else has it open
    // No retries: the violation is the answer. An antivirus scan shares
    // writing, so it is no violation.
    HANDLE probe = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return check;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};
    if (error != ERROR_SHARING_VIOLATION) {
        check.uninspected = 1; // cannot tell
        return check;
    }
    if (!managerSees)
        others = ProcessesUsing(path);
    for (const ProcessName& p : others)
        check.writers.push_back({static_cast<int>(p.pid), p.name});
    std::sort(check.writers.begin(), check.writers.end(),
              [](const OpenWriter& a, const OpenWriter& b) { return a.pid < b.pid; });
    if (check.writers.empty())
        check.unseenWriter = true;
    return check;
}

} // namespace nimbrel
