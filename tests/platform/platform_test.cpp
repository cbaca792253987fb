// The system's file calls as the rest of the program relies on them, on
// every system the program is built for (under wine for Windows): whole
// bytes read back, identity and times that tell versions apart, paths split
// at the system's separators, names in any letters, and a second process
// holding a file.
#include "child_process.h"
#include "file_lock.h"
#include "open_writers.h"
#include "path_parts.h"
#include "platform.h"
#include "program_path.h"
#include "read_file.h"
#include "replace_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include "win32.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nimbrel::testing {
namespace {

namespace fs = std::filesystem;

std::string Utf8Of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PlatformFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("nimbrel-platform-" + std::to_string(platform::ProcessId()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return Utf8Of(dir_) + "/" + name; }
    fs::path dir_;
};

// Bytes no text mode may touch: ^Z (the end of a DOS text file), CR before
// LF and alone, NUL, and bytes above 127.
const std::string kAwkward = std::string("[Sector 0,0]\r\nRainchance=10\r\n\x1A", 31) + std::string("\0\r\r\n", 4) +
                             "Coldchance=20\n\xC3\xA9\xFF end\r\n";

TEST_F(PlatformFileTest, WholeFileReadGivesEveryByte)
{
    const std::string p = path("sphereworld.scp");
    Write(PathOf(p), kAwkward);
    const WholeFile f = ReadWholeFile(p);
    ASSERT_EQ(f.status, WholeFile::Status::Read) << f.error;
    EXPECT_EQ(f.bytes, kAwkward);
    EXPECT_EQ(f.st.st_size, static_cast<int64_t>(kAwkward.size()));

    // The same through a descriptor, sequential and at offsets, which must
    // not move the sequential position.
    const int fd = platform::OpenForReading(p);
    ASSERT_GE(fd, 0);
    char head[4] = {}, at[3] = {};
    EXPECT_EQ(platform::ReadSome(fd, head, 4), 4);
    EXPECT_EQ(platform::ReadAt(fd, at, 3, 31), 3);
    EXPECT_EQ(std::string(at, 3), std::string("\0\r\r", 3));
    EXPECT_EQ(platform::ReadSome(fd, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "tor ");
    EXPECT_EQ(platform::ReadAt(fd, at, 3, kAwkward.size()), 0);
    platform::CloseFile(fd);
}

TEST_F(PlatformFileTest, MissingFolderAndDeviceAreNoFiles)
{
    EXPECT_EQ(ReadWholeFile(path("missing.scp")).status, WholeFile::Status::Failed);
    EXPECT_EQ(ReadWholeFile(path("missing.scp")).error, ENOENT);
    const WholeFile folder = ReadWholeFile(Utf8Of(dir_));
    EXPECT_EQ(folder.status, WholeFile::Status::Failed);
    EXPECT_EQ(folder.error, EISDIR);
#ifdef _WIN32
    EXPECT_EQ(ReadWholeFile("NUL").status, WholeFile::Status::NotRegular);
#else
    EXPECT_EQ(ReadWholeFile("/dev/null").status, WholeFile::Status::NotRegular);
#endif
}

// Two files, or two versions of one, must never look the same: the lock and
// the lost-update check stand on it.
TEST_F(PlatformFileTest, IdentityTellsFilesAndVersionsApart)
{
    const std::string a = path("a.scp"), b = path("b.scp"), link = path("link.scp");
    Write(PathOf(a), "same size");
    Write(PathOf(b), "same size");
    FileStat sa{}, sb{}, sl{};
    ASSERT_TRUE(platform::StatPath(a, sa));
    ASSERT_TRUE(platform::StatPath(b, sb));
    EXPECT_FALSE(platform::SameFile(sa, sb));
    fs::create_hard_link(PathOf(a), PathOf(link));
    ASSERT_TRUE(platform::StatPath(link, sl));
    EXPECT_TRUE(platform::SameFile(sa, sl));
    EXPECT_EQ(sl.st_nlink, 2u);

    // A rewrite of the same size within the same second shows in the time.
    Write(PathOf(a), "SAME SIZE");
    FileStat again{};
    ASSERT_TRUE(platform::StatPath(a, again));
    EXPECT_TRUE(platform::SameFile(sa, again));
    EXPECT_NE(platform::ModifiedNs(again), platform::ModifiedNs(sa));
    EXPECT_NE(platform::ModifiedNs(again) % 1'000'000'000, 0);

    // Sizes past 4 GiB (a sparse file: nothing is written).
    const std::string big = path("big.scp");
    Write(PathOf(big), "x");
    fs::resize_file(PathOf(big), (uintmax_t(5) << 30) + 7);
    FileStat sbig{};
    ASSERT_TRUE(platform::StatPath(big, sbig));
    EXPECT_EQ(sbig.st_size, (int64_t(5) << 30) + 7);
}

TEST_F(PlatformFileTest, ReplaceKeepsEveryByteAndRefusesALostUpdate)
{
    const std::string p = path("sphereworld.scp");
    Write(PathOf(p), "old\r\n");
    {
        ReplaceFile file(p);
        file.write(kAwkward);
        file.commit();
    }
    EXPECT_EQ(Read(PathOf(p)), kAwkward);

    // Read, then changed by another program in the same second, same size.
    const WholeFile read = ReadWholeFile(p);
    ASSERT_EQ(read.status, WholeFile::Status::Read);
    std::string other = kAwkward;
    other[1] = 'X';
    Write(PathOf(p), other);
    ReplaceFile file(p);
    file.expect(read.st);
    file.write("ours\r\n");
    try {
        file.commit();
        ADD_FAILURE() << "replaced another program's change";
    } catch (const ReplaceFileError& e) {
        EXPECT_EQ(e.reason(), kChangedReason);
    }
    EXPECT_EQ(Read(PathOf(p)), other);
}

TEST_F(PlatformFileTest, NewFileAndBackup)
{
    const std::string p = path("nastaveni.scp");
    {
        ReplaceFile file(p);
        file.write("first\r\n");
        file.commit();
    }
    {
        ReplaceFile file(p);
        file.keepBackup(false);
        file.write("second\r\n");
        file.commit();
        EXPECT_FALSE(file.backupCopied());
    }
    EXPECT_EQ(Read(PathOf(p)), "second\r\n");
    EXPECT_EQ(Read(PathOf(p + ".bak")), "first\r\n");
    // Only the file and its backup: no hidden file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(Utf8Of(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nastaveni.scp", "nastaveni.scp.bak"}));

    // A file made meanwhile where none was: theirs stays.
    const std::string fresh = path("fresh.scp");
    ReplaceFile file(fresh);
    Write(PathOf(fresh), "theirs");
    file.write("ours");
    EXPECT_THROW(file.commit(), ReplaceFileError);
    EXPECT_EQ(Read(PathOf(fresh)), "theirs");
}

// The server may save between our read and our swap: its new save must
// survive, which needs the file replaced to go to a name of ours (and be
// checked there) rather than away.
TEST_F(PlatformFileTest, SaveWrittenMeanwhileIsKept)
{
    static std::string target;
    target = path("sphereworld.scp");
    Write(PathOf(target), "read\r\n");
    ReplaceFile file(target);
    file.write("ours\r\n");
    ReplaceFile::failureHook = [](const char* step) {
        if (std::string(step) == "exchange") {
            // As a server saves: the old save to a name of its own, the new
            // one (written elsewhere) under the save's name.
            Write(PathOf(target + ".new"), "theirs\r\n");
            fs::rename(PathOf(target), PathOf(target + ".old"));
            fs::rename(PathOf(target + ".new"), PathOf(target));
        }
        return 0;
    };
    try {
        file.commit();
        ADD_FAILURE() << "replaced the save written meanwhile";
    } catch (const ReplaceFileError& e) {
        EXPECT_NE(std::string(e.what()).find("replaced by another program meanwhile"), std::string::npos) << e.what();
    }
    ReplaceFile::failureHook = nullptr;
    EXPECT_EQ(Read(PathOf(target)), "theirs\r\n");
}

TEST_F(PlatformFileTest, ExchangeSwapsTwoFiles)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames nothing over a file the caller holds open, and restore holds both: "
                    "restore swaps by ReplaceWithNeighbour there (cli_apply_restore_smoke)";
#endif
    const std::string save = path("sphereworld.scp"), bak = path("sphereworld.scp.bak");
    Write(PathOf(save), "now");
    Write(PathOf(bak), "before");
    const WritePlace place(save);
    const int a = platform::OpenForReading(save), b = platform::OpenForReading(bak);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct Closer {
        int a, b;
        ~Closer()
        {
            platform::CloseFile(a);
            platform::CloseFile(b);
        }
    } closer{a, b};
    ExchangeFiles(place, "sphereworld.scp", a, "sphereworld.scp.bak", b);
    EXPECT_EQ(Read(PathOf(save)), "before");
    EXPECT_EQ(Read(PathOf(bak)), "now");
}

TEST_F(PlatformFileTest, WriteProtectedFileIsRefused)
{
    const std::string p = path("sphereworld.scp");
    Write(PathOf(p), "kept");
    fs::permissions(PathOf(p), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_THROW(ReplaceFile{p}, ReplaceFileError);
    EXPECT_EQ(Read(PathOf(p)), "kept");
}

TEST_F(PlatformFileTest, NamesInAnyLetters)
{
    // Czech and Greek letters, which no single ANSI code page holds both of.
    const std::string name = "po\xC4\x8D" "as\xC3\xAD-\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82.scp";
    const std::string p = path(name);
    {
        ReplaceFile file(p);
        file.write("x\r\n");
        file.commit();
    }
    EXPECT_EQ(Read(PathOf(p)), "x\r\n");
    EXPECT_EQ(ReadWholeFile(p).bytes, "x\r\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(Utf8Of(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
    const FileLock lock(p);
    EXPECT_GE(lock.fd(), 0);
}

// The lock is taken by another process and seen here; the locked file can
// still be read (the game server reads its save while we hold the lock).
TEST_F(PlatformFileTest, LockHeldByAnotherProcess)
{
    const std::string p = path("sphereworld.scp");
    Write(PathOf(p), kAwkward);
    ChildProcess child({"--hold-lock", p});
    ASSERT_EQ(child.readLine(), "locked");
    const int saved = FileLock::waitSeconds;
    FileLock::waitSeconds = 0;
    try {
        FileLock lock(p);
        ADD_FAILURE() << "the lock was taken twice";
    } catch (const ReplaceFileError& e) {
        EXPECT_EQ(e.code(), EWOULDBLOCK);
    }
    FileLock::waitSeconds = saved;
    EXPECT_EQ(ReadWholeFile(p).bytes, kAwkward);
    std::ifstream in(PathOf(p), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kAwkward);
#ifdef _WIN32
    // Windows' byte locks are mandatory: ours must leave every byte of the
    // file free, or the server could not read its save. A reader's lock on
    // them conflicts with any lock over them in another process.
    HANDLE h = CreateFileW(win32::SystemPath(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    EXPECT_TRUE(LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0, &at)) << "the file's bytes are locked";
    UnlockFileEx(h, 0, MAXDWORD, 0, &at);
    CloseHandle(h);
#endif
}

TEST_F(PlatformFileTest, WriterInAnotherProcessIsSeen)
{
    const std::string p = path("sphereworld.scp");
    Write(PathOf(p), "saving");
    EXPECT_FALSE(FindOpenWriters(p).anyWriter());
    {
        const FileLock ours(p); // our own reading handles are no writer
        EXPECT_FALSE(FindOpenWriters(p).anyWriter());
    }
    ChildProcess child({"--hold-writer", p});
    ASSERT_EQ(child.readLine(), "writing");
    const WriterCheck check = FindOpenWriters(p);
    EXPECT_TRUE(check.anyWriter());
    // Named where the system can tell (the Restart Manager; wine's names
    // nobody).
    if (!check.writers.empty()) {
        EXPECT_EQ(check.writers.front().pid, child.pid());
        EXPECT_NE(OpenWriterReason(p, check).find("process " + std::to_string(child.pid())), std::string::npos);
    } else {
        EXPECT_EQ(OpenWriterReason(p, check), "sphereworld.scp is open for writing by another process: wait until its save ends");
    }
}

// Folders and last names at the system's separators, both forms on every
// system.
TEST(PathParts, SplitAtTheSystemsSeparators)
{
    struct Case {
        const char* path;
        bool windows;
        const char* dir;
        const char* base;
    };
    const Case cases[] = {
        {"/srv/shard/sphereworld.scp", false, "/srv/shard", "sphereworld.scp"},
        {"/sphereworld.scp", false, "/", "sphereworld.scp"},
        {"sphereworld.scp", false, ".", "sphereworld.scp"},
        {"shard\\sphereworld.scp", false, ".", "shard\\sphereworld.scp"},
        {"C:\\sphere\\sphereworld.scp", true, "C:\\sphere", "sphereworld.scp"},
        {"C:/sphere/save/sphereworld.scp", true, "C:/sphere/save", "sphereworld.scp"},
        {"C:\\sphereworld.scp", true, "C:\\", "sphereworld.scp"},
        {"C:sphereworld.scp", true, "C:", "sphereworld.scp"},
        {"\\\\server\\share\\sphereworld.scp", true, "\\\\server\\share\\", "sphereworld.scp"},
        {"\\\\server\\share\\shard\\sphereworld.scp", true, "\\\\server\\share\\shard", "sphereworld.scp"},
        {"\\\\?\\C:\\sphere\\sphereworld.scp", true, "\\\\?\\C:\\sphere", "sphereworld.scp"},
        {"\\\\?\\UNC\\server\\share\\sphereworld.scp", true, "\\\\?\\UNC\\server\\share\\", "sphereworld.scp"},
        {"shard\\\\sphereworld.scp", true, "shard", "sphereworld.scp"},
        {"sphereworld.scp", true, ".", "sphereworld.scp"},
        {"\\sphereworld.scp", true, "\\", "sphereworld.scp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths::DirOf(c.path, c.windows), c.dir) << c.path;
        EXPECT_EQ(paths::BaseOf(c.path, c.windows), c.base) << c.path;
    }
    EXPECT_EQ(DirOf("C:\\sphere\\sphereworld.scp"), platform::kWindowsPaths ? "C:\\sphere" : ".");
}

TEST(PathParts, ProgramFolderJoinsOnlyRelativeNames)
{
    EXPECT_EQ(JoinProgramDir("C:\\Nimbrel", "map.bmp", true), "C:\\Nimbrel/map.bmp");
    EXPECT_EQ(JoinProgramDir("C:\\Nimbrel\\", "map.bmp", true), "C:\\Nimbrel\\map.bmp");
    EXPECT_EQ(JoinProgramDir("C:\\Nimbrel", "D:\\maps\\map.bmp", true), "D:\\maps\\map.bmp");
    EXPECT_EQ(JoinProgramDir("C:\\Nimbrel", "\\\\server\\maps\\map.bmp", true), "\\\\server\\maps\\map.bmp");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel", "C:\\map.bmp", false), "/opt/nimbrel/C:\\map.bmp");
    EXPECT_EQ(JoinProgramDir("/opt/nimbrel/", "/srv/map.bmp", false), "/srv/map.bmp");
}

} // namespace
} // namespace nimbrel::testing
