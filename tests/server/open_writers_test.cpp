// Who else has the world save open for writing, found by real second
// processes holding it open.
#include "open_writers.h"

#include "child_process.h"
#include "holder.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace nimbrel;
using nimbrel::testing::WriteFile;

namespace nimbrel {
bool operator==(const OpenWriter& a, const OpenWriter& b) { return a.pid == b.pid && a.name == b.name; }
void PrintTo(const OpenWriter& w, std::ostream* os) { *os << w.pid << " (" << w.name << ")"; }
} // namespace nimbrel

namespace {

class OpenWritersTest : public nimbrel::testing::SettingsFilesTest {};

struct HolderCase {
    const char* what;
    int flags;
    const char* opened; // the name the other process opens
    const char* checked; // the name looked at
    bool writes;
};

const HolderCase kHolderCases[] = {
    {"write only", O_WRONLY, "sphereworld.scp", "sphereworld.scp", true},
    {"read and write", O_RDWR, "sphereworld.scp", "sphereworld.scp", true},
    {"append", O_WRONLY | O_APPEND, "sphereworld.scp", "sphereworld.scp", true},
    {"read only", O_RDONLY, "sphereworld.scp", "sphereworld.scp", false},
    {"written through a hard link", O_WRONLY, "hard.scp", "sphereworld.scp", true},
#ifndef _WIN32 // links on Windows need a privilege most accounts lack
    {"looked at through a symbolic link", O_RDWR, "sphereworld.scp", "soft.scp", true},
#endif
};

#ifdef _WIN32
// Holders are this program started again. The file's share modes tell that
// somebody writes; the Restart Manager names who where it can (wine's names
// nobody), so a writer is named or, unnamed, unseen.

class HeldOpen {
public:
    HeldOpen(const std::string& path, int flags) : child_({"--hold-open", path, std::to_string(flags)})
    {
        ready_ = child_.readLine() == "open";
    }
    bool ready() const { return ready_; }
    int pid() const { return child_.pid(); }

private:
    nimbrel::testing::ChildProcess child_;
    bool ready_ = false;
};

void ExpectWriters(const WriterCheck& check, std::vector<int> pids)
{
    EXPECT_EQ(check.anyWriter(), !pids.empty());
    std::vector<int> named;
    for (const OpenWriter& w : check.writers)
        named.push_back(w.pid);
    std::sort(pids.begin(), pids.end());
    if (!named.empty() || !check.unseenWriter) {
        EXPECT_EQ(named, pids);
    }
}

TEST_F(OpenWritersTest, AnotherProcessIsFoundWhenItOpenedTheFileForWriting)
{
    WriteFile(world_, "[EOF]\n");
    std::filesystem::create_hard_link(dir_ / "sphereworld.scp", dir_ / "hard.scp");
    for (const auto& c : kHolderCases) {
        SCOPED_TRACE(c.what);
        const HeldOpen holder(path(c.opened), c.flags);
        ASSERT_TRUE(holder.ready());
        ExpectWriters(FindOpenWriters(path(c.checked)), c.writes ? std::vector{holder.pid()} : std::vector<int>{});
    }
}

TEST_F(OpenWritersTest, SeveralWritersAreListedOnceEachInPidOrder)
{
    WriteFile(world_, "[EOF]\n");
    const HeldOpen writer(world_, O_WRONLY), reader(world_, O_RDONLY), rw(world_, O_RDWR);
    ASSERT_TRUE(writer.ready() && reader.ready() && rw.ready());
    ExpectWriters(FindOpenWriters(world_), {writer.pid(), rw.pid()});
}

// The server's own save: the old file moves to the backup name and a new
// one takes the name. A writer of the old file does not hold the new one.
TEST_F(OpenWritersTest, WriterOfAReplacedFileHoldsOnlyTheOldOne)
{
    WriteFile(world_, "old\n");
    const HeldOpen holder(world_, O_WRONLY);
    ASSERT_TRUE(holder.ready());
    std::filesystem::rename(dir_ / "sphereworld.scp", dir_ / "sphereworld.scp.bak");
    WriteFile(world_, "new\n");
    ExpectWriters(FindOpenWriters(world_), {});
    ExpectWriters(FindOpenWriters(path("sphereworld.scp.bak")), {holder.pid()});
}

#else
using nimbrel::testing::Holder;
using nimbrel::testing::kHolderName;
using nimbrel::testing::kOther;

TEST_F(OpenWritersTest, AnotherProcessIsFoundWhenItOpenedTheFileForWriting)
{
    WriteFile(world_, "[EOF]\n");
    ASSERT_EQ(link(world_.c_str(), path("hard.scp").c_str()), 0);
    ASSERT_EQ(symlink(world_.c_str(), path("soft.scp").c_str()), 0);
    for (const auto& c : kHolderCases) {
        SCOPED_TRACE(c.what);
        const Holder holder(path(c.opened), c.flags);
        ASSERT_TRUE(holder.ready());
        const auto check = FindOpenWriters(path(c.checked));
        EXPECT_EQ(check.writers, c.writes ? std::vector{holder.writer()} : std::vector<OpenWriter>{});
    }
}

TEST_F(OpenWritersTest, SeveralWritersAreListedOnceEachInPidOrder)
{
    WriteFile(world_, "[EOF]\n");
    const Holder twice(world_, O_WRONLY, 2);
    const Holder reader(world_, O_RDONLY);
    const Holder rw(world_, O_RDWR);
    ASSERT_TRUE(twice.ready() && reader.ready() && rw.ready());
    auto expected = std::vector{twice.writer(), rw.writer()};
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(FindOpenWriters(world_).writers, expected);
}

// Not on Windows: share modes cannot tell this process's own handles from
// another's.
TEST_F(OpenWritersTest, OwnDescriptorsAreNoReason)
{
    WriteFile(world_, "[EOF]\n");
    const int fd = open(world_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FindOpenWriters(world_).anyWriter());
    close(fd);
}

// The server's own save: the old file moves to the backup name and a new
// one takes the name. A writer of the old file does not hold the new one.
TEST_F(OpenWritersTest, WriterOfAReplacedFileHoldsOnlyTheOldOne)
{
    WriteFile(world_, "old\n");
    const Holder holder(world_, O_WRONLY);
    ASSERT_TRUE(holder.ready());
    ASSERT_EQ(rename(world_.c_str(), path("sphereworld.scp.bak").c_str()), 0);
    WriteFile(world_, "new\n");
    EXPECT_TRUE(FindOpenWriters(world_).writers.empty());
    EXPECT_EQ(FindOpenWriters(path("sphereworld.scp.bak")).writers, std::vector{holder.writer()});
}

#endif

TEST_F(OpenWritersTest, MissingFileHasNoWriters)
{
    WriteFile(world_, "[EOF]\n");
    for (const auto* name : {"missing.scp", "no-folder/sphereworld.scp", "sphereworld.scp/under-a-file"}) {
        SCOPED_TRACE(name);
        const auto check = FindOpenWriters(path(name));
        EXPECT_TRUE(check.writers.empty());
        EXPECT_TRUE(check.complete());
    }
}

#ifndef _WIN32
// Accounts, mappings, /proc and fork: Windows has no process table of open
// files to hide or walk, and its share modes cannot tell this process's own
// handles from another's.

// The check as run by another account (nobody), in a child process.
struct SeenAsNobody {
    int writers = -1, uninspected = -1;
    bool unseenWriter = false, complete = false;
};

SeenAsNobody CheckAsNobody(const std::string& path)
{
    SeenAsNobody seen;
    int out[2];
    if (pipe(out) != 0)
        return seen;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            const auto check = FindOpenWriters(path);
            seen = {static_cast<int>(check.writers.size()), check.uninspected, check.unseenWriter, check.complete()};
        }
        _exit(write(out[1], &seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    close(out[1]);
    if (read(out[0], &seen, sizeof seen) != sizeof seen)
        seen = {};
    close(out[0]);
    waitpid(child, nullptr, 0);
    return seen;
}

// Another account cannot read root's open files: the check says what it
// could not see instead of passing for complete, on root's file as on one
// of its own, writer or none (the kernel is not asked where the walk
// answers: its lease could fail the server's own open).
TEST_F(OpenWritersTest, AnotherAccountSeesWhatItMissed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another account (nobody) "
                        "against root's processes";
    WriteFile(world_, "[EOF]\n");
    // Even root may be refused a process (a container's init, an LSM):
    // what nobody misses is counted on top of that.
    const int rootMisses = FindOpenWriters(world_).uninspected;
    for (const uid_t owner : {uid_t{0}, kOther}) {
        ASSERT_EQ(chown(world_.c_str(), owner, owner), 0);
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(std::string(owner == 0 ? "root's file" : "nobody's file") +
                         (writing ? ", held for writing" : ", nobody writing"));
            std::optional<Holder> holder;
            if (writing) {
                holder.emplace(world_, O_WRONLY);
                ASSERT_TRUE(holder->ready());
                EXPECT_EQ(FindOpenWriters(world_).writers, std::vector{holder->writer()});
            }
            const auto seen = CheckAsNobody(world_);
            ASSERT_NE(seen.writers, -1) << "could not become nobody";
            EXPECT_EQ(seen.writers, 0); // the holder's descriptors are out of sight
            EXPECT_GE(seen.uninspected, rootMisses + (writing ? 2 : 1)); // the holder, this test
            EXPECT_FALSE(seen.unseenWriter);
            EXPECT_FALSE(seen.complete);
        }
    }
}

// A writer holding the file by a mapping alone, its descriptor closed, is
// found by its maps: shared and writable, or shared from a descriptor open
// for writing (it may make the mapping writable at any time). A private
// copy writes nothing back, and a read-only descriptor cannot.
TEST_F(OpenWritersTest, WriterThroughAMappingIsFound)
{
    WriteFile(world_, std::string(4096, ' '));
    const struct {
        const char* what;
        int flags, prot, sharing;
        bool writes;
    } cases[] = {
        {"shared and writable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED, true},
        {"shared, read-only descriptor", O_RDONLY, PROT_READ, MAP_SHARED, false},
        {"private copy", O_RDWR, PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Holder holder(world_, c.flags, 1, Holder::Mapped, c.prot, c.sharing);
        ASSERT_TRUE(holder.ready());
        const auto check = FindOpenWriters(world_);
        EXPECT_EQ(check.writers, c.writes ? std::vector{holder.writer()} : std::vector<OpenWriter>{});
        EXPECT_FALSE(check.unseenWriter);
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "a read-only shared mapping from a descriptor open for writing shows only to root "
                        "(/proc/PID/map_files)";
    const Holder holder(world_, O_RDWR, 1, Holder::Mapped, PROT_READ, MAP_SHARED);
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(FindOpenWriters(world_).writers, std::vector{holder.writer()});
}

// A /proc that hides other accounts' processes (hidepid) gives a check
// that proves nothing, even as init of a PID namespace of its own, where
// the init process it sees is itself; root, the mount's gid= group, and
// hidepid=1 (processes listed, not readable) see what they miss. Each case
// runs in a child process in a mount namespace of its own, with a /proc
// mounted so and a root process holding the save open for writing.
struct HidingCase {
    const char* what;
    const char* options;
    bool ownPids; // a PID namespace of its own, the check its init
    uid_t checker;
    bool hidden;
};

struct HiddenSeen {
    int failedStep = 0; // of the setup, with its errno; 0: the check ran
    int error = 0;
    bool hidden = false;
    int writers = -1, uninspected = -1;
};

const char* const kSetupSteps[] = {"", "unshare", "make the mounts private", "start the PID namespace",
                                   "mount /proc", "start the holder", "become the checker"};

HiddenSeen CheckUnderHidingProc(const std::string& world, const HidingCase& c)
{
    HiddenSeen seen;
    int out[2];
    if (pipe(out) != 0)
        return seen;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const auto fail = [&](int step) {
            seen.failedStep = step;
            seen.error = errno;
            (void)!write(out[1], &seen, sizeof seen);
            _exit(1);
        };
        if (unshare(CLONE_NEWNS | (c.ownPids ? CLONE_NEWPID : 0)) != 0)
            fail(1);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail(2);
        if (c.ownPids) {
            const pid_t init = fork();
            if (init < 0)
                fail(3);
            if (init > 0) {
                waitpid(init, nullptr, 0);
                _exit(0);
            }
        }
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, c.options) != 0)
            fail(4);
        const Holder holder(world, O_WRONLY); // root's; killed when this process ends
        if (!holder.ready())
            fail(5);
        const auto check = [&] {
            if (c.checker != 0 && (setgroups(0, nullptr) != 0 || setresgid(c.checker, c.checker, c.checker) != 0 ||
                                   setresuid(c.checker, c.checker, c.checker) != 0))
                fail(6);
            const WriterCheck w = FindOpenWriters(world);
            seen.hidden = w.processesHidden;
            seen.writers = static_cast<int>(w.writers.size());
            seen.uninspected = w.uninspected;
            (void)!write(out[1], &seen, sizeof seen);
        };
        if (c.ownPids) { // init itself: its end ends the holder
            check();
            _exit(0);
        }
        const pid_t checker = fork();
        if (checker == 0) {
            check();
            _exit(0);
        }
        waitpid(checker, nullptr, 0);
        _exit(0);
    }
    close(out[1]);
    if (read(out[0], &seen, sizeof seen) != sizeof seen)
        seen = {};
    close(out[0]);
    waitpid(child, nullptr, 0);
    return seen;
}

TEST_F(OpenWritersTest, HiddenProcessesMakeNoCompleteCheck)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a /proc with hidepid in a mount namespace of its own";
    utsname u {};
    int major = 0, minor = 0;
    if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 508)
        GTEST_SKIP() << "before Linux 5.8 every /proc of a PID namespace shares its options: mounting one with "
                        "hidepid would hide processes from the whole machine";
    WriteFile(world_, "[EOF]\n");
    const HidingCase cases[] = {
        {"hidepid=2, as nobody", "hidepid=2", false, kOther, true},
        {"hidepid=invisible, as nobody and init", "hidepid=invisible", true, kOther, true},
        {"hidepid=ptraceable, as nobody", "hidepid=ptraceable", false, kOther, true},
        {"hidepid=2, as root", "hidepid=2", false, 0, false},
        {"hidepid=2, as nobody in the gid= group", "hidepid=2,gid=65534", false, kOther, false},
        {"hidepid=1, as nobody", "hidepid=1", false, kOther, false},
    };
    for (const HidingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const HiddenSeen seen = CheckUnderHidingProc(world_, c);
        if (seen.failedStep != 0)
            GTEST_SKIP() << "cannot " << kSetupSteps[seen.failedStep] << " here: " << std::strerror(seen.error);
        ASSERT_NE(seen.writers, -1) << "the check did not run";
        EXPECT_EQ(seen.hidden, c.hidden);
        // What is not hidden is found, or counted as missed.
        EXPECT_EQ(seen.writers, c.checker == 0 ? 1 : 0);
        if (c.checker != 0 && !c.hidden) {
            EXPECT_GE(seen.uninspected, 1);
        }
    }
}

