/*
 * Gives each test of a TempDirTest fixture an empty directory of its own under the system
 * temporary directory, made in SetUp and deleted with everything in it in TearDown. The free
 * helpers read and write whole files in binary, list a directory's names, push a file's time
 * stamps back and stat a file.
 */
#pragma once
// A scratch directory per test, and whole-file helpers.
#include "replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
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
    // Sorted so the result does not depend on the order in which the directory yields its entries.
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

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // A '/' in a parameterized test's name would otherwise make a nested path.
        std::replace(name.begin(), name.end(), '/', '_');
        // The process id keeps two runs of the same test at once apart.
        dir_ = fs::temp_directory_path() / ("nimbrel-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The static hook is cleared so a failure injected in one test does not reach the next.
        ReplaceFile::failureHook = nullptr;
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

} // namespace nimbrel::testing
