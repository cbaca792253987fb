// The world save update on real files: what apply copies, its progress,
// failures and changes by another program, and files that are no settings
// file or world save.
#include "apply.h"
#include "ini_access.h"
#include "sector_settings.h"
#include "scratch.h"
#include "file_state.h"
#include "file_lock.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

class ApplyTest : public SettingsFilesTest {
protected:
    void SetUp() override
    {
        SettingsFilesTest::SetUp();
        InjectedFailures::Install();
    }
};

std::vector<int> g_progress;
void Record(int p) { g_progress.push_back(p); }

std::vector<int> FullProgress()
{
    std::vector<int> v{0};
    for (int i = 0; i <= 97; ++i)
        v.push_back(i);
    return v;
}

// Apply copies the grid sectors only.
TEST_F(ApplyTest, ApplyGridOnly)
{
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=50\nColdChance=30\n"
                         "[Sector 0,0]\nColdChance=20\n"
                         "[SECTOR 6144,4096]\nrainchance=0x1F\n"
                         "[Sector 6208,0]\nRainChance=1\n[Sector -64,0]\nRainChance=1\n"
                         "[Sector 64,00]\nRainChance=1\n[Sector 64,0]\n[ Sector 128,0 ]\nRainChance=2\n");
    g_progress.clear();
    ApplyToWorldSave(settings_, world_, Record);
    EXPECT_EQ(ReadFile(world_), "[Sector 0,0]\nColdchance=20\n"
                                "[Sector 128,0]\nRainchance=2\n"
                                "[Sector 1280,704]\nRainchance=50\nColdchance=30\n"
                                "[Sector 6144,4096]\nRainchance=31\n");
    EXPECT_EQ(g_progress, FullProgress());
}

// Apply changes only the two keys of sector sections.
TEST_F(ApplyTest, ApplyTwoKeysOnly)
{
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=50\nColdChance=30\n[Sector 64,0]\nRainChance=5\n");
    WriteFile(world_, "[WORLD]\r\nTIME=12\r\n\r\n[SECTOR 1280,704]\r\nRainchance=10\r\nLIGHT=3\r\n\r\n"
                      "[WORLDITEM i_gold]\r\nP=64,0\r\n\r\n[Sector 64,0]\r\n\r\n[EOF]\r\n");
    ApplyToWorldSave(settings_, world_, [](int) {});
    EXPECT_EQ(ReadFile(world_), "[WORLD]\r\nTIME=12\r\n\r\n[SECTOR 1280,704]\r\nRainchance=50\r\nLIGHT=3\r\n"
                                "Coldchance=30\r\n\r\n[WORLDITEM i_gold]\r\nP=64,0\r\n\r\n[Sector 64,0]\r\n"
                                "Rainchance=5\r\n\r\n[EOF]\r\n");
}

// A value that does not convert is not written.
TEST_F(ApplyTest, BadValueNotWritten)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=10\nColdChance=20\n"
                         "[Sector 0,64]\nRainChance=oops\nColdChance=\n"
                         "[Sector 0,128]\nRainChance=7\nColdChance=?\n");
    WriteFile(world_, "[Sector 0,64]\nRainchance=1\n");
    ApplyToWorldSave(settings_, world_, [](int) {});
    EXPECT_EQ(ReadFile(world_), "[Sector 0,64]\nRainchance=1\n[Sector 0,0]\nRainchance=10\nColdchance=20\n"
                                "[Sector 0,128]\nRainchance=7\n");
}

