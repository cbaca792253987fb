#include "file_lock.h"
#include "replace_file.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
#ifndef _WIN32 // modes: Windows files have ACLs, kept by ReplaceFileW
    chmod(p.c_str(), 0640);
#endif
    Replace(p, "two\r\n");
    EXPECT_EQ(ReadFile(p), "two\r\n");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.scp"}));
}

#ifndef _WIN32 // links on Windows need a privilege most accounts lack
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
#endif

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

// Content large enough to be synced while it is still being written: a
// restart in the middle, and a replace given up in the middle, leave
// exactly what they should and nothing else.
TEST_F(ReplaceFileTest, LargeContentSyncedWhileWritten)
{
    const fs::path p = dir_ / "big.scp";
    WriteFile(p, "old\n");
    auto content = [](char fill, size_t megabytes) {
        std::string s(megabytes << 20, fill);
        for (size_t i = 0; i < s.size(); i += 4093) // no block alike: a piece out of place shows
            s[i] = static_cast<char>('a' + i % 23);
        return s;
    };
    const std::string first = content('x', 20), second = content('y', 13);
    auto writeInPieces = [](ReplaceFile& f, const std::string& s) {
        for (size_t at = 0; at < s.size(); at += 1 << 20)
            f.write(std::string_view(s).substr(at, 1 << 20));
    };
    {
        ReplaceFile f(p.string());
        writeInPieces(f, first.substr(0, 12 << 20));
        f.restart();
        writeInPieces(f, second);
        f.commit();
    }
    EXPECT_TRUE(ReadFile(p) == second);
    {
        ReplaceFile f(p.string());
        writeInPieces(f, first);
    } // given up: no commit
    EXPECT_TRUE(ReadFile(p) == second);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"big.scp"}));
}

// A failure at any step leaves the file as it was.
TEST_F(ReplaceFileTest, FailureLeavesFile)
{
    InjectedFailures::Install();
#ifdef _WIN32
    const char* const steps[] = {"write", "sync", "rename", "exchange"};
#else
    const char* const steps[] = {"write", "sync", "chmod", "link", "rename"};
#endif
    for (const char* step : steps) {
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

namespace {

// The calls that decide what a crash leaves, in order, as the observer saw
// them; pieces rewritten in place as "rewrite@OFFSET".
struct CallLog {
    static inline std::vector<std::string> calls;
    static void Record(const char* call, long long offset)
    {
        calls.push_back(offset < 0 ? std::string(call) : std::string(call) + "@" + std::to_string(offset));
    }
    CallLog()
    {
        calls.clear();
        ReplaceFile::observer = Record;
    }
    ~CallLog() { ReplaceFile::observer = nullptr; }
};

} // namespace

// The new file's owner, mode and bytes reach the disk before it takes the
// name, and the name before success is reported: a crash at any point leaves
// the old file or the new one. Any sync dropped or moved shows here.
TEST_F(ReplaceFileTest, SyncAndRenameOrder)
{
    const fs::path p = dir_ / "w.scp";
    const CallLog log;
    Replace(p, "new\n");
#ifdef _WIN32 // no modes to give, and MoveFileExW writes through: no folder to sync
    EXPECT_EQ(CallLog::calls, (std::vector<std::string>{"fsync", "rename"}));
#else
    EXPECT_EQ(CallLog::calls, (std::vector<std::string>{"fchmod", "fsync", "link", "rename", "fsync folder"}));
#endif

    CallLog::calls.clear();
    {
        ReplaceFile f(p.string());
        f.keepBackup(false);
        f.write("newer\n");
        f.commit();
    }
#ifdef _WIN32 // ReplaceFileW, then the replaced file's hidden name goes
    EXPECT_EQ(CallLog::calls, (std::vector<std::string>{"fsync", "backup", "exchange", "unlink"}));
#else
    EXPECT_EQ(CallLog::calls, (std::vector<std::string>{"fchown", "fchmod", "fsync", "link", "backup", "link",
                                                         "exchange", "unlink", "unlink", "fsync folder"}));
#endif
    EXPECT_EQ(ReadFile(p), "newer\n");
    EXPECT_EQ(ReadFile(p.string() + ".bak"), "new\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp", "w.scp.bak"}));
}

