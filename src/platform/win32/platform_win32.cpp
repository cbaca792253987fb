/*
 * Carries out the platform calls on Windows, together with the helpers win32.h declares. UTF-8
 * names become UTF-16 through Wide and SystemPath before any W call. Failures pass through Failed,
 * which turns GetLastError into errno, so callers keep the POSIX contract. Files are opened
 * through OpenFile, which retries brief sharing and access failures. DescriptorOf then wraps the
 * handles in C runtime descriptors that own them, and HandleOf gets them back for later calls.
 * StatHandle fills the POSIX-shaped FileStat for StatFd, StatPath and StatLink. ProcessesUsing
 * asks the Restart Manager which other processes hold a file.
 */
#include "win32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <restartmanager.h>
#include <shellapi.h>

namespace nimbrel::win32 {

std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // Two passes: the first, with no buffer, returns the count of UTF-16 units, and the second
    // fills a string of exactly that size. No terminator is counted because an explicit length is
    // passed.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    // The same two-pass sizing as Wide, in the other direction.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

namespace {

std::wstring FullName(const std::wstring& name)
{
    // With no buffer, the call returns the size needed including the terminator. The second call
    // returns the length without it. A result of 0, or one not below n, means no full name was
    // written, and the name is kept as given.
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return name;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return name;
    full.resize(got);
    return full;
}

} // namespace

std::wstring SystemPath(const std::string& utf8)
{
    std::wstring name = Wide(utf8);
    if (name.rfind(L"\\\\?\\", 0) == 0)
        return name;
    for (wchar_t& c : name)
        if (c == L'/')
            c = L'\\';
    // Well under MAX_PATH: a file name made from it (a hidden temporary
    // beside it) must fit too.
    if (name.size() < MAX_PATH - 40)
        return name;
    // Only long names are made absolute and prefixed. E.g. a 230-unit "\\srv\share\…" becomes
    // "\\?\UNC\srv\share\…", and "C:\…" becomes "\\?\C:\…".
    const std::wstring full = FullName(name);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD error)
{
    // Errors with no listed match become EIO, so errno always holds some value a message can name.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

bool Failed()
{
    // Read before anything else can overwrite the thread's last error.
    errno = ErrnoOf(GetLastError());
    return false;
}

namespace {

// 100 ns steps since 1601 to a time since 1970.
struct timespec TimeOf(int64_t ticks)
{
    constexpr int64_t kUnixEpoch = 116'444'736'000'000'000;
    // The signed remainder is moved into 0 … 9,999,999. E.g. one step before 1970 gives since =
    // -1, so seconds 0 and rest -1 become -1 s and 999,999,900 ns.
    const int64_t since = ticks - kUnixEpoch;
    int64_t seconds = since / 10'000'000, rest = since % 10'000'000;
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest * 100);
    return t;
}

// The two 32-bit halves of a FILETIME joined into one count.
int64_t Ticks(FILETIME t) { return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime); }

} // namespace

bool StatHandle(HANDLE h, FileStat& st)
{
    st = FileStat{};
    const DWORD type = GetFileType(h);
    // Pipes and consoles have no index, size or times: only a type and mode are given.
    // FILE_TYPE_UNKNOWN is also what a failed call returns, and GetLastError tells the two apart.
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
            return Failed();
        st.st_mode = (type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR) | 0666;
        st.st_nlink = 1;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return Failed();
    st.st_dev = info.dwVolumeSerialNumber;
    st.st_ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    FILE_ID_INFO id{};
    // Where FileIdInfo is supported, its volume serial and 128-bit id replace the 64-bit index
    // from above. The two 64-bit halves are folded into st_ino.
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        uint64_t low = 0, high = 0;
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        st.st_dev = id.VolumeSerialNumber;
        st.st_ino = low ^ (high * 0x9E3779B97F4A7C15ull);
    }
    // Folders get 0777. Files get 0444 when read-only, else 0666.
    st.st_mode = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR | 0777 : S_IFREG;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        st.st_mode |= (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    st.st_nlink = info.nNumberOfLinks;
    st.st_size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    st.st_mtim = TimeOf(Ticks(info.ftLastWriteTime));
    FILE_BASIC_INFO basic{};
    // ChangeTime can be unavailable or 0. The write time then stands in, so ChangedNs never reads
    // an unset time.
    st.st_ctim = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0
                     ? TimeOf(basic.ChangeTime.QuadPart)
                     : st.st_mtim;
    return true;
}

