// Replacing a file where it belongs to someone else, is protected, is no
// regular file, or is being written by another program; and the lock that
// makes two of our own processes take turns.
#include "file_lock.h"
#include "replace_file.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#endif

namespace fs = std::filesystem;
using nimbrel::FileLock;
using nimbrel::ReplaceFile;
using nimbrel::ReplaceFileError;

namespace {

using namespace nimbrel::testing;


void Replace(const fs::path& p, const std::string& content)
{
    ReplaceFile f(p.string());
    f.write(content);
    f.commit();
}

// The reason a replace fails with, or "" when it succeeds.
std::string ReplaceError(const fs::path& p, const std::string& content)
{
    try {
        Replace(p, content);
        return "";
    } catch (const ReplaceFileError& e) {
        return e.reason();
    }
}

class FileSafety : public TempDirTest {};

#ifndef _WIN32
// Owners, modes beyond read-only, extended attributes, FIFOs, sockets and
// devices: files on Windows have ACLs and attributes, which ReplaceFileW
// keeps, and are always regular files or folders.

#define NEEDS_ROOT()                                                                                                   \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "needs root to act as a second account (run the tests as root)"

// As an ordinary user in a directory of their own: a file they may not write
// is refused and kept; one they may write but do not own is written in place
// and stays its owner's.
TEST_F(FileSafety, ForeignFiles)
{
    NEEDS_ROOT();
    const fs::path dir = dir_ / "shared";
    fs::create_directory(dir);
    ASSERT_EQ(chown(dir.c_str(), kOther, kOther), 0);
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* error; // "" when the replace must succeed
    };
    const Case cases[] = {
        {"own-readonly.scp", kOther, 0444, "Permission denied"},
        {"root-0644.scp", 0, 0644, "Permission denied"},
        {"root-0666.scp", 0, 0666, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        WriteFile(p, "old\n");
        ASSERT_EQ(chown(p.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
        const struct stat before = StatOf(p);
        const std::string expected = c.error;
        const int status = AsOtherUser([&] { return ReplaceError(p, "new content\n") == expected ? 0 : 1; });
        EXPECT_EQ(status, 0);
        const struct stat after = StatOf(p);
        EXPECT_EQ(ReadFile(p), expected.empty() ? "new content\n" : "old\n");
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.owner);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"own-readonly.scp", "root-0644.scp", "root-0666.scp"}));
}

// A POSIX ACL granting one user read access, as the kernel stores it.
std::string AclXattr(uint32_t user)
{
    std::string v;
    auto u16 = [&](uint16_t x) { v.append(reinterpret_cast<const char*>(&x), 2); };
    auto u32 = [&](uint32_t x) { v.append(reinterpret_cast<const char*>(&x), 4); };
    u32(2); // version
    const uint32_t none = 0xFFFFFFFF;
    u16(0x01), u16(6), u32(none);  // owner rw
    u16(0x02), u16(4), u32(user);  // the named user r
    u16(0x04), u16(4), u32(none);  // group r
    u16(0x10), u16(4), u32(none);  // mask r
    u16(0x20), u16(0), u32(none);  // others nothing
    return v;
}