#ifndef _WIN32 // Windows has no folder to sync
// A folder that cannot be synced leaves the rename undurable: a failure,
// never a success.
TEST_F(ReplaceFileTest, FolderSyncFailure)
{
    const fs::path p = dir_ / "w.scp";
    WriteFile(p, "old\n");
    InjectedFailures::Install();
    InjectedFailures::steps = {{"sync folder", EIO}};
    try {
        Replace(p, "new\n");
        ADD_FAILURE() << "an undurable rename reported success";
    } catch (const ReplaceFileError& e) {
        EXPECT_EQ(e.code(), EIO);
    }
}
#endif

// The in-place rewrite starts at the first byte that differs, whatever the
// new length, and leaves the file exactly the new content.
TEST_F(ReplaceFileTest, InPlaceFromFirstChange)
{
    const fs::path p = dir_ / "w.scp";
    std::string old(300'000, 'a');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char>('a' + i % 23);
    struct Case {
        const char* name;
        std::string content;
        long long first; // offset of the first piece rewritten; -1: none
    };
    std::string changed = old;
    changed[250'001] = '#';
    const Case cases[] = {
        {"one byte", changed, 250'001},
        {"grown", old + "tail", 300'000},
        {"shrunk", old.substr(0, 1000), -1},
        {"first byte", "#" + old.substr(1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(p, old);
        InjectedFailures::Install();
        InjectedFailures::steps = {{"create", EACCES}};
        const CallLog log;
        {
            ReplaceFile f(p.string());
            ASSERT_TRUE(f.inPlace());
            f.write(c.content);
            f.commit();
        }
        EXPECT_EQ(ReadFile(p), c.content);
        std::vector<std::string> rewrites;
        for (const std::string& call : CallLog::calls)
            if (call.rfind("rewrite@", 0) == 0)
                rewrites.push_back(call);
        if (c.first < 0)
            EXPECT_TRUE(rewrites.empty());
        else
            EXPECT_EQ(rewrites.empty() ? "" : rewrites.front(), "rewrite@" + std::to_string(c.first));
    }
}

#ifndef _WIN32 // signals and fork
// SIGTERM (or Ctrl+C, a hang-up, a quit) in the middle of the in-place
// rewrite waits until the file is whole, then ends the program.
TEST_F(ReplaceFileTest, SignalDuringInPlaceRewrite)
{
    const fs::path p = dir_ / "w.scp";
    const std::string old(1 << 20, 'o'), fresh(1 << 20, 'n');
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        WriteFile(p, old);
        static int sent;
        sent = sig;
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit noCore{0, 0}; // SIGQUIT would leave a core file
            setrlimit(RLIMIT_CORE, &noCore);
            InjectedFailures::Install();
            InjectedFailures::steps = {{"create", EACCES}};
            ReplaceFile::observer = [](const char* call, long long) {
                if (std::string(call) == "rewrite")
                    raise(sent); // after the first piece
            };
            ReplaceFile f(p.string());
            f.write(fresh);
            f.commit();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_TRUE(ReadFile(p) == fresh) << "torn";
    }
}
#endif

#ifndef _WIN32
// Another program's save renamed over the file we hold open, or removed:
// Windows refuses that rename, and a removed name stays until the last
// handle on its file closes.

// Another program's save cycle between our check and our rename (its new
// file renamed over the name, or the name gone for a moment) stays; ours
// fails, saying so, and the backup is never their file: the version read
// when it could still be linked, else the older backup untouched.
TEST_F(ReplaceFileTest, RenamingWriterMeanwhile)
{
    const fs::path p = dir_ / "w.scp";
    static fs::path target;
    target = p;
    struct Case {
        const char* step;
        bool vanish; // the name removed, not replaced
        bool inPlace;
        const char* backup;
        const char* left; // at the name afterwards; nullptr: nothing
    };
    const Case cases[] = {
        {"backup", false, false, "older\n", "theirs\n"},
        {"exchange", false, false, "read\n", "theirs\n"},
        {"exchange", true, false, "read\n", nullptr},
        {"sync", true, true, "read\n", nullptr}, // the copy kept is of the file held open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.vanish ? ", vanished" : "") + (c.inPlace ? ", in place" : ""));
        WriteFile(p, "read\n");
        WriteFile(p.string() + ".bak", "older\n");
        static const Case* now;
        now = &c;
        ReplaceFile::failureHook = [](const char* name) {
            if (std::string(now->step) == name) {
                if (now->vanish) {
                    fs::remove(target);
                } else {
                    WriteFile(target.string() + ".theirs", "theirs\n");
                    fs::rename(target.string() + ".theirs", target);
                }
            }
            return now->inPlace && std::string(name) == "create" ? EACCES : 0;
        };
        try {
            ReplaceFile f(p.string());
            f.keepBackup(false);
            f.write("ours\n");
            f.commit();
            ADD_FAILURE() << "replaced another program's save";
        } catch (const ReplaceFileError& e) {
            EXPECT_EQ(e.reason(), "w.scp was replaced by another program meanwhile: run again");
            EXPECT_TRUE(e.told());
        }
        if (c.left)
            EXPECT_EQ(ReadFile(p), c.left);
        else
            EXPECT_FALSE(fs::exists(p));
        EXPECT_EQ(ReadFile(p.string() + ".bak"), c.backup);
        EXPECT_EQ(Names(dir_).size(), c.left ? 2u : 1u);
    }
}

namespace {

// The step at which the other program's save arrives, and what the test
// does after our exchange went through (the undo then has to cope).
struct ForeignSave {
    static inline fs::path target;
    static inline bool moveOursAway = false; // once, right after our exchange
    static inline bool refuseUndo = false;
    static int Hook(const char* step)
    {
        if (std::string(step) == "exchange") {
            WriteFile(target.string() + ".theirs", "theirs\n");
            fs::rename(target.string() + ".theirs", target);
        }
        return refuseUndo && std::string(step) == "undo" ? EIO : 0;
    }
    static void Observe(const char* call, long long)
    {
        if (moveOursAway && std::string(call) == "exchange") {
            fs::rename(target, target.string() + ".moved");
            moveOursAway = false;
        }
    }
};

} // namespace

// When our exchange brought out another program's file and cannot simply
// be undone, that file is never lost: it takes the name back where the
// name is free, and otherwise stays under our hidden name, said where,
// and no later sweep of leftovers removes it.
TEST_F(ReplaceFileTest, ForeignFileNeverSwept)
{
    const fs::path p = dir_ / "w.scp";
    ForeignSave::target = p;
    ReplaceFile::failureHook = ForeignSave::Hook;
    ReplaceFile::observer = ForeignSave::Observe;
    auto replaceFails = [&] {
        try {
            ReplaceFile f(p.string());
            f.write("ours\n");
            f.commit();
            ADD_FAILURE() << "replaced another program's save";
            return std::string();
        } catch (const ReplaceFileError& e) {
            return e.reason();
        }
    };
    // Ours moved away right after the exchange: theirs takes the name again.
    WriteFile(p, "read\n");
    ForeignSave::moveOursAway = true;
    EXPECT_EQ(replaceFails(), "w.scp was replaced by another program meanwhile: run again");
    nimbrel::SweepLeftovers(p.string());
    EXPECT_EQ(ReadFile(p), "theirs\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp", "w.scp.moved"}));

    // The exchange back refused: theirs stays hidden, and survives the
    // sweep and the next replace.
    fs::remove(p.string() + ".moved");
    WriteFile(p, "read\n");
    ForeignSave::refuseUndo = true;
    const std::string reason = replaceFails();
    std::string hidden;
    for (const std::string& name : Names(dir_))
        if (name != "w.scp")
            hidden = name;
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(reason, "w.scp was replaced by another program meanwhile, and its new file could not be put back: it "
                      "is kept as " + (dir_ / hidden).string());
    ReplaceFile::failureHook = nullptr;
    ReplaceFile::observer = nullptr;
    nimbrel::SweepLeftovers(p.string());
    Replace(p, "later\n");
    EXPECT_EQ(ReadFile(dir_ / hidden), "theirs\n");
    EXPECT_EQ(ReadFile(p), "later\n");
}
#endif

// Hidden files a crash left beside the file or its backup go at the next
// replace; one another process still writes (and so holds locked) stays. An
// exchange's name goes only while another name of ours holds its file too:
// alone, it may hold another program's save.
TEST_F(ReplaceFileTest, RemovesLeftovers)
{
    const fs::path p = dir_ / "w.scp";
    WriteFile(p, "old\n");
    for (const char* name : {".w.scp.abcd1234.tmp", ".w.scp.bak.zz99yy88.tmp", ".w.scp.inuse000.tmp", ".w.scp.mine.tmp",
                             ".other.abcd1234.tmp", ".w.scp.theirs00.swap.tmp", ".w.scp.ours0000.swap.tmp"})
        WriteFile(dir_ / name, "x");
    fs::create_hard_link(dir_ / ".w.scp.ours0000.swap.tmp", dir_ / ".w.scp.ours0001.tmp");
#ifdef _WIN32
    // A writer there holds its file open without letting it be deleted.
    std::ifstream held(dir_ / ".w.scp.inuse000.tmp");
    ASSERT_TRUE(held.is_open());
    // The file replaced goes to a swap name after its backup link is made:
    // a swap name goes where it is a second name of the backup, and stays
    // where only a hidden name of ours holds it too.
    WriteFile(dir_ / "w.scp.bak", "older\n");
    fs::create_hard_link(dir_ / "w.scp.bak", dir_ / ".w.scp.replaced.swap.tmp");
    Replace(p, "new\n");
    EXPECT_EQ(Names(dir_),
              (std::vector<std::string>{".other.abcd1234.tmp", ".w.scp.inuse000.tmp", ".w.scp.mine.tmp",
                                        ".w.scp.ours0000.swap.tmp", ".w.scp.theirs00.swap.tmp", "w.scp", "w.scp.bak"}));
    EXPECT_EQ(ReadFile(dir_ / "w.scp.bak"), "older\n");
#else
    const int held = open((dir_ / ".w.scp.inuse000.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Replace(p, "new\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{".other.abcd1234.tmp", ".w.scp.inuse000.tmp", ".w.scp.mine.tmp",
                                                      ".w.scp.theirs00.swap.tmp", "w.scp"}));
    close(held);
#endif
}

// A run with nothing to write still sweeps, under the file's own lock: a
// crash may have left the new content in place and a hidden name behind,
// even one that is a second name of the locked file itself.
TEST_F(ReplaceFileTest, SweepUnderTheFilesLock)
{
    const fs::path p = dir_ / "w.scp";
    WriteFile(p, "new\n");
    WriteFile(dir_ / "w.scp.bak", "old\n");
    fs::create_hard_link(p, dir_ / ".w.scp.abcd1234.tmp");
    fs::create_hard_link(dir_ / "w.scp.bak", dir_ / ".w.scp.bak.zz99yy88.tmp");
    WriteFile(dir_ / ".w.scp.inuse000.tmp", "x");
#ifdef _WIN32
    std::ifstream held(dir_ / ".w.scp.inuse000.tmp"); // a writer's, not to be deleted
    ASSERT_TRUE(held.is_open());
    {
        const nimbrel::FileLock lock(p.string());
        nimbrel::SweepLeftovers(p.string());
    } // a name of the locked file goes once no handle holds it
#else
    const int held = open((dir_ / ".w.scp.inuse000.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const int lock = open(p.c_str(), O_RDONLY); // as FileLock holds it
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    nimbrel::SweepLeftovers(p.string());
    close(lock);
    close(held);
#endif
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{".w.scp.inuse000.tmp", "w.scp", "w.scp.bak"}));
    EXPECT_EQ(ReadFile(p), "new\n");
}

// Restore without an exchange keeps the save it replaces under a hidden
// kept name between two renames. After a crash there, that name alone holds
// the server's save: the next sweep gives it the backup's name where that is
// free, and never removes it unless it is a second name of the save or the
// backup (a crash before the first rename).
TEST_F(ReplaceFileTest, SweepNamesAKeptSave)
{
#ifdef _WIN32 // named after the save there
    const fs::path p = dir_ / "w.scp", bak = dir_ / "w.scp.bak", kept = dir_ / ".w.scp.abcd1234.kept.tmp";
#else
    const fs::path p = dir_ / "w.scp", bak = dir_ / "w.scp.bak", kept = dir_ / ".w.scp.bak.abcd1234.kept.tmp";
#endif
    struct Case {
        const char* what;
        std::function<void()> plant; // beside w.scp ("restored") and the kept "old save"
        const char* backup;          // w.scp.bak afterwards; nullptr: none
        bool keptStays;
    };
    const Case cases[] = {
        {"between the renames", [] {}, "old save\n", false},
        {"the backup's name taken meanwhile", [&] { WriteFile(bak, "other\n"); }, "other\n", true},
        {"before the first rename",
         [&] { fs::remove(kept), WriteFile(bak, "backup\n"), fs::create_hard_link(p, kept); }, "backup\n", false},
        {"named, its hidden name not yet gone",
         [&] { fs::remove(kept), WriteFile(bak, "old save\n"), fs::create_hard_link(bak, kept); }, "old save\n", false},
#ifndef _WIN32 // a restore there holds the save by a handle, not a lock on the name; no owners
        {"in use by a running restore", [] {}, nullptr, true},
        {"another account's file", [&] { ASSERT_EQ(chown(kept.c_str(), kServerAccount, kServerAccount), 0); },
         nullptr, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#ifndef _WIN32
        const bool inUse = std::string(c.what) == "in use by a running restore";
        if (std::string(c.what) == "another account's file" && geteuid() != 0)
            continue; // chown needs root
#endif
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteFile(p, "restored\n");
        WriteFile(kept, "old save\n");
        c.plant();
        const std::string keptBefore = ReadFile(kept);
#ifndef _WIN32
        std::unique_ptr<LockingProcess> restore;
        if (inUse)
            restore = std::make_unique<LockingProcess>(kept); // holds the save's lock, as restore does
        ASSERT_TRUE(!restore || restore->locked());
#endif
        nimbrel::SweepLeftovers(p.string());
        EXPECT_EQ(ReadFile(p), "restored\n");
        EXPECT_EQ(fs::exists(bak) ? ReadFile(bak) : "<none>", c.backup ? c.backup : "<none>");
        EXPECT_EQ(fs::exists(kept), c.keptStays);
        if (c.keptStays) {
            EXPECT_EQ(ReadFile(kept), keptBefore);
        }
    }
}

// Write protection is the owner's word, root's included: a file without any
// write bit is refused and kept.
TEST_F(ReplaceFileTest, NoWriteBitRefused)
{
    const fs::path p = dir_ / "w.scp";
    // On Windows, each is the read-only attribute.
    for (const unsigned mode : {0444, 0555, 0000}) {
        WriteFile(p, "old\n");
        fs::permissions(p, static_cast<fs::perms>(mode));
        try {
            Replace(p, "new\n");
            ADD_FAILURE() << std::oct << mode;
        } catch (const ReplaceFileError& e) {
            EXPECT_EQ(e.code(), EACCES);
        }
        fs::permissions(p, static_cast<fs::perms>(0644));
        EXPECT_EQ(ReadFile(p), "old\n");
    }
}

// A backup that is already a second name of the file: kept, and no hidden
// name left behind.
TEST_F(ReplaceFileTest, BackupAlreadyLinked)
{
    const fs::path p = dir_ / "w.scp";
    WriteFile(p, "old\n");
    fs::create_hard_link(p, p.string() + ".bak");
    ReplaceFile f(p.string());
    f.keepBackup(false);
    f.write("new\n");
    f.commit();
    EXPECT_EQ(ReadFile(p), "new\n");
    EXPECT_EQ(ReadFile(p.string() + ".bak"), "old\n");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp", "w.scp.bak"}));
}