HANDLE HandleOf(int fd)
{
    const intptr_t h = _get_osfhandle(fd);
    return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

int DescriptorOf(HANDLE h, bool writable)
{
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // The descriptor takes ownership of h. When wrapping fails, the handle is closed here, so the
    // caller never owns it in either case.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (writable ? 0 : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

bool IsPassing(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    const std::wstring name = SystemPath(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    Retrying([&] {
        h = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    return h;
}

std::vector<ProcessName> ProcessesUsing(const std::string& path, bool* seesThisProcess)
{
    std::vector<ProcessName> found;
    if (seesThisProcess)
        *seesThisProcess = false;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return found;
    const std::wstring name = SystemPath(path);
    LPCWSTR names[] = {name.c_str()};
    std::vector<RM_PROCESS_INFO> infos;
    if (RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        // The first call, with no buffer, reports the needed count as ERROR_MORE_DATA. The buffer
        // is resized and asked again, up to three times, since processes can open the file between
        // calls. Any other error leaves the list empty.
        for (int attempt = 0; attempt < 3; ++attempt) {
            UINT needed = 0, count = static_cast<UINT>(infos.size());
            DWORD reasons = 0;
            const DWORD r = RmGetList(session, &needed, &count, infos.empty() ? nullptr : infos.data(), &reasons);
            if (r == ERROR_MORE_DATA) {
                infos.resize(needed);
                continue;
            }
            infos.resize(r == ERROR_SUCCESS ? count : 0);
            break;
        }
    }
    RmEndSession(session);
    // This process is left out of the result but reported through seesThisProcess.
    const DWORD self = GetCurrentProcessId();
    for (const RM_PROCESS_INFO& info : infos) {
        if (info.Process.dwProcessId == self) {
            if (seesThisProcess)
                *seesThisProcess = true;
            continue;
        }
        ProcessName p;
        p.pid = info.Process.dwProcessId;
        // The program's file name reads like Linux's comm; the application
        // name the manager gives is often a description.
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid)) {
            WCHAR image[MAX_PATH];
            DWORD size = MAX_PATH;
            if (QueryFullProcessImageNameW(process, 0, image, &size)) {
                std::wstring_view full(image, size);
                // The name after the last separator. With none, find_last_of gives npos, and npos
                // + 1 is 0, so the whole path is kept.
                p.name = Utf8(full.substr(full.find_last_of(L"\\/") + 1));
            }
            CloseHandle(process);
        }
        if (p.name.empty())
            p.name = Utf8(info.strAppName);
        found.push_back(std::move(p));
    }
    return found;
}

} // namespace nimbrel::win32

namespace nimbrel::platform {

using namespace nimbrel::win32;

int OpenForReading(const std::string& path)
{
    // Every share mode: the game server may go on writing, renaming or
    // replacing its save while it is read. Backup semantics so that a
    // folder opens too, and its stat says what it is.
    HANDLE h = OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS);
    // The comma sets errno through Failed and then yields -1.
    if (h == INVALID_HANDLE_VALUE)
        return Failed(), -1;
    return DescriptorOf(h, false);
}

void CloseFile(int fd)
{
    if (fd >= 0)
        _close(fd);
}

bool StatFd(int fd, FileStat& st)
{
    const HANDLE h = HandleOf(fd);
    // A descriptor with no handle behind it is reported as EBADF, as fstat would.
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return StatHandle(h, st);
}

namespace {

bool StatOpened(const std::string& path, FileStat& st, DWORD flags)
{
    HANDLE h = OpenFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
    if (h == INVALID_HANDLE_VALUE)
        return Failed();
    const bool ok = StatHandle(h, st);
    // StatHandle's errno is kept across CloseHandle, so the caller sees the cause of the stat
    // failure.
    const int error = errno;
    CloseHandle(h);
    errno = error;
    return ok;
}

} // namespace

bool StatPath(const std::string& path, FileStat& st) { return StatOpened(path, st, 0); }

// A reparse point (a symbolic link, a junction) is opened itself.
bool StatLink(const std::string& path, FileStat& st) { return StatOpened(path, st, FILE_FLAG_OPEN_REPARSE_POINT); }

long long ReadSome(int fd, char* into, size_t max)
{
    const HANDLE h = HandleOf(fd);
    DWORD got = 0;
    // ReadFile takes a DWORD count, so a request is capped at 1 GiB and the caller reads again for
    // the rest.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(max, DWORD(1) << 30));
    if (!ReadFile(h, into, want, &got, nullptr)) {
        // A closed pipe's writer and the end of a file both read as end of data, returning 0 as
        // read does.
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return Failed(), -1;
    }
    return got;
}

long long ReadAt(int fd, char* into, size_t count, uint64_t offset)
{
    const HANDLE h = HandleOf(fd);
    // A read at an offset moves a synchronous handle's position: it is put
    // back, as pread leaves it.
    LARGE_INTEGER zero{}, position{};
    // The current position, read by a zero move. When this fails, it is not restored below.
    const bool kept = SetFilePointerEx(h, zero, &position, FILE_CURRENT);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count, DWORD(1) << 30));
    const bool ok = ReadFile(h, into, want, &got, &at);
    // Taken before SetFilePointerEx, which would replace the read's last error.
    const DWORD error = GetLastError();
    if (kept)
        SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (!ok) {
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = ErrnoOf(error);
        return -1;
    }
    return got;
}

