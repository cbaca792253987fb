// The real nimbrel-cli as a shell runs it: exit statuses, which stream gets
// what, the progress bar on a terminal, and SIGKILL during an update.
#include "scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include "win32.h"
#else
#include <csignal>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

using namespace nimbrel::testing;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

#ifdef _WIN32
// Terminals, SIGKILL and FIFOs have no Windows form: there the program is
// started with CreateProcessW, its output on pipes.
constexpr const char* kExe = ".exe";

// Beside this test program in the build, as on Linux; the path the build
// gives is a Linux one, which wine would take on its C: drive.
std::string Cli()
{
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    const std::string path = nimbrel::win32::Utf8(std::wstring_view(self, n));
    return path.substr(0, path.find_last_of('\\') + 1) + "nimbrel-cli.exe";
}

std::wstring Quoted(const std::string& arg)
{
    const std::wstring w = nimbrel::win32::Wide(arg);
    return w.find_first_of(L" \t\"") == std::wstring::npos && !w.empty() ? w : L"\"" + w + L"\"";
}

std::string Drain(HANDLE h)
{
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        s.append(buf, n);
    CloseHandle(h);
    return s;
}

// A started program: its process and the reading ends of its output.
struct Started {
    HANDLE process = nullptr, out = nullptr, err = nullptr;
};

Started Start(const std::vector<std::string>& args, const std::string& cwd, const std::string& program)
{
    std::wstring line = Quoted(program);
    for (const std::string& a : args)
        line += L" " + Quoted(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Started s;
    HANDLE outWrite = nullptr, errWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&s.out, &outWrite, &inherit, 0) || !CreatePipe(&s.err, &errWrite, &inherit, 0) ||
        !CreatePipe(&inRead, &inWrite, &inherit, 0))
        return s;
    SetHandleInformation(s.out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(s.err, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(inWrite); // its standard input at its end
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = nimbrel::win32::Wide(cwd);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
        s.process = pi.hProcess;
        CloseHandle(pi.hThread);
    } else {
        ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
    }
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    return s;
}

Outcome Finish(Started s)
{
    Outcome r;
    std::thread errReader([&] { r.err = Drain(s.err); });
    r.out = Drain(s.out);
    errReader.join();
    DWORD code = DWORD(-1);
    if (s.process) {
        WaitForSingleObject(s.process, INFINITE);
        GetExitCodeProcess(s.process, &code);
        CloseHandle(s.process);
    }
    r.status = static_cast<int>(code);
    return r;
}

Outcome RunCli(const std::vector<std::string>& args, const std::string& cwd, bool = false,
               const std::string& program = Cli())
{
    return Finish(Start(args, cwd, program));
}

// Runs two commands at once; their exit statuses.
std::pair<int, int> RunTogether(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                const std::string& cwd)
{
    const Started pa = Start(a, cwd, Cli()), pb = Start(b, cwd, Cli());
    const Outcome ra = Finish(pa), rb = Finish(pb);
    return {ra.status, rb.status};
}
#else
constexpr const char* kExe = "";

std::string Cli() { return NIMBREL_CLI; }

