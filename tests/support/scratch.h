#pragma once
// A scratch directory per test, whole-file helpers, and failures injected
// into the steps of replacing a file.
#include "replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

inline struct stat StatOf(const fs::path& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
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

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("nimbrel-" + std::to_string(getpid()) + "-" + name);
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
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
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
