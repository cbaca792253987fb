// What apply will do and did, sector by sector; the backup it keeps by a
// hard link, and the restore that swaps it back.
#include "replace_file.h"
#include "scratch.h"
#include "sector_settings.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nimbrel;
using namespace nimbrel::testing;

namespace {

class ApplyReportTest : public SettingsFilesTest {
protected:
    ApplyReport Apply(bool dryRun, bool backup = false, bool allowNoBackup = false)
    {
        ApplyOptions o;
        o.dryRun = dryRun;
        o.backup = backup;
        o.allowNoBackup = allowNoBackup;
        return ApplyToWorldSave(settings_, world_, [](int) {}, o);
    }
};

std::vector<std::string> Lines(const ApplyReport& r)
{
    std::vector<std::string> v;
    for (const SectorChange& c : r.changes)
        v.push_back(c.line());
    return v;
}

// Each row: settings, world save, the preview's lines and summary. The
// dry run must leave the file untouched, and the real apply must report
// the same as its preview.
TEST_F(ApplyReportTest, PreviewAndApply)
{
    struct Row {
        const char* what;
        std::string settings, world;
        std::vector<std::string> lines;
        std::string summary;
    };
    const Row rows[] = {
        {"replace", "[Sector 1280,704]\nRainChance=50\nColdChance=30\n",
         "[Sector 1280,704]\nRainchance=10\nColdchance=30\n[EOF]\n",
         {"Sector 1280,704: Rainchance 10 -> 50"},
         "1 section updated, 0 sections added, 1 key replaced, 0 keys added, 0 sectors already as the server reads them"},
        {"add key", "[Sector 1280,704]\nRainChance=50\nColdChance=30\n", "[sector 1280,704]\nRAINCHANCE=10\n",
         {"Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30"},
         "1 section updated, 0 sections added, 1 key replaced, 1 key added, 0 sectors already as the server reads them"},
        {"add section", "[Sector 64,0]\nRainChance=5\nColdChance=6\n", "[WORLD]\nA=1\n[EOF]\n",
         {"Sector 64,0 (new section): Rainchance -> 5, Coldchance -> 6"},
         "0 sections updated, 1 section added, 0 keys replaced, 2 keys added, 0 sectors already as the server reads them"},
        {"equal", "[Sector 0,0]\nRainChance=5\n[Sector 64,0]\nRainChance=7\n",
         "[Sector 0,0]\nRainchance=5\n[Sector 64,0]\nRainchance=8\n",
         {"Sector 64,0: Rainchance 8 -> 7"},
         "1 section updated, 0 sections added, 1 key replaced, 0 keys added, 1 sector already as the server reads them"},
        {"server section", "[Sector 1280,704]\nRainChance=50\n",
         "[SECTOR 1280,704,0,0]\nRAINCHANCE=10\nCOLDCHANCE=012\n[SECTOR 64,0,0,1]\nRAINCHANCE=3\n[EOF]\n",
         {"Sector 1280,704 (new section): Rainchance 10 -> 50"},
         "0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them"},
        {"not a number in settings", "[Sector 0,0]\nRainChance=abc\nColdChance=4\n", "[Sector 0,0]\nRainchance=1\n",
         {"Sector 0,0: Coldchance (new) 4"},
         "1 section updated, 0 sections added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteFile(settings_, r.settings);
        WriteFile(world_, r.world);
        AgeFile(world_);
        const struct stat before = StatOf(world_);
        const ApplyReport preview = Apply(true);
        EXPECT_EQ(Lines(preview), r.lines);
        EXPECT_EQ(preview.summary.line(), r.summary);
        const struct stat after = StatOf(world_);
        EXPECT_EQ(ReadFile(world_), r.world);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        const ApplyReport done = Apply(false);
        EXPECT_EQ(done.summary, preview.summary);
        EXPECT_EQ(Apply(true).changes.size(), 0u); // nothing left to do
    }
}

// The backup costs nothing: the replaced file itself, by a second name.
// Restore swaps the two, so it can be undone by restoring again.
TEST_F(ApplyReportTest, BackupAndRestore)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    WriteFile(world_, "[WORLD]\nV=1\n");
    WriteFile(path("sphereworld.scp.bak"), "an older backup\n");
    const ino_t oldInode = StatOf(world_).st_ino;
    EXPECT_TRUE(Apply(false, true).backupProblem.empty());
    const std::string updated = "[WORLD]\nV=1\n[Sector 0,0]\nRainchance=5\n";
    EXPECT_EQ(ReadFile(world_), updated);
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), "[WORLD]\nV=1\n");
    EXPECT_EQ(StatOf(path("sphereworld.scp.bak")).st_ino, oldInode);

    RestoreBackup(world_);
    EXPECT_EQ(ReadFile(world_), "[WORLD]\nV=1\n");
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), updated);
    RestoreBackup(world_);
    EXPECT_EQ(ReadFile(world_), updated);
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), "[WORLD]\nV=1\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"nastaveni.scp", "sphereworld.scp", "sphereworld.scp.bak"}));

    fs::remove(path("sphereworld.scp.bak"));
    try {
        RestoreBackup(world_);
        ADD_FAILURE() << "restored from nothing";
    } catch (const UserError& e) {
        EXPECT_EQ(OneLineMessage(e), world_ + ".bak: No backup to restore. (No such file or directory)");
    }
    EXPECT_EQ(ReadFile(world_), updated);
}

