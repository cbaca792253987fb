// What apply will do and did, sector by sector; the backup it keeps by a
// hard link, and the restore that swaps it back.
#include "holding_process.h"
#include "replace_file.h"
#include "scratch.h"
#include "apply.h"
#include "backup.h"
#include "restore.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
        const FileStat before = StatOf(world_);
        const ApplyReport preview = Apply(true);
        EXPECT_EQ(Lines(preview), r.lines);
        EXPECT_EQ(preview.summary.line(), r.summary);
        const FileStat after = StatOf(world_);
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
    const auto oldInode = StatOf(world_).st_ino;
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

// Restore takes only the regular files under the two names themselves,
// never a link, and replaces each name as a save is replaced: write
// protection holds, and the world save keeps its owner. Whatever is refused
// changes nothing.
TEST_F(ApplyReportTest, RestoreRefusals)
{
    const std::string bak = world_ + ".bak", secret = path("passwd");
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* message; // WORLD and BAK stand for the two names
    };
    const Case cases[] = {
        {"a write-protected save", [&] { WriteFile(bak, "backup\n"), fs::permissions(world_, fs::perms(0444)); },
         "Unable to write to WORLD. (Permission denied)"},
        {"a write-protected backup", [&] { WriteFile(bak, "backup\n"), fs::permissions(bak, fs::perms(0444)); },
         "Unable to write to WORLD. (Permission denied)"},
#ifndef _WIN32
        // Links and owners: Windows makes links for administrators only,
        // and its files have ACLs rather than owners.
        {"a link to another file", [&] { fs::create_symlink(secret, bak); },
         "BAK: No backup to restore. (Not a regular file)"},
        {"a link to a folder", [&] { fs::create_directory_symlink(dir_, bak); },
         "BAK: No backup to restore. (Not a regular file)"},
        {"the world save a link", [&] { WriteFile(bak, "backup\n"), fs::remove(world_), fs::create_symlink(secret, world_); },
         "WORLD is a symbolic link: restore takes only the world save's own path."},
        {"another account's file's second name",
         [&] { fs::create_hard_link(secret, bak), chown(secret.c_str(), kOther, kOther); },
         "sphereworld.scp.bak belongs to another account (uid 65534), neither the world save's owner nor you: it is "
         "not restored."},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writable again first: Windows removes no read-only file.
        for (const std::string& f : {bak, world_, secret})
            if (fs::exists(fs::symlink_status(f)) && !fs::is_symlink(f))
                fs::permissions(f, fs::perms(0644));
        fs::remove(bak);
        fs::remove(world_);
        WriteFile(world_, "save\n");
        WriteFile(secret, "save\n");
#ifndef _WIN32
        chown(secret.c_str(), 0, 0);
        if (geteuid() != 0 && std::string(c.name) == "another account's file's second name")
            continue; // chown needs root
#endif
        c.plant();
        const FileStat secretBefore = StatOf(secret);
        const std::string bakBefore = fs::is_symlink(bak) ? "" : ReadFile(bak);
        try {
            RestoreBackup(world_);
            ADD_FAILURE() << "restored";
        } catch (const UserError& e) {
            std::string expected = c.message;
            for (const auto& [name, file] : {std::pair<std::string, std::string>{"WORLD", world_}, {"BAK", bak}})
                if (const auto at = expected.find(name); at != std::string::npos)
                    expected.replace(at, name.size(), file);
            EXPECT_EQ(OneLineMessage(e), expected);
        }
        EXPECT_EQ(ReadFile(world_), "save\n");
        EXPECT_EQ(ReadFile(secret), "save\n");
        EXPECT_EQ(fs::is_symlink(bak) ? "" : ReadFile(bak), bakBefore);
        EXPECT_EQ(StatOf(secret).st_uid, secretBefore.st_uid);
        EXPECT_EQ(StatOf(secret).st_mode, secretBefore.st_mode);
    }
    for (const std::string& f : {bak, world_})
        if (fs::exists(f))
            fs::permissions(f, fs::perms(0644));
}

#ifndef _WIN32
// Owners and modes: files on Windows have ACLs, kept by ReplaceFileW.

// The backup keeps neither its own mode nor (as root) its own owner: the
// world save's stay.
TEST_F(ApplyReportTest, RestoreKeepsOwner)
{
    const std::string bak = world_ + ".bak";
    WriteFile(world_, "save\n");
    chmod(world_.c_str(), 0640);
    WriteFile(bak, "backup\n");
    chmod(bak.c_str(), 0666);
    if (geteuid() == 0) { // the caller's own backup, for a save of the server's account
        ASSERT_EQ(chown(world_.c_str(), kServerAccount, kServerAccount), 0);
    }
    const struct stat before = StatOf(world_);
    // The owner and mode are the backup's own to sync: a crash after the
    // swap must not find the backup's old ones under the save's name.
    static std::vector<std::string> calls;
    calls.clear();
    ReplaceFile::observer = [](const char* call, long long) { calls.emplace_back(call); };
    const bool restored = RestoreBackup(world_);
    ReplaceFile::observer = nullptr;
    EXPECT_TRUE(restored);
    EXPECT_EQ(calls, (std::vector<std::string>{"fchown", "fchmod", "fsync", "exchange", "fsync folder"}));
    EXPECT_EQ(ReadFile(world_), "backup\n");
    EXPECT_EQ(ReadFile(bak), "save\n");
    EXPECT_EQ(StatOf(world_).st_uid, before.st_uid);
    EXPECT_EQ(StatOf(world_).st_gid, before.st_gid);
    EXPECT_EQ(StatOf(world_).st_mode & 07777, 0640u);
}

