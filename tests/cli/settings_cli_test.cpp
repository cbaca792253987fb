// nimbrel-cli apply, set and show, run in-process on string streams.
#include "backup.h"
#include "cli.h"
#include "holder.h"
#include "replace_file.h"
#include "sector_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <chrono>
#include <thread>
#include "scratch.h"

#ifdef _WIN32
#include "child_process.h"

#include <optional>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nimbrel::CliIo;
using nimbrel::RunCli;

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The one line that refuses a save another process has open for writing,
// naming the process; POSIX tells its name, Windows's Restart Manager
// mostly does (wine's never: "another process" then).
::testing::AssertionResult IsWriterRefusal(const std::string& err, const std::string& name, int pid)
{
    const std::string head = "nimbrel-cli: " + name + " is open for writing by ";
    const std::string tail = ": wait until its save ends.\n";
#ifdef _WIN32
    const std::string named = head + "process " + std::to_string(pid) + " (";
    if (err == head + "another process" + tail ||
        (err.starts_with(named) && err.ends_with(")" + tail) && err.size() > named.size() + tail.size() + 1))
        return ::testing::AssertionSuccess();
#else
    if (err == head + "process " + std::to_string(pid) + " (" + nimbrel::testing::kHolderName + ")" + tail)
        return ::testing::AssertionSuccess();
#endif
    return ::testing::AssertionFailure() << "not the refusal for process " << pid << ": " << err;
}

#ifdef _WIN32
// Another process with a file open for writing, as the game server has its
// save while it writes it, or holding its lock: this program started again
// (see cli_tests_main.cpp) until release() or the end of the scope.
class HoldingProcess {
public:
    HoldingProcess(const char* how, const fs::path& file, const char* ready)
    {
        const std::u8string name = fs::absolute(file).u8string();
        child_.emplace(std::vector<std::string>{how, std::string(name.begin(), name.end())});
        ready_ = child_->readLine() == ready;
        pid_ = child_->pid();
    }
    bool ready() const { return ready_; }
    int pid() const { return pid_; }
    void release() { child_.reset(); }

private:
    std::optional<nimbrel::testing::ChildProcess> child_;
    bool ready_ = false;
    int pid_ = -1;
};

struct WritingProcess : HoldingProcess {
    explicit WritingProcess(const fs::path& file) : HoldingProcess("--hold-writer", file, "writing") {}
};
#endif

class SettingsCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("nimbrel-cli-" + std::to_string(nimbrel::platform::ProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_); // default file names are relative to it
    }
    void TearDown() override
    {
        nimbrel::ReplaceFile::failureHook = nullptr;
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    Result Run(std::vector<std::string> args, bool terminal = false)
    {
        args.insert(args.begin(), "nimbrel-cli");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int status = RunCli(static_cast<int>(argv.size()), argv.data(), CliIo{out, err, terminal});
        return {status, out.str(), err.str()};
    }

    fs::path dir_, old_;
};

