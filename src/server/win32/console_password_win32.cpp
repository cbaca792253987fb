// The console password on Windows: the console's echo is turned off with
// SetConsoleMode and put back when the line is read, and also when Ctrl+C,
// Ctrl+Break or closing the console ends the program meanwhile (the
// console keeps its mode after the program). No mode bits guard a password
// file there: its ACL does, which is the operator's to set.
#include "console_password.h"

#include "file_errors.h"
#include "user_error.h"
#include "win32.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nimbrel {

using namespace nimbrel::win32;

namespace {

// Shared with PutEchoBack, which Windows runs on a thread of its own, hence atomic;
// INVALID_HANDLE_VALUE means echo is not off.
std::atomic<HANDLE> g_console{INVALID_HANDLE_VALUE};
std::atomic<DWORD> g_mode{0};

// Puts back the saved mode while echo is off. Returning FALSE passes the event on, down to the
// default handler that ends the process.
BOOL WINAPI PutEchoBack(DWORD)
{
    const HANDLE console = g_console.load();
    if (console != INVALID_HANDLE_VALUE)
        SetConsoleMode(console, g_mode.load());
    return FALSE; // the program ends as it would have
}

// Copies are deleted so the mode is put back once; since the handle and mode are global, only one
// instance may be alive at a time.
class EchoOff {
public:
    explicit EchoOff(HANDLE console)
    {
        DWORD mode = 0;
        if (!GetConsoleMode(console, &mode))
            throw UserError("Cannot read the password from the console", {}, platform::ErrorText(ErrnoOf(GetLastError())));
        // Stored before the handler is installed and the mode changed, so a Ctrl+C right after the
        // change already finds what to restore.
        g_mode = mode;
        g_console = console;
        SetConsoleCtrlHandler(PutEchoBack, TRUE);
        // Echo cleared; line input kept so the read returns after Enter, processed input kept so
        // Ctrl+C reaches the handler instead of the read.
        SetConsoleMode(console, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    }
    ~EchoOff()
    {
        // Restores first, then clears the handle so a handler still running finds nothing to do,
        // and only then removes the handler.
        SetConsoleMode(g_console.load(), g_mode.load());
        g_console = INVALID_HANDLE_VALUE;
        SetConsoleCtrlHandler(PutEchoBack, FALSE);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// On a console WriteConsoleW shows the UTF-8 text as Unicode; when out is no console that call
// fails and the UTF-8 bytes are written as they are.
void Show(HANDLE out, const std::string& text)
{
    const std::wstring wide = Wide(text);
    DWORD done = 0;
    if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr))
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

} // namespace

// Takes the first line only: a file holding pw, CR, LF, more gives pw. A directory or device is
// refused before it is opened.
Secret ReadPasswordFile(const std::string& path)
{
    const std::string full = FullPath(path);
    FileStat st{};
    if (!platform::StatPath(path, st))
        throw UserError("Cannot read the password file " + full, path, platform::ErrorText(errno));
    if (!S_ISREG(st.st_mode))
        throw UserError("The password file " + full + " is not a regular file", path);
    const int fd = platform::OpenForReading(path);
    if (fd < 0)
        throw UserError("Cannot read the password file " + full, path, platform::ErrorText(errno));
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{fd};
    Secret secret;
    char chunk[256];
    bool lineEnded = false, tooLong = false;
    // Stops at the first newline, at the end of the file, or when Secret refuses a byte, reported
    // below as longer than kMaxPasswordBytes.
    while (!lineEnded && !tooLong) {
        const long long n = platform::ReadSome(fd, chunk, sizeof chunk);
        if (n < 0) {
            const int err = errno;
            platform::Wipe(chunk, sizeof chunk);
            throw UserError("Cannot read the password file " + full, path, platform::ErrorText(err));
        }
        if (n == 0)
            break;
        for (long long i = 0; i < n && !lineEnded && !tooLong; ++i) {
            if (chunk[i] == '\n')
                lineEnded = true;
            else
                tooLong = !secret.push_back(chunk[i]);
        }
    }
    platform::Wipe(chunk, sizeof chunk);
    if (tooLong)
        throw UserError("The first line of the password file " + full + " is longer than " +
                            std::to_string(kMaxPasswordBytes) + " bytes",
                        path);
    // One trailing CR is dropped for CRLF files; a line of only a CR is then empty and refused.
    if (!secret.empty() && secret.view().back() == '\r')
        secret.pop_back();
    if (secret.empty())
        throw UserError("The password file " + full + " holds no password on its first line", path);
    return secret;
}

Secret AskPasswordOn(int fd, int promptFd, const std::string& prompt)
{
    const HANDLE in = HandleOf(fd), out = HandleOf(promptFd);
    Secret secret;
    bool tooLong = false, ended = false;
    {
        // Echo goes back on when this block ends, before the newline is shown and before any throw
        // leaves the function.
        const EchoOff quiet(in);
        Show(out, prompt);
        for (;;) {
            wchar_t c[2] = {};
            DWORD got = 0;
            if (!ReadConsoleW(in, c, 1, &got, nullptr))
                throw UserError("Cannot read the password from the console", {}, platform::ErrorText(ErrnoOf(GetLastError())));
            // Zero units read is taken as the end of input; ended stays false so the message can
            // say so.
            if (got == 0)
                break;
            if (c[0] == L'\n') {
                ended = true;
                break;
            }
            // Line input delivers Enter as CR then LF: the CR is skipped, the LF ends the line.
            if (c[0] != L'\r') {
                char bytes[4];
                const int n = WideCharToMultiByte(CP_UTF8, 0, c, 1, bytes, sizeof bytes, nullptr, nullptr);
                for (int i = 0; i < n; ++i)
                    tooLong = !secret.push_back(bytes[i]) || tooLong;
                platform::Wipe(bytes, sizeof bytes);
            }
            platform::Wipe(c, sizeof c);
        }
    }
    Show(out, "\n"); // the Enter that echo did not show
    if (tooLong)
        throw UserError("The password typed is longer than " + std::to_string(kMaxPasswordBytes) + " bytes");
    if (secret.empty())
        throw UserError(ended ? "No password entered" : "No password entered (the console's input ended)");
    return secret;
}

// Opens the console device itself, so the prompt works with standard input or output redirected;
// GetConsoleMode confirms the input handle is a console.
Secret AskPassword(const std::string& prompt)
{
    // The console itself, not standard input, which may be a file.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        throw UserError(std::string("No console password: set ") + kPasswordVariable +
                        ", give --password-file FILE, or run in a console");
    }
    const int inFd = DescriptorOf(in, true), outFd = DescriptorOf(out, true);
    struct Closer {
        int a, b;
        ~Closer()
        {
            platform::CloseFile(a);
            platform::CloseFile(b);
        }
    } closer{inFd, outFd};
    return AskPasswordOn(inFd, outFd, prompt);
}

