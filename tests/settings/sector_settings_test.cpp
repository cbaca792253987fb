// "Set !" and the hover look-up, on real files.
#include "ini_access.h"
#include "sector_settings.h"
#include "scratch.h"
#include "child_process.h"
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


class SettingsTest : public SettingsFilesTest {
protected:
    void SetUp() override
    {
        SettingsFilesTest::SetUp();
        InjectedFailures::Install();
    }
};

// ---- "Set !" ----

// Set into a missing file writes both keys in order.
TEST_F(SettingsTest, SetMissingFile)
{
    SaveSectorSettings(settings_, {"1280,704"}, true, true, 50, 30);
    EXPECT_EQ(ReadFile(settings_), "[Sector 1280,704]\nRainChance=50\nColdChance=30\n");
}

// Set replaces in place and leaves everything else.
TEST_F(SettingsTest, SetInPlace)
{
    WriteFile(settings_, "; by hand\r\n[Sector 0,0]\r\nRainchance=10\r\nWind=3\r\n\r\n[Other]\r\nRainChance=1\r\n");
    SaveSectorSettings(settings_, {"0,0", "64,0", "0,0"}, true, true, 70, 0);
    EXPECT_EQ(ReadFile(settings_), "; by hand\r\n[Sector 0,0]\r\nRainchance=70\r\nWind=3\r\nColdChance=0\r\n\r\n"
                                   "[Other]\r\nRainChance=1\r\n[Sector 64,0]\r\nRainChance=70\r\nColdChance=0\r\n");
    EXPECT_EQ(InjectedFailures::renames, 1);
}

// Check boxes decide which keys are written.
TEST_F(SettingsTest, CheckBoxesDecide)
{
    struct Row {
        bool rain, cold;
        std::string after;
    };
    const std::string before = "[Sector 64,64]\nRainChance=1\nColdChance=2\n";
    const Row table[] = {
        {true, false, "[Sector 64,64]\nRainChance=9\nColdChance=2\n"},
        {false, true, "[Sector 64,64]\nRainChance=1\nColdChance=8\n"},
        {false, false, before},
    };
    for (const Row& r : table) {
        WriteFile(settings_, before);
        SaveSectorSettings(settings_, {"64,64"}, r.rain, r.cold, 9, 8);
        EXPECT_EQ(ReadFile(settings_), r.after) << r.rain << r.cold;
    }
    // Nothing to write creates nothing.
    SaveSectorSettings(path("new.scp"), {"0,0"}, false, false, 1, 1);
    SaveSectorSettings(path("new.scp"), {}, true, true, 1, 1);
    EXPECT_FALSE(fs::exists(path("new.scp")));
}

// A failed set leaves the file whole.
TEST_F(SettingsTest, FailedSet)
{
    const std::string before = "[Sector 0,0]\nRainChance=1\nColdChance=2\n";
    WriteFile(settings_, before);
    InjectedFailures::steps = {{"sync", EIO}};
    try {
        SaveSectorSettings(settings_, {"0,0", "64,0"}, true, true, 5, 6);
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_EQ(WithFullStop(e.what()), "Unable to write to " + settings_ + ".");
    }
    EXPECT_EQ(ReadFile(settings_), before);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"nastaveni.scp"});
}

#ifndef _WIN32
// Owners and modes: files on Windows have ACLs, kept by ReplaceFileW.

// "Set !" keeps the settings file's owner and group, and replaces it rather
// than rewriting it in place: run as root on the server account's file, and
// as that account in a group that is not its first.
TEST_F(SettingsTest, SetKeepsOwner)
{
    constexpr gid_t kSecondGroup = 4321;
    auto setAndCheck = [&](uid_t owner, gid_t group) -> int {
        WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
        if (chown(settings_.c_str(), owner, group) != 0 || chmod(settings_.c_str(), 02640) != 0)
            return 10;
        const struct stat before = StatOf(settings_);
        SaveSectorSettings(settings_, {"0,0"}, true, false, 7, 0);
        const struct stat after = StatOf(settings_);
        if (ReadFile(settings_) != "[Sector 0,0]\nRainChance=7\n")
            return 11;
        if (after.st_ino == before.st_ino)
            return 12; // rewritten in place
        if (after.st_uid != owner || after.st_gid != group)
            return 13;
        return (after.st_mode & 07777) == 02640 ? 0 : 14;
    };
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir_.c_str(), kOther, kOther), 0);
        EXPECT_EQ(setAndCheck(kOther, kOther), 0);
        EXPECT_EQ(AsOtherUser([&] { return setAndCheck(kOther, kSecondGroup); }, {kSecondGroup}), 0);
        return;
    }
    const gid_t second = SecondGroup();
    if (second == gid_t(-1))
        GTEST_SKIP() << "SKIPPED LOUDLY: not root and in no second group, so the owner kept by set is untested";
    EXPECT_EQ(setAndCheck(geteuid(), second), 0);
}
#endif

// A set that writes nothing waits for no lock; one that writes waits as the
// waiter says, and is told who holds it.
TEST_F(SettingsTest, SetLocksOnlyToWrite)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=1\n");
#ifdef _WIN32
    ChildProcess other({"--hold-lock", settings_});
    ASSERT_EQ(other.readLine(), "locked");
#else
    const LockingProcess other(settings_);
    ASSERT_TRUE(other.locked());
