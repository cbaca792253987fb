// Who else has the world save open for writing, found by real second
// processes holding it open.
#include "open_writers.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace nimbrel;
using nimbrel::testing::WriteFile;

namespace nimbrel {
bool operator==(const OpenWriter& a, const OpenWriter& b) { return a.pid == b.pid && a.name == b.name; }
void PrintTo(const OpenWriter& w, std::ostream* os) { *os << w.pid << " (" << w.name << ")"; }
} // namespace nimbrel

namespace {

constexpr const char* kHolderName = "nimbrel-holder";

// A second process that opens path `count` times with flags and holds it
// until destroyed.
class Holder {
public:
    Holder(const std::string& path, int flags, int count = 1)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, kHolderName);
            for (int i = 0; i < count; ++i)
                if (open(path.c_str(), flags) < 0)
                    _exit(1);
            const char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~Holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ready() const { return ready_; }
    OpenWriter writer() const { return {pid_, kHolderName}; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

class OpenWritersTest : public nimbrel::testing::SettingsFilesTest {};

struct HolderCase {
    const char* what;
    int flags;
    const char* opened;  // the name the other process opens
    const char* checked; // the name looked at
    bool writes;
};

const HolderCase kHolderCases[] = {
    {"write only", O_WRONLY, "sphereworld.scp", "sphereworld.scp", true},
    {"read and write", O_RDWR, "sphereworld.scp", "sphereworld.scp", true},
    {"append", O_WRONLY | O_APPEND, "sphereworld.scp", "sphereworld.scp", true},
    {"read only", O_RDONLY, "sphereworld.scp", "sphereworld.scp", false},
    {"written through a hard link", O_WRONLY, "hard.scp", "sphereworld.scp", true},
    {"looked at through a symbolic link", O_RDWR, "sphereworld.scp", "soft.scp", true},
};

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

TEST_F(OpenWritersTest, OwnDescriptorsAreNoReason)
{
    WriteFile(world_, "[EOF]\n");
    const int fd = open(world_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(FindOpenWriters(world_).writers.empty());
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

// Another account cannot read root's open files: the check says what it
// could not see instead of passing for complete.
TEST_F(OpenWritersTest, ProcessesOfOtherAccountsAreCountedAsUninspected)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another account (nobody) against root's processes";
    WriteFile(world_, "[EOF]\n");
    const Holder holder(world_, O_WRONLY);
    ASSERT_TRUE(holder.ready());
    // Even root may be refused a process (a container's init, an LSM):
    // what nobody misses is counted on top of that.
    const auto asRoot = FindOpenWriters(world_);
    EXPECT_EQ(asRoot.writers, std::vector{holder.writer()});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        int result[3] = {-1, -1, -1};
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            const auto check = FindOpenWriters(world_);
            result[0] = static_cast<int>(check.writers.size());
            result[1] = check.uninspected;
            result[2] = check.complete();
        }
        _exit(write(out[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(out[1]);
    int result[3] = {};
    const auto got = read(out[0], result, sizeof result);
    close(out[0]);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
    ASSERT_NE(result[0], -1) << "could not become nobody";
    EXPECT_EQ(result[0], 0);  // the holder's descriptors are out of sight
    EXPECT_GE(result[1], asRoot.uninspected + 2); // at least the holder and this test
    EXPECT_EQ(result[2], 0);
}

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
         "sphereworld.scp is open for writing by process 4242 (sphere): wait until its save ends"},
        {"save/sphereworld.scp",
         {{4242, "sphere"}, {5000, "sh"}, {6001, "cp"}},
         "sphereworld.scp is open for writing by process 4242 (sphere) and 2 more: wait until its save ends"},
        {"sphereworld.scp", {{7, ""}}, "sphereworld.scp is open for writing by process 7: wait until its save ends"},
        {"sphereworld.scp", {}, ""},
    };
    for (const auto& c : cases) {
        WriterCheck check;
        check.writers = c.writers;
        EXPECT_EQ(OpenWriterReason(c.path, check), c.text);
    }
}

} // namespace
