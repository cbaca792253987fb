#include "replace_file.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nimbrel::ReplaceFile;
using nimbrel::ReplaceFileError;

namespace {

using namespace nimbrel::testing;

void Replace(const fs::path& p, const std::string& content)
{
    ReplaceFile f(p.string());
    f.write(content.substr(0, content.size() / 2));
    f.write(content.substr(content.size() / 2));
    f.commit();
}

} // namespace

class ReplaceFileTest : public TempDirTest {};

// Creates and replaces keeping permission bits.
TEST_F(ReplaceFileTest, KeepsPermissions)
{
    const fs::path p = dir_ / "a.scp";
    Replace(p, "one\n");
    EXPECT_EQ(ReadFile(p), "one\n");
    chmod(p.c_str(), 0640);
    Replace(p, "two\r\n");
    EXPECT_EQ(ReadFile(p), "two\r\n");
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.scp"}));
}

// Follows a symbolic link and replaces its target.
TEST_F(ReplaceFileTest, FollowsSymlink)
{
    fs::create_directories(dir_ / "real");
    WriteFile(dir_ / "real" / "world.scp", "old");
    fs::create_symlink("real/world.scp", dir_ / "link.scp");
    Replace(dir_ / "link.scp", "new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.scp"));
    EXPECT_EQ(ReadFile(dir_ / "real" / "world.scp"), "new");
}

// Without commit nothing changes and nothing is left.
TEST_F(ReplaceFileTest, NoCommitNoChange)
{
    const fs::path p = dir_ / "a.scp";
    WriteFile(p, "keep");
    {
        ReplaceFile f(p.string());
        f.write("discarded");
    }
    EXPECT_EQ(ReadFile(p), "keep");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.scp"}));
}

// A failure at any step leaves the file as it was.
TEST_F(ReplaceFileTest, FailureLeavesFile)
{
    InjectedFailures::Install();
    for (const char* step : {"write", "sync", "chmod", "link", "rename"}) {
        const fs::path p = dir_ / "w.scp";
        WriteFile(p, "original bytes\n");
        InjectedFailures::steps = {{step, EIO}};
        EXPECT_THROW(Replace(p, "new bytes\n"), ReplaceFileError) << step;
        EXPECT_EQ(ReadFile(p), "original bytes\n") << step;
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp"})) << step;
    }
    InjectedFailures::steps.clear();
}

// Rewrites in place when no file can be made beside it.
TEST_F(ReplaceFileTest, InPlaceWhenNoRoom)
{
    const fs::path p = dir_ / "w.scp";
    WriteFile(p, "a much longer original content\n");
    InjectedFailures::Install();
    InjectedFailures::steps = {{"create", EACCES}};
    {
        ReplaceFile f(p.string());
        EXPECT_TRUE(f.inPlace());
        f.write("short\n");
        f.commit();
    }
    EXPECT_EQ(ReadFile(p), "short\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp"}));

    // A missing file cannot be rewritten in place: the failure stands.
    EXPECT_THROW(ReplaceFile((dir_ / "missing.scp").string()), ReplaceFileError);
    InjectedFailures::steps = {{"create", EACCES}, {"rewrite", EIO}};
    EXPECT_THROW(Replace(p, "other\n"), ReplaceFileError);
    EXPECT_EQ(ReadFile(p), "short\n");
    InjectedFailures::steps.clear();
}

// Refuses a directory or a missing directory.
TEST_F(ReplaceFileTest, RefusesDirectories)
{
    EXPECT_THROW(ReplaceFile(dir_.string()), ReplaceFileError);
    EXPECT_THROW(ReplaceFile((dir_ / "no" / "such.scp").string()), ReplaceFileError);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{});
}