#endif
    struct Refuse : LockWaiter {
        std::string told;
        bool wait(const std::string& path, const std::string& holder, const std::function<bool()>&) override
        {
            told = path + " held by " + holder;
            return false;
        }
    } refuse;
    const ScopedLockWaiter installed(&refuse);
    SaveSectorSettings(settings_, {}, true, true, 5, 6);
    SaveSectorSettings(settings_, {"0,0"}, false, false, 5, 6);
    EXPECT_EQ(refuse.told, "");
    std::string reason;
    try {
        SaveSectorSettings(settings_, {"0,0"}, true, false, 5, 6);
        ADD_FAILURE() << "wrote past a held lock";
    } catch (const UserError& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + settings_);
        reason = e.reason();
    }
    std::string heldBy = "process " + std::to_string(other.pid());
#ifdef _WIN32
    // Named where the Restart Manager can tell (wine's names nobody).
    if (refuse.told == settings_ + " held by another program")
        heldBy = "another program";
#endif
    const std::string locked = "Locked by another program";
    EXPECT_EQ(reason.rfind(heldBy == "another program" ? locked : locked + ": " + heldBy, 0), 0u) << reason;
    EXPECT_EQ(refuse.told.rfind(settings_ + " held by " + heldBy, 0), 0u) << refuse.told;
    EXPECT_EQ(ReadFile(settings_), "[Sector 0,0]\nRainChance=1\n");
}

// A set whose file would pass the size every reader refuses is refused
// before anything is built or written.
TEST_F(SettingsTest, SetTooLarge)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 700'000; ++i)
        entries.push_back(std::to_string(i * 64) + ",0");
    try {
        SaveSectorSettings(settings_, entries, true, true, 100, 100);
        ADD_FAILURE() << "wrote a file nothing can read";
    } catch (const UserError& e) {
        EXPECT_EQ(OneLineMessage(e), "Unable to write to " + settings_ +
                                         ". (the file would be larger than 16 MiB, the most a settings file may hold)");
    }
    EXPECT_FALSE(fs::exists(settings_));
}

// ---- the hover and the view-mode click ----

// Stored value texts from the file.
TEST_F(SettingsTest, StoredValueTexts)
{
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=50\nColdChance=30\n"
                         "[Sector 0,0]\nRainchance=40\n"
                         "[Sector 64,0]\nWind=1\n"
                         "[Sector -64,0]\nRainChance=007\nColdChance=abc\n"
                         "[Sector 128,0]\n");
    SectorInspector inspector;
    const std::pair<Sector, StoredTexts> table[] = {
        {{1280, 704}, {"50", "30"}},   {{0, 0}, {"40", "NOT SET"}},      {{64, 0}, {"NOT SET", "NOT SET"}},
        {{-64, 0}, {"7", "0"}},        {{128, 0}, {"NOT SET", "NOT SET"}}, {{192, 0}, {"NOT SET", "NOT SET"}},
    };
    for (const auto& [sector, texts] : table)
        EXPECT_EQ(inspector.StoredValueTexts(settings_, sector), texts) << sector.x << ',' << sector.y;
}

// Every change shows at the next look up.
TEST_F(SettingsTest, LookUpSeesChange)
{
    SectorInspector inspector;
    const Sector s{1280, 704};
    const StoredTexts notSet{"NOT SET", "NOT SET"};
    EXPECT_EQ(inspector.StoredValueTexts(settings_, s), notSet); // missing file
    SaveSectorSettings(settings_, {"1280,704"}, true, true, 50, 30);
    EXPECT_EQ(inspector.StoredValueTexts(settings_, s), (StoredTexts{"50", "30"}));
    // Same size, same inode, within the same clock tick: still seen.
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=51\nColdChance=31\n");
    EXPECT_EQ(inspector.StoredValueTexts(settings_, s), (StoredTexts{"51", "31"}));
    WriteFile(settings_, "[Sector 1280,704]\nRainChance=52\nColdChance=32\n");
    EXPECT_EQ(inspector.StoredValueTexts(settings_, s), (StoredTexts{"52", "32"}));
    // Another file through the same inspector, then a file that cannot be read.
    WriteFile(path("other.scp"), "[Sector 1280,704]\nRainChance=1\n");
    EXPECT_EQ(inspector.StoredValueTexts(path("other.scp"), s), (StoredTexts{"1", "NOT SET"}));
    EXPECT_EQ(inspector.StoredValueTexts(dir_.string(), s), notSet);
    fs::remove(settings_);
    EXPECT_EQ(inspector.StoredValueTexts(settings_, s), notSet);
}

// A world save typed where the settings file belongs is not parsed into
// memory many times its size: it reads as unreadable and is never replaced.
TEST_F(SettingsTest, OversizedSettings)
{
    std::string big = "[Sector 0,0]\nRainChance=5\n";
    big.resize(static_cast<size_t>(ini::kMaxSettingsBytes) + 1, ';');
    WriteFile(settings_, big);
    SectorInspector inspector;
    EXPECT_EQ(inspector.StoredValueTexts(settings_, {0, 0}), (StoredTexts{"NOT SET", "NOT SET"}));
    EXPECT_FALSE(inspector.fileRead());
    EXPECT_EQ(inspector.reason(), "Larger than 16 MiB: not a settings file");
    EXPECT_THROW(SaveSectorSettings(settings_, {"0,0"}, true, true, 1, 2), UserError);
    EXPECT_EQ(fs::file_size(settings_), big.size());
}

} // namespace
