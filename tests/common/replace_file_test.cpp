#include "replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nimbrel::ReplaceFile;
using nimbrel::ReplaceFileError;

namespace {

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("nimbrel-replace-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        ReplaceFile::failureHook = nullptr;
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

void Replace(const fs::path& p, const std::string& content)
{
    ReplaceFile f(p.string());
    f.write(content.substr(0, content.size() / 2));
    f.write(content.substr(content.size() / 2));
    f.commit();
}

// Steps to fail, with the errno each fails with.
std::map<std::string, int> g_fail;
int FailAt(const char* step)
{
    const auto it = g_fail.find(step);
    return it == g_fail.end() ? 0 : it->second;
}

} // namespace

TEST_F(ReplaceFileTest, CreatesAndReplacesKeepingPermissionBits)
{
    const fs::path p = dir_ / "a.scp";
    Replace(p, "one\n");
    EXPECT_EQ(Read(p), "one\n");
    chmod(p.c_str(), 0640);
    Replace(p, "two\r\n");
    EXPECT_EQ(Read(p), "two\r\n");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.scp"}));
}

TEST_F(ReplaceFileTest, FollowsASymbolicLinkAndReplacesItsTarget)
{
    fs::create_directories(dir_ / "real");
    Write(dir_ / "real" / "world.scp", "old");
    fs::create_symlink("real/world.scp", dir_ / "link.scp");
    Replace(dir_ / "link.scp", "new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.scp"));
    EXPECT_EQ(Read(dir_ / "real" / "world.scp"), "new");
}

TEST_F(ReplaceFileTest, WithoutCommitNothingChangesAndNothingIsLeft)
{
    const fs::path p = dir_ / "a.scp";
    Write(p, "keep");
    {
        ReplaceFile f(p.string());
        f.write("discarded");
    }
    EXPECT_EQ(Read(p), "keep");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.scp"}));
}

TEST_F(ReplaceFileTest, AFailureAtAnyStepLeavesTheFileAsItWas)
{
    ReplaceFile::failureHook = FailAt;
    for (const char* step : {"write", "sync", "chmod", "link", "rename"}) {
        const fs::path p = dir_ / "w.scp";
        Write(p, "original bytes\n");
        g_fail = {{step, EIO}};
        EXPECT_THROW(Replace(p, "new bytes\n"), ReplaceFileError) << step;
        EXPECT_EQ(Read(p), "original bytes\n") << step;
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp"})) << step;
    }
    g_fail.clear();
}

TEST_F(ReplaceFileTest, RewritesInPlaceWhenNoFileCanBeMadeBesideIt)
{
    const fs::path p = dir_ / "w.scp";
    Write(p, "a much longer original content\n");
    ReplaceFile::failureHook = FailAt;
    g_fail = {{"create", EACCES}};
    {
        ReplaceFile f(p.string());
        EXPECT_TRUE(f.inPlace());
        f.write("short\n");
        f.commit();
    }
    EXPECT_EQ(Read(p), "short\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp"}));

    // A missing file cannot be rewritten in place: the failure stands.
    EXPECT_THROW(ReplaceFile((dir_ / "missing.scp").string()), ReplaceFileError);
    g_fail = {{"create", EACCES}, {"rewrite", EIO}};
    EXPECT_THROW(Replace(p, "other\n"), ReplaceFileError);
    EXPECT_EQ(Read(p), "short\n");
    g_fail.clear();
}

TEST_F(ReplaceFileTest, RefusesADirectoryOrAMissingDirectory)
{
    EXPECT_THROW(ReplaceFile(dir_.string()), ReplaceFileError);
    EXPECT_THROW(ReplaceFile((dir_ / "no" / "such.scp").string()), ReplaceFileError);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{});
}