// Restore takes only the regular file under the backup's own name, and
// replaces each name as a save is replaced: write protection holds, and the
// world save keeps its owner. Whatever is refused changes nothing.
TEST_F(ApplyReportTest, RestoreRefusals)
{
    const std::string bak = world_ + ".bak", secret = path("passwd");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* message; // "" when the restore goes through
    };
    const Case cases[] = {
        {"a link to another file", [&] { fs::create_symlink(secret, bak); },
         "No backup to restore. (Not a regular file)"},
        {"a link to a folder", [&] { fs::create_directory_symlink(dir_, bak); },
         "No backup to restore. (Not a regular file)"},
        {"a write-protected save", [&] { WriteFile(bak, "backup\n"), chmod(world_.c_str(), 0444); },
         "Unable to write to WORLD. (Permission denied)"},
        {"a write-protected backup", [&] { WriteFile(bak, "backup\n"), chmod(bak.c_str(), 0444); },
         "Unable to write to WORLD. (Permission denied)"},
        {"another file's second name", [&] { fs::create_hard_link(secret, bak), chown(secret.c_str(), kOther, kOther); },
         "Unable to write to WORLD. (the backup has another owner or mode than the world save)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bak);
        WriteFile(world_, "save\n");
        chmod(world_.c_str(), 0644);
        WriteFile(secret, "secret\n");
        chmod(secret.c_str(), 0644);
        chown(secret.c_str(), 0, 0);
        if (geteuid() != 0 && std::string(c.name) == "another file's second name")
            continue; // chown needs root
        c.plant();
        const struct stat secretBefore = StatOf(secret);
        try {
            RestoreBackup(world_);
            ADD_FAILURE() << "restored";
        } catch (const UserError& e) {
            std::string expected = c.message;
            if (const auto at = expected.find("WORLD"); at != std::string::npos)
                expected.replace(at, 5, world_);
            else
                expected = bak + ": " + expected;
            EXPECT_EQ(OneLineMessage(e), expected);
        }
        EXPECT_EQ(ReadFile(world_), "save\n");
        EXPECT_EQ(ReadFile(secret), "secret\n");
        EXPECT_EQ(StatOf(secret).st_uid, secretBefore.st_uid);
        EXPECT_EQ(StatOf(secret).st_mode, secretBefore.st_mode);
    }
}

