// Who else has the world save open for writing, found by real second
// processes holding it open.
#include "open_writers.h"

#include "holder.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/mman.h>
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

using nimbrel::testing::Holder;
using nimbrel::testing::kHolderName;

bool LeasesWork(const std::string& path)
{
    WriteFile(path, "");
    const int fd = open(path.c_str(), O_RDONLY);
    const bool works = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    close(fd);
    return works;
}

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
// could not see instead of passing for complete; on a file of its own the
// kernel still tells it whether anybody writes.
TEST_F(OpenWritersTest, AnotherAccountSeesWhatItMissed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the check as another account (nobody) "
                        "against root's processes";
    WriteFile(world_, "[EOF]\n");
    {
        const Holder holder(world_, O_WRONLY);
        ASSERT_TRUE(holder.ready());
        // Even root may be refused a process (a container's init, an LSM):
        // what nobody misses is counted on top of that.
        const auto asRoot = FindOpenWriters(world_);
        EXPECT_EQ(asRoot.writers, std::vector{holder.writer()});

        const auto rootsFile = CheckAsNobody(world_);
        ASSERT_NE(rootsFile.writers, -1) << "could not become nobody";
        EXPECT_EQ(rootsFile.writers,
                  0); // the holder's descriptors are out of sight
        EXPECT_GE(rootsFile.uninspected,
                  asRoot.uninspected + 2); // at least the holder and this test
        EXPECT_FALSE(rootsFile.complete);

        ASSERT_EQ(chown(world_.c_str(), 65534, 65534), 0);
        const auto ownFile = CheckAsNobody(world_);
        EXPECT_EQ(ownFile.writers, 0);
        EXPECT_TRUE(ownFile.unseenWriter);
        EXPECT_FALSE(ownFile.complete);
    }
    const auto nobodyWrites = CheckAsNobody(world_);
    EXPECT_EQ(nobodyWrites.writers, 0);
    EXPECT_EQ(nobodyWrites.uninspected, 0);
    EXPECT_TRUE(nobodyWrites.complete);
}

TEST_F(OpenWritersTest, WriterThroughAMappingIsKnownButUnnamed)
{
    WriteFile(world_, std::string(4096, ' '));
    const Holder holder(world_, O_RDWR, 1, Holder::Mapped);
    ASSERT_TRUE(holder.ready());
    if (!LeasesWork(path("probe.scp")))
        GTEST_SKIP() << "no file leases here (fs.leases-enable, filesystem): a "
                        "writer without a descriptor goes unseen";
    const auto check = FindOpenWriters(world_);
    EXPECT_TRUE(check.writers.empty());
    EXPECT_TRUE(check.unseenWriter);
    EXPECT_TRUE(check.anyWriter());
    EXPECT_FALSE(check.complete());
    EXPECT_EQ(OpenWriterReason(world_, check),
              "sphereworld.scp is open for writing by another process: wait "
              "until its save ends");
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