void AdviseSequential(int) {}

int64_t ModifiedNs(const FileStat& st) { return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec; }

int64_t ChangedNs(const FileStat& st) { return int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec; }

bool SameFile(const FileStat& a, const FileStat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool LocalTime(int64_t seconds, std::tm& out)
{
    const __time64_t t = seconds;
    return _localtime64_s(&out, &t) == 0;
}

const char* FindLastByte(const char* data, size_t n, char c)
{
    // Scans backwards from the end, so the first match found is the last byte equal to c.
    for (const char* p = data + n; p != data;)
        if (*--p == c)
            return p;
    return nullptr;
}

std::string ResolvedPath(const std::string& path)
{
    HANDLE h = OpenFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return Failed(), std::string();
    std::wstring name(MAX_PATH, L'\0');
    // The call returns the length without the terminator when the buffer is big enough. Otherwise
    // it returns the size needed including it, and the loop grows the buffer and asks again.
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (n == 0) {
            Failed();
            CloseHandle(h);
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n + 1);
    }
    CloseHandle(h);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
        name = L"\\\\" + name.substr(8);
    else if (name.rfind(L"\\\\?\\", 0) == 0)
        name = name.substr(4);
    return Utf8(name);
}

std::string AbsolutePath(const std::string& path)
{
    std::wstring name = Wide(path);
    for (wchar_t& c : name)
        if (c == L'/')
            c = L'\\';
    // GetFullPathNameW resolves "." and ".." by text alone. When it fails, FullName returns the
    // name as given.
    return Utf8(FullName(name));
}

bool FolderNames(const std::string& dir, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW found{};
    // An empty folder name means the current one. "\*" matches every entry.
    const std::wstring pattern = SystemPath((dir.empty() ? std::string(".") : dir) + "\\*");
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return Failed();
    // FindFirstFileExW has already returned the first entry, so it is stored before FindNextFileW
    // is asked. Names are appended to what the vector holds.
    do
        names.push_back(Utf8(found.cFileName));
    while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

bool MakeFolder(const std::string& path)
{
    if (CreateDirectoryW(SystemPath(path).c_str(), nullptr))
        return true;
    return Failed();
}

bool RemoveFile(const std::string& path)
{
    const std::wstring name = SystemPath(path);
    if (Retrying([&] { return DeleteFileW(name.c_str()) != 0; }))
        return true;
    return Failed();
}

void Wipe(void* data, size_t size) { SecureZeroMemory(data, size); }

std::string ErrorText(int error) { return std::strerror(error); }

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

unsigned EffectiveUser() { return 0; }

std::optional<std::time_t> ProcessStartTime(long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    DWORD code = 0;
    // A process that has exited but still has open handles gives nothing, as on POSIX, where it
    // would no longer be listed.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (!known || !running)
        return std::nullopt;
    // 100 ns steps since 1601.
    const uint64_t steps = (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    constexpr uint64_t k1970 = 116444736000000000ull;
    // A creation time before 1970 gives nothing rather than a wrapped unsigned difference.
    if (steps < k1970)
        return std::nullopt;
    return static_cast<std::time_t>((steps - k1970) / 10'000'000);
}

void TuneHeap(size_t) {}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    // Arguments come from the process's wide command line. argv is used only when that cannot be
    // split.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void Utf8Console() { SetConsoleOutputCP(CP_UTF8); }

bool IsTerminal(int fd)
{
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle. A file, a pipe or a missing descriptor
    // gives false.
    return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

} // namespace nimbrel::platform
