#pragma once
// A scratch directory per test, whole-file helpers, and failures injected
// into the steps of replacing a file.
#include "platform.h"
#include "replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace nimbrel::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

inline std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Sets a file's time stamp well into the past, so a rewrite shows.
inline void AgeFile(const fs::path& p)
{
#ifdef _WIN32
    std::error_code ec;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10), ec);
#else
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
#endif
}

// The system's own word on a file (links followed), with nanosecond times
// and its identity on every system.
inline FileStat StatOf(const fs::path& p)
{
    FileStat st{};
    const std::u8string name = p.u8string();
    platform::StatPath(std::string(name.begin(), name.end()), st);
    return st;
}

// ReplaceFile steps made to fail, each with the errno it fails with;
// commits (renames) are counted.
struct InjectedFailures {
    static inline std::map<std::string, int> steps;
    static inline int renames = 0;
    static int Hook(const char* step)
    {
        if (std::string(step) == "rename")
            ++renames;
        const auto it = steps.find(step);
        return it == steps.end() ? 0 : it->second;
    }
    static void Install()
    {
        steps.clear();
        renames = 0;
        ReplaceFile::failureHook = Hook;
    }
};

#ifndef _WIN32
// Accounts, groups, links planted by another account, locks and filesystems
// of POSIX systems: tests of them do not build for Windows, whose files have
// ACLs rather than owners.
inline constexpr uid_t kOther = 65534; // an unprivileged account (nobody)
// A made-up account with no name: the game server's, in tests where another
// account plants files for a root run.
inline constexpr uid_t kServerAccount = 1500;

// Runs fn as the account (its group of the same number), with the extra
// groups given, in a child process (root only); its result is the child's
// exit status.
inline int AsAccount(uid_t account, const std::function<int()>& fn, std::vector<gid_t> groups = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(account, account, account) != 0 ||
            setresuid(account, account, account) != 0)
            _exit(100);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

inline int AsOtherUser(const std::function<int()>& fn, std::vector<gid_t> groups = {})
{
    return AsAccount(kOther, fn, std::move(groups));
}

// A symbolic link owned by the account given (root only).
inline void PlantLink(const fs::path& target, const fs::path& link, uid_t owner)
{
    fs::create_symlink(target, link);
    if (lchown(link.c_str(), owner, owner) != 0)
        throw std::runtime_error("lchown " + link.string() + ": " + std::strerror(errno));
}

// A group the caller belongs to besides its first, or -1.
inline gid_t SecondGroup()
{
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] != getegid())
            return groups[i];
    return gid_t(-1);
}

// Another process holding the lock on a file until release() or the end of
// the scope, as a second program would.
class LockingProcess {
public:
    explicit LockingProcess(const fs::path& p)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]); // so that the parent's close ends the read below
            const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        release_ = go[1];
        char c = 0;
        locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockingProcess() { release(); }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }
    void release()
    {
        if (release_ < 0)
            return;
        close(release_); // the child's read ends
        release_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// A small tmpfs mounted for the length of a test (root only); mounted() is
// false, with why() set, where none can be had.
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path& at, const std::string& size) : at_(at)
    {
        fs::create_directories(at);
        if (geteuid() != 0)
            why_ = "needs root to mount a filesystem";
        else if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (mounted())
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    std::string why_;
};

#endif

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("nimbrel-" + std::to_string(platform::ProcessId()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        ReplaceFile::failureHook = nullptr;
        InjectedFailures::steps.clear();
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // UTF-8, with the system's separators.
    std::string path(const std::string& name) const
    {
        const std::u8string s = (dir_ / name).u8string();
        return {s.begin(), s.end()};
    }
    fs::path dir_;
};

// A scratch folder with the settings file and the world save named as the
// window names them.
class SettingsFilesTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        settings_ = path("nastaveni.scp");
        world_ = path("sphereworld.scp");
    }
    std::string settings_, world_;
};

} // namespace nimbrel::testing
