#pragma once
// This test program started again as a second process with other
// arguments, its standard input and output on pipes: a second program
// holding a file, on any system. The child is told to end by closing its
// standard input.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef ReplaceFile // the A/W macro, not the class of that name
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace nimbrel::testing {

class ChildProcess {
public:
    // args after the program's own name; UTF-8.
    explicit ChildProcess(const std::vector<std::string>& args)
    {
#ifdef _WIN32
        wchar_t self[32768];
        GetModuleFileNameW(nullptr, self, 32768);
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        for (const std::string& a : args) {
            const int n = MultiByteToWideChar(CP_UTF8, 0, a.data(), int(a.size()), nullptr, 0);
            std::wstring w(size_t(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, a.data(), int(a.size()), w.data(), n);
            line += L" \"" + w + L"\"";
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead, outWrite;
        if (!CreatePipe(&inRead, &in_, &inherit, 0) || !CreatePipe(&out_, &outWrite, &inherit, 0))
            return;
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            process_ = pi.hProcess;
            pid_ = int(pi.dwProcessId);
            CloseHandle(pi.hThread);
        }
        CloseHandle(inRead);
        CloseHandle(outWrite);
#else
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return;
        self[n] = 0;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv{self};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(self, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
#endif
    }
    ~ChildProcess()
    {
#ifdef _WIN32
        if (in_)
            CloseHandle(in_);
        if (process_) {
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (out_)
            CloseHandle(out_);
#else
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        if (out_ >= 0)
            close(out_);
#endif
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The child's first line of output: what it says once it holds the file.
    std::string readLine()
    {
        std::string line;
        char c = 0;
        for (;;) {
#ifdef _WIN32
            DWORD got = 0;
            if (!::ReadFile(out_, &c, 1, &got, nullptr) || got == 0) // not scratch.h's ReadFile
                break;
#else
            if (read(out_, &c, 1) != 1)
                break;
#endif
            if (c == '\n')
                break;
            line += c;
        }
        if (!line.empty() && line.back() == '\r') // a text-mode stdout's line end
            line.pop_back();
        return line;
    }

private:
    int pid_ = -1;
#ifdef _WIN32
    HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr;
#else
    int in_ = -1, out_ = -1;
#endif
};

// The child's side: says `what` on standard output, then waits until the
// parent closes its standard input.
inline void HoldUntilReleased(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
}

} // namespace nimbrel::testing