Secret PasswordFromEnvironment()
{
    // As the system keeps it, in UTF-16, then UTF-8: the C runtime's copy is
    // in the ANSI code page, which loses the letters outside it.
    const std::wstring name = Wide(kPasswordVariable);
    // With no buffer the call returns the size needed including the terminator: 0 for unset, 1 for
    // empty, both giving an empty Secret.
    const DWORD length = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (length > 1) {
        std::unique_ptr<wchar_t[]> wide(new wchar_t[length]);
        const DWORD got = GetEnvironmentVariableW(name.c_str(), wide.get(), length);
        const int chars = got < length ? int(got) : 0; // grown meanwhile: read as unset
        const int bytes = chars > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide.get(), chars, nullptr, 0, nullptr, nullptr) : 0;
        std::unique_ptr<char[]> text(new char[size_t(std::max(bytes, 1))]);
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide.get(), chars, text.get(), bytes, nullptr, nullptr);
        platform::Wipe(wide.get(), length * sizeof(wchar_t));
        Secret secret;
        // Over the limit no Secret is made, and the throw below comes only after both buffers are
        // wiped.
        if (size_t(bytes) <= kMaxPasswordBytes)
            secret = Secret(std::string_view(text.get(), size_t(bytes)));
        platform::Wipe(text.get(), size_t(std::max(bytes, 1)));
        if (size_t(bytes) > kMaxPasswordBytes)
            throw UserError(std::string(kPasswordVariable) + " is longer than " + std::to_string(kMaxPasswordBytes) +
                            " bytes");
        return secret;
    }
    return {};
}

} // namespace nimbrel