// The game server may open its save without waiting (O_NONBLOCK). The check
// takes no lease where it can walk /proc, so such an open never fails while
// checks run; a lease, even let go at once, failed thousands of them.
TEST_F(OpenWritersTest, WriterOpeningWithoutWaitingNeverFails)
{
    WriteFile(world_, "[EOF]\n");
    if (FindOpenWriters(world_).processesHidden)
        GTEST_SKIP() << "this process cannot see every process: the check asks the kernel by a lease here";
    struct Shared {
        std::atomic<bool> started{false}, enoughChecks{false}, done{false};
        std::atomic<int> opens{0}, failed{0};
    };
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared;
    // At least this many opens, and on until the checks have run this often.
    constexpr int kOpens = 50000, kChecks = 20;
    const pid_t writer = fork();
    if (writer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        shared->started = true;
        for (int i = 0; i < 10 * kOpens && (i < kOpens || !shared->enoughChecks); ++i) {
            const int fd = open(world_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                ++shared->failed;
            else
                close(fd);
            ++shared->opens;
        }
        shared->done = true;
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    while (!shared->started)
        sched_yield();
    int checks = 0;
    while (!shared->done) {
        FindOpenWriters(world_);
        if (++checks == kChecks)
            shared->enoughChecks = true;
    }
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(shared->failed, 0) << "of " << shared->opens << " opens, while " << checks << " checks ran";
    EXPECT_GE(checks, kChecks);
    munmap(memory, sizeof(Shared));
}
#endif

struct ReasonCase {
    const char* path;
    std::vector<OpenWriter> writers;
    const char* text;
};

TEST(OpenWriterReason, NamesTheFileAndTheFirstWriter)
{
    const ReasonCase cases[] = {
        {"/srv/sphere/save/sphereworld.scp",
         {{4242, "sphere"}},
         "sphereworld.scp is open for writing by process 4242 (sphere): wait "
         "until its save ends"},
        {"save/sphereworld.scp",
         {{4242, "sphere"}, {5000, "sh"}, {6001, "cp"}},
         "sphereworld.scp is open for writing by process 4242 (sphere) and 2 "
         "more: wait until its save ends"},
        {"sphereworld.scp",
         {{7, ""}},
         "sphereworld.scp is open for writing by process 7: wait until its save "
         "ends"},
        {"sphereworld.scp", {}, ""},
    };
    for (const auto& c : cases) {
        WriterCheck check;
        check.writers = c.writers;
        EXPECT_EQ(OpenWriterReason(c.path, check), c.text);
    }
}

} // namespace