// Set writes the sectors holding the positions in order.
TEST_F(SettingsCli, SetWritesInOrder)
{
    // A negative position needs no "--" in front of it.
    const Result r = Run({"set", "--rain", "50", "--cold", "30", "1300,710", "0,0:100,70", "-1,0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote 6 sectors to nastaveni.scp\n");
    // -64,0 is written, but apply will not carry it.
    EXPECT_EQ(r.err, "nimbrel-cli: warning: 1 of them lies outside the update grid (X 0 to 6144, Y 0 to 4096); "
                     "apply will not copy it\n");
    EXPECT_EQ(Read("nastaveni.scp"), "[Sector 1280,704]\nRainChance=50\nColdChance=30\n"
                                     "[Sector 0,0]\nRainChance=50\nColdChance=30\n"
                                     "[Sector 64,0]\nRainChance=50\nColdChance=30\n"
                                     "[Sector 0,64]\nRainChance=50\nColdChance=30\n"
                                     "[Sector 64,64]\nRainChance=50\nColdChance=30\n"
                                     "[Sector -64,0]\nRainChance=50\nColdChance=30\n");
}

// Set writes only the values given and takes corners in any order.
TEST_F(SettingsCli, SetOnlyGivenValues)
{
    Write("s.scp", "[Sector 0,0]\nRainChance=1\nColdChance=2\n");
    const Result r = Run({"set", "--settings", "s.scp", "--cold", "9", "70,70:0,0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Wrote 4 sectors to s.scp\n");
    EXPECT_EQ(r.err, "");
    // Row by row, left to right, whichever corner came first.
    EXPECT_EQ(Read("s.scp"), "[Sector 0,0]\nRainChance=1\nColdChance=9\n[Sector 64,0]\nColdChance=9\n"
                             "[Sector 0,64]\nColdChance=9\n[Sector 64,64]\nColdChance=9\n");
}

// Show prints the two texts.
TEST_F(SettingsCli, ShowPrintsSector)
{
    Write("nastaveni.scp", "[Sector 1280,704]\nRainChance=007\n[Sector -64,-64]\nColdChance=x\n");
    Result r = Run({"show", "1300,710"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Sector 1280,704\nRainchance: 7\nColdchance: NOT SET\n");
    r = Run({"show", "-1,-64"});
    EXPECT_EQ(r.out, "Sector -64,-64\nRainchance: NOT SET\nColdchance: 0\n");
    // "NOT SET" from a file that is not there would mislead.
    r = Run({"show", "--settings", "missing.scp", "0,0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nimbrel-cli: Cannot read the settings file missing.scp. (No such file or directory)\n");
}

// Apply reports completion and draws a bar only on a terminal.
TEST_F(SettingsCli, ApplyBarOnTerminal)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n");
    Result r = Run({"apply", "--create"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Update completed !\n0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("sphereworld.scp"), "[Sector 64,0]\nRainchance=5\n");

    r = Run({"apply", "--settings", "nastaveni.scp", "--world", "w.scp", "--create"}, true);
    EXPECT_EQ(r.out, "Update completed !\n0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as the server reads them\n");
    EXPECT_NE(r.err.find("\rApplying ["), std::string::npos);
    EXPECT_NE(r.err.find("] 97/97\n"), std::string::npos);
    EXPECT_EQ(Read("w.scp"), "[Sector 64,0]\nRainchance=5\n");
}

// A failure gives status one and the message with its full stop.
TEST_F(SettingsCli, FailureExitsOne)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n");
    Write("w.scp", "[A]\nk=1\n");
    nimbrel::ReplaceFile::failureHook = [](const char* step) { return std::string(step) == "rename" ? EIO : 0; };
    Result r = Run({"apply", "--world", "w.scp"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The bar's line is ended before the message.
    EXPECT_NE(r.err.find("\nnimbrel-cli: Unable to write to w.scp. (Input/output error)\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(Read("w.scp"), "[A]\nk=1\n");

    r = Run({"set", "--rain", "1", "0,0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nimbrel-cli: Unable to write to nastaveni.scp. (Input/output error)\n");
}

// A mistyped name fails instead of making a new file, and every failure
// says its cause.
TEST_F(SettingsCli, ApplyFailureCauses)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n");
    Write("w.scp", "[A]\nk=1\n[EOF]\n");
    fs::create_directory("adir");
    Write("utf16.scp", std::string("\xFF\xFE[\0A\0]\0", 8));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"apply", "--settings", "nosuch.scp", "--world", "w.scp"},
         "Cannot read the settings file nosuch.scp. (No such file or directory)"},
        {{"apply", "--settings", "adir", "--world", "w.scp"}, "Cannot read the settings file adir. (Is a directory)"},
        {{"apply", "--world", "typo.scp"}, "typo.scp does not exist (give --create to make a new one)"},
        {{"apply", "--dry-run", "--world", "typo.scp"}, "typo.scp does not exist (give --create to make a new one)"},
        {{"apply", "--world", "adir"}, "Unable to write to adir. (Is a directory)"},
        {{"apply", "--world", "utf16.scp"}, "Unable to write to utf16.scp. (the file is UTF-16 text)"},
        {{"set", "--settings", "utf16.scp", "--rain", "1", "0,0"},
         "Unable to write to utf16.scp. (the file is UTF-16 text)"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, "nimbrel-cli: " + c.err + "\n");
    }
    EXPECT_FALSE(fs::exists("typo.scp"));
    EXPECT_EQ(Read("w.scp"), "[A]\nk=1\n[EOF]\n");
    EXPECT_EQ(Read("utf16.scp"), std::string("\xFF\xFE[\0A\0]\0", 8));
    EXPECT_EQ(Run({"apply", "--world", "typo.scp", "--create"}).status, 0);
    EXPECT_EQ(Read("typo.scp"), "[Sector 64,0]\nRainchance=5\n");
}

// A dry run lists what would change and writes nothing; the real apply
// says what it did and keeps the backup asked for, which restore swaps back.
TEST_F(SettingsCli, DryRunBackupAndRestore)
{
    Write("nastaveni.scp", "[Sector 1280,704]\nRainChance=50\nColdChance=30\n[Sector 0,0]\nRainChance=1\n");
    const std::string world = "[Sector 1280,704]\nRainchance=10\n[Sector 0,0]\nRainchance=1\n[EOF]\n";
    Write("sphereworld.scp", world);
    Result r = Run({"apply", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Sector 1280,704: Rainchance 10 -> 50, Coldchance (new) 30\n"
                     "Would change: 1 section updated, 0 sections added, 1 key replaced, 1 key added, "
                     "1 sector already as the server reads them\n");
    EXPECT_EQ(Read("sphereworld.scp"), world);

    r = Run({"apply", "--backup"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Update completed !\n1 section updated, 0 sections added, 1 key replaced, 1 key added, "
                     "1 sector already as the server reads them\nBackup kept as sphereworld.scp.bak\n");
    EXPECT_EQ(Read("sphereworld.scp.bak"), world);

    const std::string when = nimbrel::BackupTimeText("sphereworld.scp"); // the current folder is the scratch one
    ASSERT_EQ(when.size(), 19u) << when; // 2026-12-15 18:04:05
    r = Run({"restore"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Restored sphereworld.scp from sphereworld.scp.bak (last changed " + when +
                         "); the replaced file is now sphereworld.scp.bak\n");
    EXPECT_EQ(Read("sphereworld.scp"), world);
    EXPECT_NE(Read("sphereworld.scp.bak"), world);
}

// The server's settings beside the save bound map 0 and warn when weather is
// off; --server-settings names another; a save open for writing by another
// process is refused with one line that names it.
TEST_F(SettingsCli, ServerSettingsAndWriters)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n[Sector 6144,0]\nRainChance=6\n");
    Write("sphereworld.scp", "[EOF]\n");
    Write("sphere.ini", "[SPHERE]\nMAP0=6144,4096,-1,0,0\nNoWeather=1\n");
    Result r = Run({"apply", "-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Sector 6144,0: outside the 6144 \u00d7 4096 map, not copied\n"
                     "Sector 64,0 (new section): Rainchance -> 5\n"
                     "Would change: 0 sections updated, 1 section added, 0 keys replaced, 1 key added, "
                     "0 sectors already as the server reads them\n");
    EXPECT_EQ(nimbrel::testing::WithoutUninspectedWarning(r.err),
              "nimbrel-cli: warning: weather is off in sphere.ini (NoWeather=1): the server keeps every "
              "sector dry and drops RAINCHANCE/COLDCHANCE from its next save\n"
              "nimbrel-cli: warning: 1 sector of map 0 lies outside its 6144 \u00d7 4096 and would not be copied\n");
    // set warns of what apply will leave out, by the map the server declares.
    r = Run({"set", "--rain", "1", "--settings", "other.scp", "6144,0", "64,0"});
    EXPECT_EQ(r.err, "nimbrel-cli: warning: 1 of them lies outside the declared map 0 (X 0 to 6080, Y 0 to 4032); "
                     "apply will not copy it\n");
    r = Run({"set", "--rain", "1", "--settings", "other.scp", "--map-number", "3", "0,0"});
    EXPECT_EQ(r.err, "nimbrel-cli: warning: map 3 is not declared by the game server's settings file; apply will not "
                     "copy these sectors\n");
    Write("on.ini", "MAP0=7168,4096\nNoWeather=0\n");
    r = Run({"apply", "--server-settings", "on.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nimbrel::testing::WithoutUninspectedWarning(r.err), "");
    EXPECT_EQ(Read("sphereworld.scp"), "[Sector 64,0]\nRainchance=5\n[Sector 6144,0]\nRainchance=6\n[EOF]\n");

    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=7\n");
    {
#ifdef _WIN32
        const WritingProcess writer("sphereworld.scp");
#else
        const nimbrel::testing::Holder writer("sphereworld.scp", O_RDWR);
#endif
        ASSERT_TRUE(writer.ready());
        r = Run({"apply", "--server-settings", "on.ini"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(IsWriterRefusal(r.err, "sphereworld.scp", writer.pid()));
    }
    EXPECT_EQ(Read("sphereworld.scp"), "[Sector 64,0]\nRainchance=5\n[Sector 6144,0]\nRainchance=6\n[EOF]\n");
}

// What maps, apply, set and import say of the server's settings file: its
// maps; a size no map can have, or a sector size Nimbrel cannot draw,
// refused by apply and maps and told by set; a file that cannot be read
// named on stderr, the update grid taking its place.
TEST_F(SettingsCli, ServerSettingsTold)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n[Sector 64,0,0,2]\nRainChance=6\n");
    Write("sphereworld.scp", "[EOF]\n");
    const std::string huge = "nimbrel-cli: The server settings file sphere.ini declares MAP0=4194304,4194304 on line 2: "
                             "a map is at most 65536 units a side";
    const std::string odd = "The server settings file sphere.ini declares map 0 with sectors of 32 units; Nimbrel "
                            "works with sectors of 64";
    const std::string unread = "nimbrel-cli: warning: the server's settings file sphere.ini cannot be read (larger "
                               "than a server settings file can be): map sizes and NoWeather are not known\n";
    const std::string grid = "0  update grid (X 0 to 6144, Y 0 to 4096)  1 sector set\n";
    const std::string wouldAdd = "Sector 64,0 (new section): Rainchance -> 5\n";
    const struct {
        std::string ini; // "": more than a server settings file can be
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } rows[] = {
        {"[SPHERE]\nMAP0=7168,4096\nMAP2=2304,1600\nNoWeather=0\n", {"maps"}, 0,
         "0  7168 \u00d7 4096  1 sector set\n2  2304 \u00d7 1600  1 sector set\n", ""},
        {"[SPHERE]\nMAP0=4194304,4194304\n", {"maps"}, 1, "", huge + ".\n"},
        {"[SPHERE]\nMAP0=4194304,4194304\n", {"apply", "-n"}, 1, "", huge + ".\n"},
        {"[SPHERE]\nMAP0=4194304,4194304\n", {"set", "--rain", "1", "--settings", "s.scp", "0,0"}, 0,
         "Wrote 1 sector to s.scp\n", "nimbrel-cli: warning: apply will fail: " + huge.substr(13) + "\n"},
        {"MAP0=6144,4096,32\n", {"set", "--rain", "1", "--settings", "s.scp", "0,0"}, 0, "Wrote 1 sector to s.scp\n",
         "nimbrel-cli: warning: apply will fail: " + odd + "\n"},
        {"MAP0=\x1b[2J\n", {"set", "--rain", "1", "--settings", "s.scp", "0,0"}, 0, "Wrote 1 sector to s.scp\n",
         "nimbrel-cli: warning: apply will fail: The server settings file sphere.ini declares MAP0=\\x1b[2J on line 1: "
         "its width, height and sector size are not all numbers\n"},
        {"", {"maps"}, 0, grid, unread},
        {"", {"apply", "-n"}, 0,
         "Sector 64,0,0,2: map 2 is not declared by the server, not copied\n" + wouldAdd +
             "Would change: 0 sections updated, 1 section added, 0 keys replaced, 1 key added, 0 sectors already as "
             "the server reads them\n",
         unread + "nimbrel-cli: warning: 1 sector of map 2 would not be copied: the server does not declare map 2\n"},
        {"", {"set", "--rain", "1", "--settings", "s.scp", "0,0"}, 0, "Wrote 1 sector to s.scp\n", unread},
        {"", {"import", "--world", "sphereworld.scp", "--settings", "i.scp"}, 0,
         "Imported 0 sectors: the world save holds no weather on map 0 (nor on any other map)\n", unread},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ini + " " + r.args[0]);
        Write("sphere.ini", r.ini.empty() ? "NoWeather=0\n" : r.ini);
        if (r.ini.empty())
            fs::resize_file("sphere.ini", (4u << 20) + 1);
        const Result got = Run(r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(nimbrel::testing::WithoutUninspectedWarning(got.err), r.err);
    }
    EXPECT_EQ(Read("sphereworld.scp"), "[EOF]\n");
}

// The summary of an apply names on stderr, ahead of the summary on stdout,
// what the server will make of it: weather off, and for each map the
// sectors it did not copy, counted.
TEST_F(SettingsCli, ApplySummaryWarns)
{
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n[Sector 6144,0]\nRainChance=1\n[Sector 1280,0,0,5]\n"
                           "RainChance=1\n[Sector 0,4096,0,5]\nRainChance=1\n[Sector 0,0,0,5]\nRainChance=2\n"
                           "[Sector 0,0,0,3]\nRainChance=1\n");
    const std::string warning = "nimbrel-cli: warning: ";
    const std::string added = "Update completed !\n0 sections updated, 2 sections added, 0 keys replaced, 2 keys added, "
                              "0 sectors already as the server reads them\n";
    const struct {
        const char* what;
        std::string ini, err;
    } rows[] = {
        {"maps 0 and 5 declared, weather off", "MAP0=6144,4096\nMAP5=1280,4096\nNoWeather=1\n",
         warning + "weather is off in sphere.ini (NoWeather=1): the server keeps every sector dry and drops "
                   "RAINCHANCE/COLDCHANCE from its next save\n" +
             warning + "1 sector of map 0 lies outside its 6144 \u00d7 4096 and was not copied\n" + warning +
             "1 sector of map 3 was not copied: the server does not declare map 3\n" + warning +
             "2 sectors of map 5 lie outside its 1280 \u00d7 4096 and were not copied\n"},
        {"no server settings: the update grid", "",
         warning + "1 sector of map 3 was not copied: the server does not declare map 3\n" + warning +
             "3 sectors of map 5 were not copied: the server does not declare map 5\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove("sphere.ini");
        if (!r.ini.empty())
            Write("sphere.ini", r.ini);
        Write("sphereworld.scp", "[EOF]\n");
        const Result got = Run({"apply"});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, added);
        EXPECT_EQ(nimbrel::testing::WithoutUninspectedWarning(got.err), r.err);
    }
}

#ifndef _WIN32 // Accounts: Windows files have ACLs, not owners to run as.
// Run as another account than root, the check for a process writing the
// save cannot look into root's processes (this test's, at least): the
// summary says so on stderr instead of passing for complete.
TEST_F(SettingsCli, UninspectedProcessesWarned)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run apply as another account (nobody)";
    Write("nastaveni.scp", "[Sector 64,0]\nRainChance=5\n");
    Write("sphereworld.scp", "[EOF]\n");
    for (const char* name : {".", "nastaveni.scp", "sphereworld.scp"})
        ASSERT_EQ(chown(name, nimbrel::testing::kOther, nimbrel::testing::kOther), 0) << name;
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const int status = nimbrel::testing::AsOtherUser([&] {
        const Result r = Run({"apply"});
        const std::string both = r.out + '\0' + r.err;
        return write(told[1], both.data(), both.size()) == ssize_t(both.size()) ? r.status : 99;
    });
    close(told[1]);
    std::string both(1 << 16, '\0');
    const ssize_t n = read(told[0], both.data(), both.size());
    close(told[0]);
    ASSERT_EQ(status, 0);
    ASSERT_GT(n, 0);
    both.resize(size_t(n));
    const std::string out = both.substr(0, both.find('\0')), err = both.substr(both.find('\0') + 1);
    EXPECT_EQ(out, "Update completed !\n0 sections updated, 1 section added, 0 keys replaced, 1 key added, "
                   "0 sectors already as the server reads them\n");
    const std::string head = "nimbrel-cli: warning: could not check whether another program is writing "
                             "sphereworld.scp: ";
    const std::string tail = " (run as root or as the game server's account)\n";
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_TRUE(err.size() > tail.size() && err.compare(err.size() - tail.size(), tail.size(), tail) == 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}
#endif

// An apply that writes nothing says why, and leaves the file as it was.
TEST_F(SettingsCli, NothingToWrite)
{
    const std::string world = "[Sector 64,0]\nRainchance=5\n[EOF]\n";
    const struct {
        std::string settings, out, err;
    } rows[] = {
        {"[Sector 64,0]\nRainChance=5\n",
         "Nothing to write: sphereworld.scp already holds every value\n0 sections updated, 0 sections added, "
         "0 keys replaced, 0 keys added, 1 sector already as the server reads them\n",
         ""},
        {"[Sector 6208,0]\nRainChance=5\n",
         "Nothing to write: nastaveni.scp sets no sector that apply copies\n0 sections updated, 0 sections added, "
         "0 keys replaced, 0 keys added, 0 sectors already as the server reads them\n",
         "nimbrel-cli: warning: 1 sector of map 0 lies outside the update grid (X 0 to 6144, Y 0 to 4096) and was not "
         "copied\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.settings);
        Write("nastaveni.scp", r.settings);
        Write("sphereworld.scp", world);
        const nimbrel::FileStat was = nimbrel::testing::StatOf("sphereworld.scp");
        const Result got = Run({"apply", "--backup"});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, "Update completed !\n" + r.out);
        EXPECT_EQ(nimbrel::testing::WithoutUninspectedWarning(got.err), r.err);
        EXPECT_EQ(nimbrel::testing::StatOf("sphereworld.scp").st_ino, was.st_ino);
        EXPECT_FALSE(fs::exists("sphereworld.scp.bak"));
    }
}

// maps lists the server's maps before any settings file exists, and says
// which file it looked for; one that cannot be read still fails.
TEST_F(SettingsCli, MapsBeforeAnySettingsFile)
{
    Write("sphereworld.scp", "[EOF]\n");
    Result r = Run({"maps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0  update grid (X 0 to 6144, Y 0 to 4096)  0 sectors set\n");
    EXPECT_EQ(r.err, "nimbrel-cli: no settings file yet: nastaveni.scp does not exist\n");
    Write("sphere.ini", "MAP0=7168,4096\nMAP2=2304,1600\nNoWeather=0\n");
    r = Run({"maps", "--settings", "new.scp"});
    EXPECT_EQ(r.out, "0  7168 \u00d7 4096  0 sectors set\n2  2304 \u00d7 1600  0 sectors set\n");
    EXPECT_EQ(r.err, "nimbrel-cli: no settings file yet: new.scp does not exist\n");
    EXPECT_FALSE(fs::exists("new.scp"));
    fs::create_directory("adir");
    r = Run({"maps", "--settings", "adir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nimbrel-cli: Cannot read the settings file adir. (Is a directory)\n");
}

// Output that never arrived is a failure, not a success.
TEST_F(SettingsCli, StdoutFailure)
{
    Write("nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    const char* argv[] = {"nimbrel-cli", "show", "0,0"};
    EXPECT_EQ(RunCli(3, argv, CliIo{out, err, false}), 1);
    EXPECT_EQ(err.str(), "nimbrel-cli: cannot write to standard output\n");
}

// Usage errors give status two and write nothing.
TEST_F(SettingsCli, UsageErrorsExitTwo)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"set", "0,0"},                       // no value to write
        {"set", "--rain", "5"},               // no sector
        {"set", "--rain", "5", "abc"},
        {"set", "--rain", "5", "1,2,3"},
        {"set", "--rain", "5", "0,0:"},
        {"set", "--rain", "5", "99999999999,0"},
        {"set", "--rain", "5", "--", "-2147483648,-2147483648:2147483647,2147483647"},
        {"show"},
        {"show", "0,0", "64,0"},
        {"apply", "--bogus"},
        {"apply", "--settings="}, // an empty value names no file
        {"apply", "--world="},
        {"show", "--settings=", "0,0"},
        {"set", "--settings=", "--rain", "1", "0,0"},
    };
    for (const auto& args : bad) {
        const Result r = Run(args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_FALSE(r.err.empty()) << line;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists("nastaveni.scp"));
    EXPECT_FALSE(fs::exists("sphereworld.scp"));
    EXPECT_NE(Run({"frobnicate"}).err.find("unknown command \"frobnicate\""), std::string::npos);
}

// Bad chances name the option and the range.
TEST_F(SettingsCli, BadChanceMessage)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"set", "--rain", "abc", "0,0"}, "--rain: \"abc\" is not a number from 0 to 100"},
        {{"set", "--rain", "101", "0,0"}, "--rain: \"101\" is not a number from 0 to 100"},
        {{"set", "--cold", "-1", "0,0"}, "--cold: \"-1\" is not a number from 0 to 100"},
        {{"set", "--cold", "2.5", "0,0"}, "--cold: \"2.5\" is not a number from 0 to 100"},
    };
    for (const auto& row : table) {
        const Result r = Run(row.args);
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("nastaveni.scp"));
    EXPECT_EQ(Run({"set", "--rain", "0", "--cold", "100", "0,0"}).status, 0) << "both ends are in range";
}

// Version prints name and version.
TEST_F(SettingsCli, Version)
{
    const Result r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nimbrel-cli " NIMBREL_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(SettingsCli, HelpListsTheCommands)
{
    const Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"apply", "set", "show"})
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

#ifndef _WIN32 // Windows has no /dev/full.
// The version and the help into a full disk: not a success.
TEST_F(SettingsCli, VersionAndHelpIntoFullDisk)
{
    for (const char* flag : {"--version", "--help"}) {
        std::ofstream full("/dev/full");
        ASSERT_TRUE(full.is_open());
        std::ostringstream err;
        const char* argv[] = {"nimbrel-cli", flag};
        EXPECT_EQ(RunCli(2, argv, CliIo{full, err, false}), 1) << flag;
        EXPECT_EQ(err.str(), "nimbrel-cli: cannot write to standard output\n");
    }
}
#endif

// A file another program holds locked: --wait 0 fails at once naming the
// holder; a longer wait says so on stderr after a second and goes on once
// the holder lets go.
TEST_F(SettingsCli, WaitsForLock)
{
    Write("nastaveni.scp", "[Sector 0,0]\nRainChance=1\n");
#ifdef _WIN32
    HoldingProcess other("--hold-lock", dir_ / "nastaveni.scp", "locked");
    ASSERT_TRUE(other.ready());
#else
    nimbrel::testing::LockingProcess other(dir_ / "nastaveni.scp");
    ASSERT_TRUE(other.locked());
#endif
    Result r = Run({"set", "--wait", "0", "--rain", "5", "0,0"});
    EXPECT_EQ(r.status, 1);
    std::string holder = "process " + std::to_string(other.pid()) + " (cli_tests)";
#ifdef _WIN32
    // The Restart Manager names the holder's program as it knows it; wine's
    // names nobody.
    const std::string said = "(Locked by another program: ";
    if (const auto at = r.err.find(said); at != std::string::npos && r.err.ends_with("))\n")) {
        holder = r.err.substr(at + said.size(), r.err.size() - 2 - at - said.size());
        EXPECT_TRUE(holder.starts_with("process " + std::to_string(other.pid()) + " (")) << holder;
    } else {
        holder = "another program";
    }
#endif
    const std::string named = holder == "another program" ? "" : ": " + holder;
    EXPECT_EQ(r.err, "nimbrel-cli: Unable to write to nastaveni.scp. (Locked by another program" + named + ")\n");
    EXPECT_EQ(r.out, "");

    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        other.release();
    });
    r = Run({"set", "--wait", "30", "--rain", "5", "0,0"});
    letGo.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "nimbrel-cli: waiting for nastaveni.scp, locked by " + holder + " (up to 30 s)\n");
    EXPECT_EQ(Read("nastaveni.scp"), "[Sector 0,0]\nRainChance=5\n");
    EXPECT_EQ(Run({"set", "--wait", "-1", "--rain", "5", "0,0"}).status, 2);
}

// No success names a file that is not there, and apply checks the world
// save even with no sector to copy.
TEST_F(SettingsCli, MessagesMatchTheFiles)
{
    Write("nastaveni.scp", "[Sector 99999,0]\nRainChance=5\n"); // outside the update grid
    fs::create_directory("folder.scp");
    Write("utf16.scp", std::string("\xFF\xFE[\0E\0O\0F\0]\0", 12));
#ifndef _WIN32 // Windows has no FIFOs in folders
    mkfifo("fifo.scp", 0644);
#endif
    const std::pair<const char*, const char*> worlds[] = {
        {"missing.scp", nullptr},
#ifndef _WIN32
        {"fifo.scp", "Not a regular file"},
#endif
        {"folder.scp", "Is a directory"},
        {"utf16.scp", "the file is UTF-16 text"},
    };
    for (const auto& [world, reason] : worlds) {
        const Result r = Run({"apply", "--world", world});
        EXPECT_EQ(r.status, 1) << world;
        EXPECT_EQ(r.err, reason ? std::string("nimbrel-cli: Unable to write to ") + world + ". (" + reason + ")\n"
                                : std::string("nimbrel-cli: ") + world + " does not exist (give --create to make a new one)\n");
        EXPECT_EQ(r.out, "");
    }

    Write("w2.scp.bak", "[EOF]\n");
    const std::string when = nimbrel::BackupTimeText("w2.scp");
    Result r = Run({"restore", "--world", "w2.scp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Restored w2.scp from w2.scp.bak (last changed " + when + ")\n");

    Write("empty.scp", "[WORLD]\n[EOF]\n");
    r = Run({"import", "--world", "empty.scp", "--settings", "i2.scp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 0 sectors: the world save holds no weather on map 0 (nor on any other map)\n");
    EXPECT_FALSE(fs::exists("i2.scp"));
#ifndef _WIN32
    r = Run({"import", "--world", "fifo.scp"});
    EXPECT_EQ(r.err, "nimbrel-cli: Cannot open file \"" + (dir_ / "fifo.scp").string() + "\". Not a regular file.\n");
#endif
}

#ifndef _WIN32 // Owners and links planted by another account: POSIX only.
#define NEEDS_ROOT()                                                                                                   \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "SKIPPED LOUDLY: needs root to plant another account's links (run the tests as root)"

// A root run in the server's folder, owned by the server's account, which
// has put links of its own under the names root writes (in a sticky folder
// too), aimed at a root-only file or at one yet to be made, and its own
// content as the backup. No command follows them: each fails with one line
// naming the link, and the root-only folder stays as it was.
TEST_F(SettingsCli, PlantedLinksRefused)
{
    NEEDS_ROOT();
    using nimbrel::testing::kServerAccount;
    using nimbrel::testing::PlantLink;
    const fs::path rootOnly = dir_ / "root-only", sticky = dir_ / "sticky";
    fs::create_directory(rootOnly);
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chown(dir_.c_str(), kServerAccount, kServerAccount), 0);
    const std::string owned = " is a link owned by another account (uid 1500): give the file's own path.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* link; // planted by the server's account
        const char* aim;  // in the root-only folder
        const char* err;  // after "nimbrel-cli: "
    };
    const std::string restore = "sphereworld.scp is a symbolic link: restore takes only the world save's own path.\n";
    const Case cases[] = {
        {"restore", {"restore"}, "sphereworld.scp", "job", restore.c_str()},
        {"set in a sticky folder", {"set", "--settings", "sticky/nastaveni.scp", "--rain", "5", "0,0"},
         "sticky/nastaveni.scp", "job", nullptr},
        {"apply", {"apply"}, "sphereworld.scp", "job", nullptr},
        {"apply --create, the link dangling", {"apply", "--create"}, "sphereworld.scp", "new-job", nullptr},
        {"import", {"import", "--world", "sphereworld.scp"}, "nastaveni.scp", "job", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"sphereworld.scp", "sphereworld.scp.bak", "nastaveni.scp", "sticky/nastaveni.scp"})
            fs::remove(name);
        Write("nastaveni.scp", "[Sector 0,0]\nRainChance=5\n");
        Write("sphereworld.scp", "[Sector 0,0]\nRainchance=9\n[EOF]\n");
        Write("sphereworld.scp.bak", "the account's content\n");
        ASSERT_EQ(chown("sphereworld.scp.bak", kServerAccount, kServerAccount), 0);
        Write(rootOnly / "job", "root's\n");
        ASSERT_EQ(chmod((rootOnly / "job").c_str(), 0600), 0);
        fs::remove(c.link);
        PlantLink(rootOnly / c.aim, c.link, kServerAccount);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nimbrel-cli: " + (c.err ? std::string(c.err) : c.link + owned));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Read(rootOnly / "job"), "root's\n");
        EXPECT_EQ(nimbrel::testing::StatOf(rootOnly / "job").st_uid, 0u);
        EXPECT_EQ(nimbrel::testing::Names(rootOnly), std::vector<std::string>{"job"});
        EXPECT_EQ(Read("sphereworld.scp.bak"), "the account's content\n");
        EXPECT_TRUE(fs::is_symlink(c.link));
    }
}
#endif

// A save another process has open for writing is never swapped out by
// restore: the same one line as apply's, and nothing is restored.
TEST_F(SettingsCli, RestoreRefusesWhileWritten)
{
    Write("sphereworld.scp", "save\n");
    Write("sphereworld.scp.bak", "backup\n");
#ifdef _WIN32
    const WritingProcess writer("sphereworld.scp");
#else
    const nimbrel::testing::Holder writer("sphereworld.scp", O_WRONLY | O_APPEND);
#endif
    ASSERT_TRUE(writer.ready());
    const Result r = Run({"restore"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsWriterRefusal(r.err, "sphereworld.scp", writer.pid()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("sphereworld.scp"), "save\n");
    EXPECT_EQ(Read("sphereworld.scp.bak"), "backup\n");
}

// A name with a line break or other control bytes stays one line.
TEST_F(SettingsCli, ControlBytesEscaped)
{
    const Result r = Run({"apply", "--settings", "a\nb\x1b[31m.scp"});
    EXPECT_EQ(r.status, 1);
#ifdef _WIN32
    const std::string reason = "Invalid argument"; // no name there holds control characters
#else
    const std::string reason = "No such file or directory";
#endif
    EXPECT_EQ(r.err, "nimbrel-cli: Cannot read the settings file a\\nb\\x1b[31m.scp. (" + reason + ")\n");
}

} // namespace