// Apply with nothing to change writes nothing.
TEST_F(ApplyTest, ApplyNoChange)
{
    // No settings: a missing world save stays missing, the bar still fills.
    g_progress.clear();
    ApplyToWorldSave(settings_, world_, Record);
    EXPECT_FALSE(fs::exists(world_));
    EXPECT_EQ(g_progress, FullProgress());

    // Values already there: the file and its time stamp stay.
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    WriteFile(world_, "[Sector 0,0]\nRainchance = 5\n");
    AgeFile(world_);
    const FileStat before = StatOf(world_);
    ApplyToWorldSave(settings_, world_, [](int) {});
    EXPECT_EQ(StatOf(world_).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(StatOf(world_).st_ino, before.st_ino);
    EXPECT_EQ(InjectedFailures::renames, 0);
}

// A failed apply leaves the world save whole and stops the bar.
TEST_F(ApplyTest, FailedApply)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    const std::string original = "[WORLD]\nTIME=1\n[Sector 0,0]\nRainchance=1\n[EOF]\n";
#ifdef _WIN32
    // No mode to set and no link to make there: ReplaceFileW keeps both.
    const auto steps = {"create", "write", "sync", "rename"};
#else
    const auto steps = {"create", "write", "sync", "chmod", "link", "rename"};
#endif
    for (const char* step : steps) {
        WriteFile(world_, original);
        InjectedFailures::steps = {{step, ENOSPC}};
        g_progress.clear();
        try {
            ApplyToWorldSave(settings_, world_, Record);
            ADD_FAILURE() << step;
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + world_) << step;
        }
        EXPECT_EQ(ReadFile(world_), original) << step;
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"nastaveni.scp", "sphereworld.scp"})) << step;
        EXPECT_NE(g_progress.back(), 97) << step;
    }
    // A world save that is there but cannot be read is not replaced.
    InjectedFailures::steps.clear();
    EXPECT_THROW(ApplyToWorldSave(settings_, dir_.string(), [](int) {}), UserError);
}

// A world save changed during the update is not overwritten.
TEST_F(ApplyTest, ChangedDuringApply)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    WriteFile(world_, "[Sector 0,0]\nRainchance=1\n");
    AgeFile(world_);
    const std::string serverSaved = "[Sector 0,0]\nRainchance=1\n[WORLDCHAR c_man]\nP=1\n";
    EXPECT_THROW(ApplyToWorldSave(settings_, world_,
                                  [&](int p) {
                                      if (p == 50)
                                          WriteFile(world_, serverSaved);
                                  }),
                 UserError);
    EXPECT_EQ(ReadFile(world_), serverSaved);
}

// The server saving while the new world save is synced: its sections stay.
TEST_F(ApplyTest, ServerSaveDuringSync)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    static std::string world;
    world = world_;
    for (const char* step : {"sync", "rename"}) {
        WriteFile(world_, "[Sector 0,0]\nRainchance=1\n");
        InjectedFailures::steps = {{step, 0}};
        ReplaceFile::failureHook = [](const char* now) {
            if (InjectedFailures::steps.count(now))
                std::ofstream(world, std::ios::binary | std::ios::app) << "[SECTOR 64,0,0,0]\nRAINCHANCE=7\n";
            return 0;
        };
        try {
            ApplyToWorldSave(settings_, world_, [](int) {});
            ADD_FAILURE() << step;
        } catch (const UserError& e) {
            EXPECT_EQ(OneLineMessage(e), "Unable to write to " + world_ + ". (Changed by another program meanwhile)");
        }
        EXPECT_EQ(ReadFile(world_), "[Sector 0,0]\nRainchance=1\n[SECTOR 64,0,0,0]\nRAINCHANCE=7\n") << step;
    }
}

// Files that must not be read or written as settings or a world save: each
// refused at once with the write failure, none changed.
TEST_F(ApplyTest, SpecialFilesRefused)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    const std::string utf16("\xFE\xFF\0[\0A\0]", 8);
    WriteFile(path("utf16.scp"), utf16);
    struct Case {
        std::string file, reason;
    };
    std::vector<Case> cases{{"utf16.scp", "the file is UTF-16 text"}};
#ifdef _WIN32
    // A device's name, which Windows finds in every folder.
    cases.push_back({"NUL", "Not a regular file"});
#else
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0); // no writer: a blocking open would hang
    cases.push_back({"fifo", "Not a regular file"});
#endif
    for (const Case& c : cases) {
        for (const bool apply : {true, false}) {
            SCOPED_TRACE(c.file + (apply ? " apply" : " set"));
            try {
                if (apply)
                    ApplyToWorldSave(settings_, path(c.file), [](int) {});
                else
                    SaveSectorSettings(path(c.file), {"0,0"}, true, true, 1, 2);
                ADD_FAILURE() << "no failure";
            } catch (const UserError& e) {
                EXPECT_EQ(std::string(e.what()), "Unable to write to " + path(c.file));
                EXPECT_EQ(e.reason(), c.reason);
            }
        }
    }
#ifdef _WIN32
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"nastaveni.scp", "utf16.scp"})); // nothing left beside it
#else
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
#endif
    EXPECT_EQ(ReadFile(path("utf16.scp")), utf16);
}

} // namespace