std::string Xattr(const fs::path& p, const char* name)
{
    char buf[256];
    const ssize_t n = getxattr(p.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

// The replacement is a new file, and it must still be the server's.
TEST_F(FileSafety, KeepsOwnerAndXattrs)
{
    NEEDS_ROOT();
    const fs::path p = dir_ / "sphereworld.scp";
    WriteFile(p, "old\n");
    ASSERT_EQ(chown(p.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(p.c_str(), 02640), 0);
    if (setxattr(p.c_str(), "user.origin", "server", 6, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << dir_;
    const std::string acl = AclXattr(4321);
    ASSERT_EQ(setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    const std::string aclStored = Xattr(p, "system.posix_acl_access");
    const struct stat before = StatOf(p);

    Replace(p, "new\n");
    const struct stat after = StatOf(p);
    EXPECT_EQ(ReadFile(p), "new\n");
    EXPECT_NE(after.st_ino, before.st_ino); // replaced, not rewritten
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(Xattr(p, "user.origin"), "server");
    EXPECT_EQ(Xattr(p, "system.posix_acl_access"), aclStored);
}

// The same without root: an ordinary account's own file in a group it
// belongs to besides its first keeps that group, its set-group-id mode and
// its attributes. Run as that account when the tests run as root.
TEST_F(FileSafety, KeepsGroupWithoutRoot)
{
    constexpr gid_t kSecondGroup = 4321;
    const fs::path p = dir_ / "sphereworld.scp";
    auto replaceAndCheck = [&](gid_t group) -> int {
        WriteFile(p, "old\n");
        if (chown(p.c_str(), geteuid(), group) != 0 || chmod(p.c_str(), 02640) != 0)
            return 10;
        const bool xattrs = setxattr(p.c_str(), "user.origin", "server", 6, 0) == 0;
        const struct stat before = StatOf(p);
        Replace(p, "new\n");
        const struct stat after = StatOf(p);
        if (ReadFile(p) != "new\n" || after.st_ino == before.st_ino)
            return 11;
        if (after.st_uid != geteuid() || after.st_gid != group || (after.st_mode & 07777) != 02640)
            return 12;
        return !xattrs || Xattr(p, "user.origin") == "server" ? 0 : 13;
    };
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir_.c_str(), kOther, kOther), 0);
        EXPECT_EQ(AsOtherUser([&] { return replaceAndCheck(kSecondGroup); }, {kSecondGroup}), 0);
        return;
    }
    const gid_t second = SecondGroup();
    if (second == gid_t(-1))
        GTEST_SKIP() << "SKIPPED LOUDLY: not root and in no second group, so the owner copy is untested";
    EXPECT_EQ(replaceAndCheck(second), 0);
}

// A FIFO, a socket or a device under the name is never swapped for a plain
// file, even through a symbolic link.
TEST_F(FileSafety, OnlyRegularFiles)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = path("sock");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("fifo", dir_ / "link");
    std::vector<std::string> names = {"fifo", "sock", "link"};
    if (geteuid() == 0 && mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        names.push_back("null");
    for (const std::string& name : names) {
        EXPECT_EQ(ReplaceError(dir_ / name, "plain\n"), "Not a regular file") << name;
        EXPECT_FALSE(fs::is_regular_file(dir_ / name)) << name;
    }
    close(sock);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_TRUE(fs::is_socket(dir_ / "sock"));
}
#endif

// Another program's write between our read and our rename stays; ours fails.
TEST_F(FileSafety, ChangeBeforeRename)
{
    const fs::path p = dir_ / "w.scp";
    static fs::path target;
    target = p;
    InjectedFailures::Install();
    ReplaceFile::failureHook = [](const char* step) {
        if (std::string(step) == InjectedFailures::steps.begin()->first)
            std::ofstream(target, std::ios::app | std::ios::binary) << "[SECTOR 0,0,0,0]\nRAINCHANCE=3\n";
        return 0;
    };
#ifdef _WIN32
    const char* const steps[] = {"sync", "rename"};
#else
    const char* const steps[] = {"sync", "chmod", "link", "rename"};
#endif
    for (const char* step : steps) {
        WriteFile(p, "[A]\nk=1\n");
        InjectedFailures::steps = {{step, 0}};
        EXPECT_EQ(ReplaceError(p, "ours\n"), "Changed by another program meanwhile") << step;
        EXPECT_EQ(ReadFile(p), "[A]\nk=1\n[SECTOR 0,0,0,0]\nRAINCHANCE=3\n") << step;
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"w.scp"})) << step;
    }
    // A file that appears where none was is not overwritten either.
    fs::remove(p);
    InjectedFailures::steps = {{"rename", 0}};
    EXPECT_EQ(ReplaceError(p, "ours\n"), "Changed by another program meanwhile");
    EXPECT_EQ(ReadFile(p), "[SECTOR 0,0,0,0]\nRAINCHANCE=3\n");

    // Rewritten in place (no new file beside it), the file is checked once
    // more right before its first byte changes.
    ReplaceFile::failureHook = [](const char* step) {
        if (std::string(step) == "sync")
            std::ofstream(target, std::ios::app | std::ios::binary) << "[SECTOR 0,0,0,0]\nRAINCHANCE=3\n";
        return std::string(step) == "create" ? EACCES : 0;
    };
    WriteFile(p, "[A]\nk=1\n");
    {
        ReplaceFile f(p.string());
        ASSERT_TRUE(f.inPlace());
        f.write("ours\n");
        try {
            f.commit();
            ADD_FAILURE() << "rewrote another program's change";
        } catch (const ReplaceFileError& e) {
            EXPECT_EQ(e.reason(), "Changed by another program meanwhile");
        }
    }
    EXPECT_EQ(ReadFile(p), "[A]\nk=1\n[SECTOR 0,0,0,0]\nRAINCHANCE=3\n");
}

