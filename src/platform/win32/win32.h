#pragma once
// What the Windows implementations share: UTF-16 names, handles behind
// descriptors, a file's identity, and retries. Included only by the
// Windows sources of this room.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Our ReplaceFile class, not the A/W pair's macro (the W call is named).
#undef ReplaceFile

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// The name for a W call: UTF-16, '/' turned to '\\', and an absolute name
// too long for the old limit of 260 given the \\?\ form that has none.
std::wstring SystemPath(const std::string& utf8);

// The errno value nearest a Windows error, for the callers' messages.
int ErrnoOf(DWORD error);
// Sets errno from GetLastError() and returns false, for a failed call.
bool Failed();

// What a handle's file is: identity from FileIdInfo (volume serial and a
// 128-bit id), or where that class is not supported (FAT, wine) from
// GetFileInformationByHandle's 64-bit index; times in 100 ns; 64-bit size.
bool StatHandle(HANDLE h, FileStat& st);
// The handle behind a C runtime descriptor, INVALID_HANDLE_VALUE for none.
HANDLE HandleOf(int fd);
// A descriptor owning the handle (closing it closes the handle), binary
// mode always; -1 (handle closed) where none can be had.
int DescriptorOf(HANDLE h, bool writable);

// Antivirus and indexers open files for a moment: a sharing violation or
// an access denial is tried again a few times, briefly, before it stands.
bool IsPassing(DWORD error);
// CreateFileW with those retries; INVALID_HANDLE_VALUE with GetLastError().
HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);
// Runs call until it succeeds or fails with an error that does not pass.
template <typename Call>
bool Retrying(Call call)
{
    static constexpr DWORD kWaits[] = {50, 100, 150, 200, 200};
    for (DWORD wait : kWaits) {
        if (call())
            return true;
        if (!IsPassing(GetLastError()))
            return false;
        Sleep(wait);
    }
    return call();
}

struct ProcessName {
    unsigned long pid = 0;
    std::string name;
};
// The processes other than this one that have the file open, as the Restart
// Manager names them; empty where it cannot tell. seesThisProcess, where
// given, says whether it named this one too: the manager is blind where it
// does not see a handle this process holds open meanwhile (as under wine).
std::vector<ProcessName> ProcessesUsing(const std::string& path, bool* seesThisProcess = nullptr);

} // namespace nimbrel::win32
