// The lock on Windows: LockFileEx, whose locks are mandatory, so it takes a
// byte far past the end of the file. A lock over the file's own bytes would
// stop the game server reading its save; this one stops only another lock.
// A missing file is held by a named mutex for its full name instead (a
// folder cannot be locked there).
#include "file_lock.h"

#include "win32.h"

#include <cwctype>
#include <cstdio>

namespace nimbrel {

using namespace nimbrel::win32;

namespace {

// Far beyond any file: 2^63 - 2, one byte.
constexpr DWORD kLockHigh = 0x7FFFFFFF, kLockLow = 0xFFFFFFFE;

// How a mutex handle travels in the descriptor field: kernel handles keep
// their meaning in 32 bits (HandleToLong and LongToHandle).
int HandleAsInt(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
HANDLE IntAsHandle(int v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }

// Takes the lock, or waits for it as the waiter decides.
void Lock(const std::function<bool()>& tryLock, const std::string& path, const std::function<std::string()>& holderOf)
{
    if (tryLock())
        return;
    const std::string holder = holderOf();
    TimedLockWaiter silent(FileLock::waitSeconds);
    LockWaiter& waiter = FileLock::waiter ? *FileLock::waiter : silent;
    if (!waiter.wait(path, holder, tryLock))
        throw ReplaceFileError(holder == "another program" ? std::string("Locked by another program")
                                                            : "Locked by another program: " + holder,
                               EWOULDBLOCK);
}

std::string HolderOf(const std::string& path)
{
    const std::vector<ProcessName> users = ProcessesUsing(path);
    if (users.empty())
        return "another program";
    return "process " + std::to_string(users.front().pid) + (users.front().name.empty() ? "" : " (" + users.front().name + ")");
}

} // namespace

std::string LockHolder(int fd)
{
    // The Restart Manager goes by name; the handle says which.
    std::wstring name(MAX_PATH, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(HandleOf(fd), name.data(), static_cast<DWORD>(name.size()), 0);
    if (n == 0 || n >= name.size())
        return "another program";
    name.resize(n);
    return HolderOf(Utf8(name));
}

FileLock::FileLock(const std::string& path, Links links)
{
    // A constructor that throws runs no destructor: what it holds goes here,
    // or its handle would keep the file from being renamed or removed.
    try {
        take(path, links);
    } catch (...) {
        release();
        throw;
    }
}

void FileLock::take(const std::string& path, Links links)
{
    for (;;) {
        place_ = WritePlace(path, links);
        const std::string& name = place_.path();
        HANDLE h = OpenFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
        if (h == INVALID_HANDLE_VALUE) {
            openError_ = ErrnoOf(GetLastError());
            if (openError_ != ENOENT)
                return;
            // Missing: whoever creates it holds its name meanwhile.
            std::wstring full = SystemPath(platform::AbsolutePath(name));
            for (wchar_t& c : full)
                c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
            uint64_t hash = 1469598103934665603ull;
            for (wchar_t c : full)
                hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;
            char mutexName[64];
            std::snprintf(mutexName, sizeof mutexName, "Global\\nimbrel-lock-%016llx",
                          static_cast<unsigned long long>(hash));
            HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(mutexName).c_str());
            if (!mutex)
                return;
            dirFd_ = HandleAsInt(mutex);
            Lock([mutex] {
                const DWORD r = WaitForSingleObject(mutex, 0);
                return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
            }, name, [] { return std::string("another program"); });
            FileStat st{};
            if (!platform::StatPath(name, st))
                return;
            ReleaseMutex(mutex); // made meanwhile: lock the file itself
            CloseHandle(mutex);
            dirFd_ = -1;
            continue;
        }
        openError_ = 0;
        fd_ = DescriptorOf(h, false);
        if (fd_ < 0) {
            openError_ = errno;
            return;
        }
        if (!platform::StatFd(fd_, st_) || !S_ISREG(st_.st_mode))
            return; // the caller refuses it; no lock is needed for that
        Lock([h] {
            OVERLAPPED at{};
            at.Offset = kLockLow;
            at.OffsetHigh = kLockHigh;
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                return true;
            const DWORD error = GetLastError();
            // No locks on this filesystem: go on unlocked.
            return error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING;
        }, name, [&name] { return HolderOf(name); });
        // A replace puts another file under the name: the lock must be on
        // the one that is there now.
        FileStat now{};
        if (platform::StatPath(name, now) && platform::SameFile(now, st_)) {
            platform::StatFd(fd_, st_);
            return;
        }
        platform::CloseFile(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept
{
    platform::CloseFile(fd_); // closing lets the lock go
    fd_ = -1;
    if (dirFd_ >= 0) {
        ReleaseMutex(IntAsHandle(dirFd_));
        CloseHandle(IntAsHandle(dirFd_));
    }
    dirFd_ = -1;
}

} // namespace nimbrel