#ifndef _WIN32
// Links planted by other accounts, and a small filesystem mounted: neither
// exists for a test on Windows.

// Nimbrel follows links itself, so the kernel's guard for sticky folders
// never applies: a link is followed for a write only where it is the
// caller's or root's. Another account's link (the server's account, which
// owns the server's folder) would otherwise point a root run at any file.
// Every step of a chain counts, folders included; a refused write leaves
// what the link points to as it was and makes nothing there, and the lock
// and the sweep of leftovers refuse alike.
TEST_F(FileSafety, LinksOfOtherAccounts)
{
    NEEDS_ROOT();
    const fs::path rootOnly = dir_ / "root-only", shared = dir_ / "shared", server = dir_ / "server";
    for (const fs::path& d : {rootOnly, shared, server})
        fs::create_directory(d);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(chown(server.c_str(), kServerAccount, kServerAccount), 0);
    const std::string refused = " is a link owned by another account (uid 1500): give the file's own path";
    struct Case {
        const char* name;
        uid_t caller;
        const char* write;   // the name written, in the server's folder
        fs::path aim;        // the file the links lead to
        std::vector<std::tuple<const char*, fs::path, uid_t>> links; // name in the server's folder, target, owner
        const char* refusedAt; // the link named in the refusal; nullptr: the write goes through
    };
    const Case cases[] = {
        {"root's own link", 0, "w.scp", rootOnly / "job", {{"w.scp", rootOnly / "job", 0}}, nullptr},
        {"the server account's link", 0, "w.scp", rootOnly / "job", {{"w.scp", rootOnly / "job", kServerAccount}},
         "w.scp"},
        {"a dangling one", 0, "w.scp", rootOnly / "new-job", {{"w.scp", rootOnly / "new-job", kServerAccount}},
         "w.scp"},
        {"root's link to the account's link", 0, "w.scp", rootOnly / "job",
         {{"w.scp", "hop", 0}, {"hop", rootOnly / "job", kServerAccount}}, "hop"},
        {"the account's link as a folder", 0, "saves/job", rootOnly / "job", {{"saves", rootOnly, kServerAccount}},
         "saves"},
        {"root's link, as nobody", kOther, "w.scp", shared / "open", {{"w.scp", shared / "open", 0}}, nullptr},
        {"the account's link, as nobody", kOther, "w.scp", shared / "open",
         {{"w.scp", shared / "open", kServerAccount}}, "w.scp"},
        {"nobody's own link", kOther, "w.scp", shared / "open", {{"w.scp", shared / "open", kOther}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(server))
            fs::remove(e.path());
        for (const fs::path& d : {rootOnly, shared})
            for (const auto& e : fs::directory_iterator(d))
                fs::remove(e.path());
        WriteFile(rootOnly / "job", "root's\n");
        ASSERT_EQ(chmod((rootOnly / "job").c_str(), 0600), 0);
        WriteFile(shared / "open", "shared\n");
        ASSERT_EQ(chmod((shared / "open").c_str(), 0666), 0);
        // A leftover-like name beside the aim: only a sweep there removes it.
        const fs::path beside = c.aim.parent_path() / ("." + c.aim.filename().string() + ".abcd1234.tmp");
        WriteFile(beside, "not a leftover of ours\n");
        for (const auto& [name, target, owner] : c.links)
            PlantLink(target, server / name, owner);
        const bool existed = fs::exists(c.aim);
        const std::string before = existed ? ReadFile(c.aim) : "";
        const std::string written = (server / c.write).string();
        const std::string expected = c.refusedAt ? (server / c.refusedAt).string() + refused : "";
        auto attempt = [&] {
            const std::string replaceError = ReplaceError(written, "new\n");
            std::string lockError;
            try {
                const FileLock lock(written);
            } catch (const ReplaceFileError& e) {
                lockError = e.reason();
            }
            nimbrel::SweepLeftovers(written);
            if (replaceError == expected && lockError == expected)
                return 0;
            std::fprintf(stderr, "replace: %s\nlock: %s\n", replaceError.c_str(), lockError.c_str());
            return 1;
        };
        EXPECT_EQ(c.caller == 0 ? attempt() : AsOtherUser(attempt), 0);
        if (c.refusedAt) {
            EXPECT_EQ(fs::exists(c.aim), existed);
            EXPECT_EQ(existed ? ReadFile(c.aim) : "", before);
            EXPECT_EQ(ReadFile(beside), "not a leftover of ours\n");
        } else {
            EXPECT_EQ(ReadFile(c.aim), "new\n");
        }
        EXPECT_TRUE(fs::is_symlink(server / std::get<0>(c.links.front()))); // a link is never written over
    }
}

// The fallback that rewrites in place reserves its space first: on a full
// filesystem it fails before the first byte changes.
TEST_F(FileSafety, InPlaceFullDisk)
{
    const fs::path mnt = dir_ / "small";
    const SmallTmpfs tmpfs(mnt, "256k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.why();
    const fs::path p = mnt / "sphereworld.scp";
    std::string old = "[WORLD]\n";
    while (old.size() < 64 * 1024)
        old += "[WORLDITEM i_gold]\nAMOUNT=12\n";
    old += "[EOF]\n";
    WriteFile(p, old);
    {
        std::ofstream filler(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()))
            ;
    }
    fs::resize_file(mnt / "filler", fs::file_size(mnt / "filler") - 32 * 1024); // 32 KB left
    InjectedFailures::Install();
    InjectedFailures::steps = {{"create", EACCES}}; // no new file beside it
    const std::string grown = old + std::string(100 * 1024, '#');
    {
        ReplaceFile f(p.string());
        ASSERT_TRUE(f.inPlace());
        f.write(grown);
        try {
            f.commit();
            ADD_FAILURE() << "a rewrite that cannot fit succeeded";
        } catch (const ReplaceFileError& e) {
            EXPECT_EQ(e.code(), ENOSPC);
        }
    }
    EXPECT_EQ(ReadFile(p), old);
    // With the space there, the same rewrite goes through.
    fs::remove(mnt / "filler");
    Replace(p, grown);
    EXPECT_EQ(ReadFile(p), grown);
}
#endif

// A replace swaps the file under the path: a waiter must end up holding the
// lock of the new file, not of the one that was replaced.
TEST_F(FileSafety, LockFollowsReplace)
{
    const fs::path p = dir_ / "nastaveni.scp";
    WriteFile(p, "one\n");
    auto first = std::make_unique<FileLock>(p.string());
    decltype(nimbrel::FileStat::st_ino) lockedBySecond = 0;
    std::thread second([&] {
        const FileLock lock(p.string());
        lockedBySecond = lock.version().st_ino;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lockedBySecond, 0u); // still waiting
    Replace(p, "two\n");
    first.reset();
    second.join();
    EXPECT_EQ(lockedBySecond, StatOf(p).st_ino);

    // A missing file: the directory is held until it exists.
    const fs::path q = dir_ / "new.scp";
    auto creator = std::make_unique<FileLock>(q.string());
    EXPECT_LT(creator->fd(), 0);
    EXPECT_EQ(creator->openError(), ENOENT);
    bool sawFile = false;
    std::thread waiter([&] {
        const FileLock lock(q.string());
        sawFile = lock.fd() >= 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Replace(q, "made\n");
    creator.reset();
    waiter.join();
    EXPECT_TRUE(sawFile);
}

} // namespace