// Run as root on a backup another account owns, the save stays root's and
// keeps its mode; with no save there, the backup simply takes its name.
TEST_F(ApplyReportTest, RestoreKeepsOwner)
{
    const std::string bak = world_ + ".bak";
    WriteFile(world_, "save\n");
    chmod(world_.c_str(), 0640);
    WriteFile(bak, "backup\n");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(bak.c_str(), kOther, kOther), 0);
    }
    chmod(bak.c_str(), 0666);
    const struct stat before = StatOf(world_);
    EXPECT_TRUE(RestoreBackup(world_));
    EXPECT_EQ(ReadFile(world_), "backup\n");
    EXPECT_EQ(ReadFile(bak), "save\n");
    EXPECT_EQ(StatOf(world_).st_uid, before.st_uid);
    EXPECT_EQ(StatOf(world_).st_gid, before.st_gid);
    EXPECT_EQ(StatOf(world_).st_mode & 07777, 0640u);

    fs::remove(world_);
    EXPECT_FALSE(RestoreBackup(world_));
    EXPECT_EQ(ReadFile(world_), "save\n");
    EXPECT_FALSE(fs::exists(bak));
}

// Where no link can be made, a copy is kept instead, whole and synced
// before the save changes.
TEST_F(ApplyReportTest, NoLinkKeepsACopy)
{
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    const std::string original = "[WORLD]\nV=1\n";
    // Rewritten in place (no new file beside it): the old bytes are gone at
    // once, so a link would keep nothing.
    InjectedFailures::Install();
    InjectedFailures::steps = {{"create", EACCES}};
    WriteFile(world_, original);
    const ApplyReport r = Apply(false, true);
    EXPECT_EQ(r.backupProblem, "");
    EXPECT_TRUE(r.backupCopied);
    EXPECT_EQ(ReadFile(world_), original + "[Sector 0,0]\nRainchance=5\n");
    EXPECT_EQ(ReadFile(path("sphereworld.scp.bak")), original);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"nastaveni.scp", "sphereworld.scp", "sphereworld.scp.bak"}));
}

// A world save given by a link into another folder (on another filesystem,
// here): the backup is kept beside the file replaced, by a hard link there,
// in the folder the swap syncs, and where restore, which takes only the
// file's own path, finds it. The name given gets none.
TEST_F(ApplyReportTest, BackupBesideTheFileReplaced)
{
    const fs::path mnt = dir_ / "other";
    const SmallTmpfs tmpfs(mnt, "1m");
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.why();
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    WriteFile(mnt / "real.scp", "[WORLD]\n");
    fs::create_symlink(mnt / "real.scp", world_);
    const ApplyReport r = Apply(false, true);
    EXPECT_FALSE(r.backupCopied);
    EXPECT_EQ(r.backupPath, (mnt / "real.scp.bak").string());
    EXPECT_EQ(ReadFile(mnt / "real.scp"), "[WORLD]\n[Sector 0,0]\nRainchance=5\n");
    EXPECT_EQ(ReadFile(mnt / "real.scp.bak"), "[WORLD]\n");
    EXPECT_FALSE(fs::exists(path("sphereworld.scp.bak")));
    EXPECT_TRUE(RestoreBackup((mnt / "real.scp").string()));
    EXPECT_EQ(ReadFile(mnt / "real.scp"), "[WORLD]\n");
}

// As another account in a sticky folder (a shared server folder), a link
// to the server's file is not allowed and the file cannot be renamed over:
// it is rewritten in place, and the backup is a copy.
TEST_F(ApplyReportTest, CopyInAStickyFolderAsAnotherAccount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 01777);
    chmod(dir_.c_str(), 0755);
    const std::string world = (shared / "sphereworld.scp").string(), settings = (shared / "s.scp").string();
    WriteFile(settings, "[Sector 0,0]\nRainChance=5\n");
    WriteFile(world, "[WORLD]\n[EOF]\n");
    chmod(world.c_str(), 0666); // the server's file, writable by the operator's account
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        try {
            ApplyOptions o;
            o.backup = true;
            const ApplyReport r = ApplyToWorldSave(settings, world, [](int) {}, o);
            _exit(r.backupCopied && r.backupProblem.empty() ? 0 : 3);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(world), "[WORLD]\n[Sector 0,0]\nRainchance=5\n[EOF]\n");
    EXPECT_EQ(StatOf(world).st_uid, 0u); // still the server's
    EXPECT_EQ(ReadFile(shared / "sphereworld.scp.bak"), "[WORLD]\n[EOF]\n");
}

} // namespace
