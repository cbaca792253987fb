// IniAccess as one operation sees it: when writes reach the disk, what a
// failure leaves behind, and what other accesses see.
#include "ini_access.h"
#include "scratch.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {


class IniAccessTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        InjectedFailures::Install();
    }
};

// Missing file reads empty and stays missing without writes.
TEST_F(IniAccessTest, MissingFile)
{
    const std::string file = path("none.scp");
    {
        IniAccess ini(file);
        EXPECT_FALSE(ini.HasSection("A"));
        EXPECT_FALSE(ini.HasKey("A", "k"));
        EXPECT_EQ(ini.ReadInt("A", "k", 42), 42);
        ini.Flush();
        ini.Release();
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{});
}

// Writes land at flush in one commit and are read back at once.
TEST_F(IniAccessTest, WritesAtFlush)
{
    const std::string file = path("s.scp");
    WriteFile(file, "[A]\nk=1\n");
    IniAccess ini(file);
    for (int i = 0; i < 50; ++i)
        ini.WriteInt("Sector " + std::to_string(i) + ",0", "RainChance", i);
    ini.WriteInt("A", "k", 2);
    EXPECT_EQ(ini.ReadInt("A", "k", 0), 2); // its own writes, before the flush
    EXPECT_EQ(ReadFile(file), "[A]\nk=1\n");
    ini.Flush();
    EXPECT_EQ(InjectedFailures::renames, 1);
    EXPECT_EQ(IniAccess(file).ReadInt("sector 49,0", "rainchance", 0), 49);
}

// Equal content is not written.
TEST_F(IniAccessTest, EqualNotWritten)
{
    const std::string file = path("s.scp");
    WriteFile(file, "[A]\nk = 5\n");
    AgeFile(file);
    const FileStat before = StatOf(file);
    {
        IniAccess ini(file);
        ini.WriteInt("a", "K", 5);
        ini.Release();
    }
    const FileStat after = StatOf(file);
    EXPECT_EQ(InjectedFailures::renames, 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Reads see what another access flushed meanwhile.
TEST_F(IniAccessTest, SeesOtherFlush)
{
    const std::string file = path("s.scp");
    WriteFile(file, "[A]\nk=1\n");
    IniAccess reader(file);
    EXPECT_EQ(reader.ReadInt("A", "k", 0), 1);
    {
        IniAccess writer(file);
        writer.WriteInt("A", "k", 2);
        writer.Release();
    }
    EXPECT_EQ(reader.ReadInt("A", "k", 0), 2);
    // A write collected before another access changed the file lands on
    // top of that change instead of undoing it.
    IniAccess first(file);
    first.WriteInt("A", "j", 7);
    {
        IniAccess second(file);
        second.WriteInt("B", "x", 1);
        second.Release();
    }
    first.Release();
    EXPECT_EQ(ReadFile(file), "[A]\nk=2\nj=7\n[B]\nx=1\n");
}

// Released by its end but not while a failure passes.
TEST_F(IniAccessTest, ReleasedAtEnd)
{
    const std::string file = path("s.scp");
    {
        IniAccess ini(file);
        ini.WriteInt("A", "k", 1);
    }
    EXPECT_EQ(ReadFile(file), "[A]\nk=1\n");
    try {
        IniAccess ini(file);
        ini.WriteInt("A", "k", 2);
        throw std::runtime_error("operation failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadFile(file), "[A]\nk=1\n");
}

// A failed commit leaves the file as it was and nothing beside.
TEST_F(IniAccessTest, FailedCommit)
{
    const std::string file = path("s.scp");
    const std::string original = "[A]\r\nk=1\r\n";
    std::vector<const char*> steps = {"create", "write", "sync", "rename"};
#ifndef _WIN32
    steps.insert(steps.end(), {"chmod", "link"}); // no modes or swap links to make on Windows
#endif
    for (const char* step : steps) {
        WriteFile(file, original);
        InjectedFailures::steps = {{step, EIO}};
        IniAccess ini(file);
        ini.WriteInt("A", "k", 2);
        try {
            ini.Flush();
            ADD_FAILURE() << "no failure at " << step;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + file) << step;
        }
        EXPECT_EQ(ReadFile(file), original) << step;
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"s.scp"}) << step;
        // The writes are still collected: once the cause is gone they land.
        InjectedFailures::steps.clear();
        ini.Release();
        EXPECT_EQ(ReadFile(file), "[A]\r\nk=2\r\n") << step;
    }
}

// Unwritable places fail with the full path.
TEST_F(IniAccessTest, UnwritablePlaces)
{
    // The directory admits no new file and the file is missing.
    InjectedFailures::steps = {{"create", EACCES}};
    const std::string missing = path("new.scp");
    IniAccess a(missing);
    a.WriteInt("A", "k", 1);
    EXPECT_THROW(a.Flush(), UserError);
    EXPECT_FALSE(fs::exists(missing));
    InjectedFailures::steps.clear();

    // A path whose directory does not exist, and one that is a directory.
    for (const std::string& bad : {path("no/such.scp"), dir_.string()}) {
        IniAccess ini(bad);
        ini.WriteInt("A", "k", 1);
        try {
            ini.Release();
            ADD_FAILURE() << bad;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad);
        }
    }
    EXPECT_EQ(Names(dir_), std::vector<std::string>{});
}

#ifndef _WIN32
// Modes beyond read-only and links: Windows keeps ACLs through ReplaceFileW,
// and links there need a privilege most accounts lack.

// Keeps permission bits and writes through a symbolic link.
TEST_F(IniAccessTest, ModeAndSymlink)
{
    fs::create_directories(dir_ / "real");
    const std::string target = path("real/s.scp");
    WriteFile(target, "[A]\nk=1\n");
    chmod(target.c_str(), 0640);
    fs::create_symlink("real/s.scp", dir_ / "link.scp");
    IniAccess ini(path("link.scp"));
    ini.WriteInt("A", "k", 2);
    ini.Release();
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.scp"));
    EXPECT_EQ(ReadFile(target), "[A]\nk=2\n");
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
}
#endif

} // namespace