#define NEEDS_ROOT()                                                                                                   \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "SKIPPED LOUDLY: needs root to act for a second account (run the tests as root)"

// Root's restore in a sticky folder where the server's account may put
// files: only the backup of the world save's owner or of the caller is
// taken. Another account's file under the backup's name would otherwise
// become the server's save (given its owner), or, with no save beside it,
// be renamed in and make that account the world save's owner.
TEST_F(ApplyReportTest, RestoreTakesOnlyTheOwnersBackup)
{
    NEEDS_ROOT();
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const std::string bak = world_ + ".bak";
    constexpr int kNoSave = -1;
    struct Case {
        const char* name;
        int saveOwner;
        uid_t backupOwner;
        const char* refusal; // nullptr: restored
    };
    const Case cases[] = {
        {"the save owner's backup", kServerAccount, kServerAccount, nullptr},
        {"the caller's backup", kServerAccount, 0, nullptr},
        {"the caller's backup, no save", kNoSave, 0, nullptr},
        {"another account's backup", 0, kServerAccount,
         "sphereworld.scp.bak belongs to another account (uid 1500), neither the world save's owner nor you: it is not "
         "restored."},
        {"another account's backup, no save", kNoSave, kServerAccount,
         "sphereworld.scp.bak belongs to another account (uid 1500) and there is no world save beside it: it is not "
         "restored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(world_);
        fs::remove(bak);
        if (c.saveOwner != kNoSave) {
            WriteFile(world_, "save\n");
            ASSERT_EQ(chown(world_.c_str(), c.saveOwner, c.saveOwner), 0);
            ASSERT_EQ(chmod(world_.c_str(), 0640), 0);
        }
        WriteFile(bak, "planted\n");
        ASSERT_EQ(chown(bak.c_str(), c.backupOwner, c.backupOwner), 0);
        ASSERT_EQ(chmod(bak.c_str(), 0644), 0);
        try {
            RestoreBackup(world_);
            EXPECT_EQ(c.refusal, nullptr) << "restored";
        } catch (const UserError& e) {
            ASSERT_NE(c.refusal, nullptr) << OneLineMessage(e);
            EXPECT_EQ(OneLineMessage(e), c.refusal);
            EXPECT_EQ(WindowMessage(e), "Unable to write to " + world_ + ".\n" + c.refusal);
        }
        if (c.refusal) {
            EXPECT_EQ(c.saveOwner == kNoSave ? "<none>" : ReadFile(world_), c.saveOwner == kNoSave ? "<none>" : "save\n");
            EXPECT_EQ(fs::exists(world_), c.saveOwner != kNoSave);
            EXPECT_EQ(ReadFile(bak), "planted\n");
            EXPECT_EQ(StatOf(bak).st_uid, c.backupOwner);
        } else {
            EXPECT_EQ(ReadFile(world_), "planted\n");
            EXPECT_EQ(StatOf(world_).st_uid, c.saveOwner == kNoSave ? 0u : static_cast<uid_t>(c.saveOwner));
            if (c.saveOwner != kNoSave) {
                EXPECT_EQ(StatOf(world_).st_mode & 07777, 0640u);
                EXPECT_EQ(ReadFile(bak), "save\n");
            }
        }
    }
}

#endif

// With no save there, the backup simply takes its name.
TEST_F(ApplyReportTest, RestoreWithoutASave)
{
    const std::string bak = world_ + ".bak";
    WriteFile(bak, "save\n");
    EXPECT_FALSE(RestoreBackup(world_));
    EXPECT_EQ(ReadFile(world_), "save\n");
    EXPECT_FALSE(fs::exists(bak));
}

// A save another process has open for writing (the server's background
// save) is never swapped out by restore: refused as apply refuses it, the
// reason on its own line, and nothing changes.
TEST_F(ApplyReportTest, RestoreRefusesWhileWritten)
{
    const std::string bak = world_ + ".bak";
    WriteFile(world_, "save\n");
    WriteFile(bak, "backup\n");
    {
        const HoldingProcess writer(world_, O_WRONLY | O_APPEND);
        ASSERT_TRUE(writer.ready());
        const std::string reason = writer.writerReason("sphereworld.scp") + ".";
        try {
            RestoreBackup(world_);
            ADD_FAILURE() << "restored under a writer";
        } catch (const UserError& e) {
            EXPECT_EQ(OneLineMessage(e), reason);
            EXPECT_EQ(WindowMessage(e), "Unable to write to " + world_ + ".\n" + reason);
        }
        EXPECT_EQ(ReadFile(world_), "save\n");
        EXPECT_EQ(ReadFile(bak), "backup\n");
    }
    EXPECT_TRUE(RestoreBackup(world_));
    EXPECT_EQ(ReadFile(world_), "backup\n");
}

// The server's save cycle between restore's checks and its swap: a new save
// renamed over the name, or the name gone for a moment. The server's file
// and the backup stay, and the refusal says what happened.
TEST_F(ApplyReportTest, ServerSaveDuringRestore)
{
    const std::string bak = world_ + ".bak";
    static std::string world;
    static bool vanish;
    world = world_;
#ifdef _WIN32
    // A file held open and deleted keeps its name there until the last
    // handle closes (wine, and Windows without POSIX deletes): no name is
    // ever gone for a moment while restore holds the save.
    const auto cases = {false};
#else
    const auto cases = {false, true};
#endif
    for (const bool gone : cases) {
        SCOPED_TRACE(gone ? "gone" : "replaced");
        vanish = gone;
        WriteFile(world_, "save\n");
        WriteFile(bak, "backup\n");
        ReplaceFile::failureHook = [](const char* step) {
            if (std::string(step) == "exchange") {
                if (vanish) {
                    fs::remove(world);
                } else {
                    WriteFile(world + ".new", "theirs\n");
#ifdef _WIN32
                    // Windows renames nothing over a file held open (restore
                    // holds the save): a save replaced while read is
                    // replaced as ReplaceFileW does it.
                    ReplaceFileW(win32::SystemPath(world).c_str(), win32::SystemPath(world + ".new").c_str(), nullptr, 0,
                                 nullptr, nullptr);
#else
                    fs::rename(world + ".new", world);
#endif
                }
            }
            return 0;
        };
        try {
            RestoreBackup(world_);
            ADD_FAILURE() << "restored over the server's save";
        } catch (const UserError& e) {
            EXPECT_EQ(OneLineMessage(e), "sphereworld.scp was replaced by another program meanwhile: run again.");
        }
        ReplaceFile::failureHook = nullptr;
        EXPECT_EQ(fs::exists(world_) ? ReadFile(world_) : "<none>", gone ? "<none>" : "theirs\n");
        EXPECT_EQ(ReadFile(bak), "backup\n");
        EXPECT_EQ(Names(dir_).size(), gone ? 1u : 2u);
    }
}

#ifndef _WIN32
// Accounts and groups: files on Windows have ACLs rather than owners.

// Files of root and a server group, writable by the group (664), as one of
// its members: apply rewrites the save in place (its owner kept) and keeps
// a copy of the member's as the backup, which the save's owner cannot be
// given. Restore puts that backup's bytes back in place the same way,
// keeping the save's owner and mode, and the replaced content becomes the
// new backup: a second restore undoes the first.
TEST_F(ApplyReportTest, RestoreInPlaceForAGroupMember)
{
    NEEDS_ROOT();
    constexpr gid_t kServerGroup = 4321;
    ASSERT_EQ(chown(dir_.c_str(), 0, kServerGroup), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0775), 0);
    WriteFile(settings_, "[Sector 0,0]\nRainChance=5\n");
    const std::string original = "[WORLD]\nV=1\n[EOF]\n", updated = "[WORLD]\nV=1\n[Sector 0,0]\nRainchance=5\n[EOF]\n";
    WriteFile(world_, original);
    for (const std::string& f : {settings_, world_}) {
        ASSERT_EQ(chown(f.c_str(), 0, kServerGroup), 0);
        ASSERT_EQ(chmod(f.c_str(), 0664), 0);
    }
    const ino_t inode = StatOf(world_).st_ino;
    auto asMember = [&](const std::function<void()>& fn) {
        return AsOtherUser(
            [&] {
                try {
                    fn();
                    return 0;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", WindowMessage(e).c_str());
                    return 1;
                }
            },
            {kServerGroup});
    };
    ASSERT_EQ(asMember([&] {
                  ApplyOptions o;
                  o.backup = true;
                  ApplyToWorldSave(settings_, world_, [](int) {}, o);
              }),
              0);
    const std::string bak = world_ + ".bak";
    ASSERT_EQ(ReadFile(world_), updated);
    ASSERT_EQ(ReadFile(bak), original);
    EXPECT_EQ(StatOf(bak).st_uid, kOther); // the member's copy
    for (const std::string& now : {original, updated}) {
        SCOPED_TRACE(now == original ? "restored" : "restored back");
        ASSERT_EQ(asMember([&] { RestoreBackup(world_); }), 0);
        const struct stat st = StatOf(world_);
        EXPECT_EQ(ReadFile(world_), now);
        EXPECT_EQ(ReadFile(bak), now == original ? updated : original);
        EXPECT_EQ(st.st_ino, inode); // rewritten in place
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, kServerGroup);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"nastaveni.scp", "sphereworld.scp", "sphereworld.scp.bak"}));
}
#endif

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

#ifndef _WIN32
// Links, mounts and accounts: Windows makes links for administrators only,
// and its files have ACLs rather than owners.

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
#endif

} // namespace