std::string Drain(int fd)
{
    std::string s;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        s.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return s;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, int outFd, int errFd,
            const std::string& program = Cli())
{
    std::vector<char*> argv;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// stdout and stderr on pipes, or stderr on a terminal.
Outcome RunCli(const std::vector<std::string>& args, const std::string& cwd, bool terminal = false,
               const std::string& program = Cli())
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    if (terminal) {
        EXPECT_EQ(openpty(&err[0], &err[1], nullptr, nullptr, nullptr), 0);
    } else {
        EXPECT_EQ(pipe(err), 0);
    }
    const pid_t pid = Spawn(args, cwd, out[1], err[1], program);
    close(out[1]);
    close(err[1]);
    Outcome r;
    std::thread errReader([&] { r.err = Drain(err[0]); }); // a pty master reads EIO once the child is gone
    r.out = Drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    errReader.join();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
#endif

// The program's lines as they come out: Windows' text streams end each
// with CR LF, as its programs' output does.
std::string Text(const std::string& lines)
{
#ifdef _WIN32
    std::string s;
    for (const char c : lines)
        s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
#else
    return lines;
#endif
}

class CliProcess : public TempDirTest {};

TEST_F(CliProcess, StatusesAndStreams)
{
    const std::string cwd = dir_.string();
    Outcome r = RunCli({"set", "--rain", "40", "--", "-1,-1"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Text("Wrote 1 sector to nastaveni.scp\n"));
    EXPECT_NE(r.err.find("warning: 1 of them lies outside the update grid"), std::string::npos) << r.err;
    r = RunCli({"show", "--", "-64,-64"}, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Text("Sector -64,-64\nRainchance: 40\nColdchance: NOT SET\n"));

    WriteFile(dir_ / "nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
    r = RunCli({"apply", "--create"}, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Text("Update completed !\n0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them\n"));
    EXPECT_EQ(r.err, ""); // no bar when stderr is not a terminal

    fs::create_directory(dir_ / "adir");
    r = RunCli({"apply", "--world", "adir"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Text("nimbrel-cli: Unable to write to adir. (Is a directory)\n"));

#ifndef _WIN32
    // Output to a full disk is a failure.
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        const pid_t pid = Spawn({"show", "0,0"}, cwd, full, full);
        close(full);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }
#endif

    r = RunCli({"set", "--rain", "500", "0,0"}, cwd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage:"), std::string::npos);
}

// nimbrel-cli draws pictures itself and hands only a map that is an icon to
// nimbrel-cli-picture from its own folder: the help lists both picture
// commands, they run, and a copy without the picture program beside it still
// draws a BMP map but says that it cannot start the helper for an icon.
TEST_F(CliProcess, PictureCommandsRunHereIconsBesideIt)
{
    const std::string cwd = dir_.string();
    Outcome r = RunCli({"--help"}, cwd);
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"apply", "set", "show", "restore", "raster", "overview", "import"})
        EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;

    WriteFile(dir_ / "nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
    r = RunCli({"overview", "--settings", "nastaveni.scp", "-o", "o.bmp"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "o.bmp").substr(0, 2), "BM");
    r = RunCli({"raster", "-o", "r.bmp"}, cwd);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--map is required"), std::string::npos) << r.err;

    fs::create_directory(dir_ / "alone");
    const fs::path copy = dir_ / "alone" / (std::string("nimbrel-cli") + kExe);
    fs::copy_file(Cli(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    const std::string alone = copy.string();
    r = RunCli({"raster", "--map", "o.bmp", "-o", "r.bmp"}, cwd, false, alone);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "r.bmp").substr(0, 2), "BM");
    r = RunCli({"raster", "--map", "m.ico", "-o", "r.bmp"}, cwd, false, alone);
    EXPECT_EQ(r.status, 1);
#ifdef NIMBREL_PICTURE_HELPER
    EXPECT_EQ(r.err, "nimbrel-cli: cannot start " + (dir_ / "alone" / "nimbrel-cli-picture").string() +
                         " (No such file or directory)\n");
#else
    EXPECT_EQ(r.err, Text("nimbrel-cli: m.ico: Icons need the picture helper, which this build does not have.\n"));
#endif
    EXPECT_EQ(RunCli({"show", "0,0"}, cwd, false, alone).status, 0);
}

#ifndef _WIN32
// A terminal, SIGKILL: POSIX only.

TEST_F(CliProcess, ProgressBarOnATerminal)
{
    WriteFile(dir_ / "nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
    const Outcome r = RunCli({"apply", "--create"}, dir_.string(), true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Update completed !\n0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them\n");
    EXPECT_NE(r.err.find("Applying ["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("97/97"), std::string::npos) << r.err;
}

// A world save of some tens of MB with the sector sections spread through it.
std::string BigWorldSave()
{
    std::string s = "[WORLD]\nVERSION=1\nTIME=123456\n";
    int sector = 0;
    for (int item = 0; item < 400000; ++item) {
        s += "\n[WORLDITEM i_gold_" + std::to_string(item) + "]\nSERIAL=0" + std::to_string(item * 7) +
             "\nP=1200,1300,0\nAMOUNT=12\nCOLOR=0x0481\n";
        if (item % 64 == 0 && sector < 6305) {
            const int i = sector / 65, j = sector % 65;
            s += "\n[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * j) + "]\nRainchance=1\nLIGHT=3\n";
            ++sector;
        }
    }
    return s + "\n[EOF]\n";
}

// Killed during an update, the world save is wholly old or wholly new.
TEST_F(CliProcess, KilledMidUpdate)
{
    std::string settings;
    for (int i = 0; i <= 96; ++i)
        for (int j = 0; j <= 64; ++j)
            settings += "[Sector " + std::to_string(64 * i) + "," + std::to_string(64 * j) +
                        "]\nRainChance=55\nColdChance=44\n";
    WriteFile(dir_ / "nastaveni.scp", settings);
    const std::string oldWorld = BigWorldSave();
    const fs::path world = dir_ / "sphereworld.scp";

    // The finished update, and how long it takes here.
    WriteFile(world, oldWorld);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunCli({"apply"}, dir_.string()).status, 0);
    const auto full = std::chrono::steady_clock::now() - start;
    const std::string newWorld = ReadFile(world);
    ASSERT_NE(newWorld, oldWorld);

    for (const double at : {0.02, 0.1, 0.3, 0.5, 0.7, 0.85, 0.95, 1.0}) {
        WriteFile(world, oldWorld);
        const int devNull = open("/dev/null", O_WRONLY);
        const pid_t pid = Spawn({"apply"}, dir_.string(), devNull, devNull);
        close(devNull);
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(full * at));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string now = ReadFile(world);
        EXPECT_TRUE(now == oldWorld || now == newWorld) << "killed at " << at << ": " << now.size() << " bytes";
        // A kill in the microseconds between naming the finished new file
        // and renaming it over the old one leaves that whole new copy under
        // its hidden name; anything else left behind is a fault.
        for (const std::string& name : Names(dir_)) {
            if (name == "nastaveni.scp" || name == "sphereworld.scp")
                continue;
            EXPECT_TRUE(name.rfind(".sphereworld.scp.", 0) == 0 && ReadFile(dir_ / name) == newWorld)
                << at << ": " << name;
            fs::remove(dir_ / name);
        }
    }
}

// Runs two commands at once; their exit statuses.
std::pair<int, int> RunTogether(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                const std::string& cwd)
{
    const int devNull = open("/dev/null", O_WRONLY);
    const pid_t pa = Spawn(a, cwd, devNull, devNull);
    const pid_t pb = Spawn(b, cwd, devNull, devNull);
    close(devNull);
    int sa = 0, sb = 0;
    waitpid(pa, &sa, 0);
    waitpid(pb, &sb, 0);
    return {WIFEXITED(sa) ? WEXITSTATUS(sa) : -1, WIFEXITED(sb) ? WEXITSTATUS(sb) : -1};
}
#endif

// Two sets, or two applies, on one file at the same moment: they take turns
// and both land, where one used to undo the other.
TEST_F(CliProcess, ConcurrentUpdates)
{
    const std::string cwd = dir_.string();
    std::string padding;
    for (int i = 0; i < 20000; ++i)
        padding += "[WORLDITEM i_" + std::to_string(i) + "]\nP=1,2,0\n";
    WriteFile(dir_ / "a.scp", "[Sector 0,0]\nRainChance=11\n");
    WriteFile(dir_ / "b.scp", "[Sector 64,0]\nRainChance=22\n");
#ifdef _WIN32
    constexpr int kRounds = 2; // each start under wine takes about a second
#else
    constexpr int kRounds = 10;
#endif
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        WriteFile(dir_ / "nastaveni.scp", padding);
        auto [sa, sb] =
            RunTogether({"set", "--rain", "11", "0,0"}, {"set", "--rain", "22", "64,0"}, cwd);
        EXPECT_EQ(sa, 0);
        EXPECT_EQ(sb, 0);
        const std::string settings = ReadFile(dir_ / "nastaveni.scp");
        EXPECT_NE(settings.find("[Sector 0,0]\nRainChance=11\n"), std::string::npos);
        EXPECT_NE(settings.find("[Sector 64,0]\nRainChance=22\n"), std::string::npos);

        WriteFile(dir_ / "sphereworld.scp", padding + "[EOF]\n");
        std::tie(sa, sb) = RunTogether({"apply", "--settings", "a.scp"}, {"apply", "--settings", "b.scp"}, cwd);
        EXPECT_EQ(sa, 0);
        EXPECT_EQ(sb, 0);
        const std::string world = ReadFile(dir_ / "sphereworld.scp");
        EXPECT_NE(world.find("[Sector 0,0]\nRainchance=11\n"), std::string::npos);
        EXPECT_NE(world.find("[Sector 64,0]\nRainchance=22\n"), std::string::npos);
    }
}

#ifndef _WIN32
// A FIFO under the world save's name answers at once instead of hanging.
TEST_F(CliProcess, FifoWorldSave)
{
    WriteFile(dir_ / "nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
    ASSERT_EQ(mkfifo((dir_ / "ff").c_str(), 0644), 0);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = Spawn({"apply", "--world", "ff"}, dir_.string(), out[1], err[1]);
    close(out[1]);
    close(err[1]);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "apply on a FIFO still waits after 10 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(Drain(err[0]), "nimbrel-cli: Unable to write to ff. (Not a regular file)\n");
    Drain(out[0]);
}
#endif

} // namespace
