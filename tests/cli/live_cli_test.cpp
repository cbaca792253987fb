// nimbrel-cli apply --live, in-process: the LOAD lines told or sent
// through a fake of the server's admin console, the failures as one line,
// the housekeeping of a plain apply, and the password kept out of every
// file and every output.
#include "cli_run.h"
#include "console_password.h"
#include "fake_admin_console.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace nimbrel::testing;

namespace {

// A password unlikely to appear by chance, so finding it in an output or a file in
// ThePasswordIsWrittenNowhere means the program put it there.
constexpr const char* kPassword = "Zq7!distinctive-Pw#41";

// text matched as it is within a regular expression (a Windows path's "\\").
std::string Literally(const std::string& text)
{
    // Puts a backslash before every regular-expression special character; "$&" stands for the
    // matched character. For example "C:\a.b" becomes "C:\\a\.b".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Sets an environment variable of this process, or removes it (nullptr), as
// the program's getenv sees it.
void SetVariable(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : ""); // an empty value removes it there
#else
    // The third argument 1 replaces a value the variable already has.
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Each test gets a shard folder holding sphere.ini, with the settings and the password file beside
// it in the scratch folder; live() puts the world save inside the shard folder.
class LiveCli : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Cleared here and again in TearDown, so a password set by the environment running the
        // tests, or by an earlier test, never reaches the program.
        SetVariable(nimbrel::kPasswordVariable, nullptr);
        shard_ = dir_ / "shard";
        fs::create_directories(shard_);
        // sphere.ini gives map 0 as 7168×4096 and map 1 as 1448×1448, with weather on. Of the
        // three settings sectors, 1280,704 is on map 0, 64,0,0,1 is on map 1, and 7168,0 has x
        // equal to map 0's width, so it lies outside. That is why every live apply writes 2
        // sectors and warns of one.
        WriteFile(shard_ / "sphere.ini", "[SPHERE]\nMAP0=7168,4096\nMAP1=1448,1448\nNoWeather=0\n");
        WriteFile(path("nastaveni.scp"), "[Sector 1280,704]\nRainChance=55\nColdChance=30\n"
                                         "[Sector 64,0,0,1]\nRainChance=16\n"
                                         "[Sector 7168,0]\nRainChance=5\n");
        WriteFile(path("pw"), std::string(kPassword) + "\n");
        // The password file is readable and writable only by its owner.
        fs::permissions(path("pw"), fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override
    {
        SetVariable(nimbrel::kPasswordVariable, nullptr);
        TempDirTest::TearDown();
    }
    // The fake works in the shard folder, so a LOAD of nimbrel/NAME finds the file the program
    // wrote there. It has one account holding kPassword and the same two maps as sphere.ini.
    FakeAdminConsole::Options server() const
    {
        FakeAdminConsole::Options o;
        o.workDir = shard_;
        o.accounts = {{"admin", kPassword}};
        o.maps = {{0, {7168, 4096}}, {1, {1448, 1448}}};
        return o;
    }
    // apply --live on the settings, with the world save inside the shard folder; extra arguments
    // are appended after these.
    CliRun live(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{"apply", "--live", "--settings", path("nastaveni.scp"), "--world",
                                      (shard_ / "sphereworld.scp").string()};
        args.insert(args.end(), more.begin(), more.end());
        return RunCliArgs(args);
    }
    // The console address is always on the loopback interface with account admin; the password
    // comes from more, or else from the environment variable.
    static std::vector<std::string> Console(int port, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"--console", "127.0.0.1:" + std::to_string(port), "--account", "admin"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The one file written, by its name in the load folder.
    std::string loadFile() const
    {
        // Returns "" unless the load folder holds exactly one file, so a test that leaves two
        // files fails its checks on the name.
        const std::vector<std::string> names = Names(shard_ / "nimbrel");
        return names.size() == 1 ? names[0] : "";
    }
    fs::path shard_;
};

TEST_F(LiveCli, WithoutTheConsoleItTellsTheLineToType)
{
    const CliRun r = live();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = loadFile();
    // The load file is named weather-, eight digits, a dash, six digits, then .scp.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(weather-\d{8}-\d{6}\.scp)"))) << name;
    EXPECT_EQ(r.out, "Wrote 2 sectors to " + (shard_ / "nimbrel" / name).string() +
                         "\nType into the server's console:\nLOAD nimbrel/" + name + "\n");
    // The warning about the sector outside map 0 comes on stderr even when the command succeeds.
    EXPECT_EQ(r.err, "nimbrel-cli: warning: 1 sector of map 0 lies outside its 7168 \u00d7 4096 and would not be "
                     "loaded\n");
    // In the written file, headers gain their map numbers (1280,704 becomes 1280,704,0,0), keys
    // are upper-cased, lines end in CRLF and the file ends with [EOF]; sector 7168,0 is absent.
    EXPECT_EQ(ReadFile(shard_ / "nimbrel" / name),
              "[SECTOR 1280,704,0,0]\r\nRAINCHANCE=55\r\nCOLDCHANCE=30\r\n[SECTOR 64,0,0,1]\r\nRAINCHANCE=16\r\n"
              "[EOF]\r\n");
}

TEST_F(LiveCli, DryRunListsWhatWouldBeLoadedAndWritesNothing)
{
    // This sphere.ini has no [SPHERE] header and sets LocalIPAdmin=1, which adds the first warning
    // expected below.
    WriteFile(shard_ / "sphere.ini", "MAP0=7168,4096\nMAP1=1448,1448\nNoWeather=0\nLocalIPAdmin=1\n");
    const CliRun r = live({"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The back-reference \1 makes the LOAD line name the same file as the line before it.
    const std::regex out("Sector 7168,0: outside the 7168 \u00d7 4096 map 0, not loaded\n"
                         "nimbrel/(weather-\\d{8}-\\d{6}\\.scp): 2 sectors\n"
                         "LOAD nimbrel/\\1\n"
                         "Would write 2 sectors to 1 file in " +
                         Literally((shard_ / "nimbrel").string()) + "\n");
    EXPECT_TRUE(std::regex_match(r.out, out)) << r.out;
    EXPECT_EQ(r.err, "nimbrel-cli: warning: LocalIPAdmin=1 in " + (shard_ / "sphere.ini").string() +
                         ": any program on the server's machine can use its admin console as an administrator, "
                         "without a password\n"
                         "nimbrel-cli: warning: 1 sector of map 0 lies outside its 7168 \u00d7 4096 and would not "
                         "be loaded\n");
    // A dry run creates not even the load folder.
    EXPECT_FALSE(fs::exists(shard_ / "nimbrel"));
}

TEST_F(LiveCli, ThroughTheAdminConsole)
{
    const FakeAdminConsole fake(server());
    const CliRun r = live(Console(fake.port(), {"--password-file", path("pw")}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = loadFile();
    EXPECT_EQ(r.out, "Wrote 2 sectors to " + (shard_ / "nimbrel" / name).string() +
                         "\nLoaded 2 sectors into the running server (2 checked: all as set)\n");
    // The fake records every line it receives: a single space first, then the account and the
    // password, the LOAD, and one SHOW per value written. That makes three SHOWs for the two
    // sectors the output reports as checked.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{" ", "admin", kPassword, "LOAD nimbrel/" + name,
                                                      "SHOW SERV.MAP(1280,704,0,0).SECTOR.RAINCHANCE",
                                                      "SHOW SERV.MAP(1280,704,0,0).SECTOR.COLDCHANCE",
                                                      "SHOW SERV.MAP(64,0,0,1).SECTOR.RAINCHANCE"}));
    // After the LOAD, the fake holds the values from the file.
    EXPECT_EQ(fake.value(1280, 704, 0, "COLDCHANCE"), 30);
}

TEST_F(LiveCli, EachFailureIsOneLineAndTheFilesStay)
{
    // A port that refuses connections; only the "refused" case connects to it.
    const RefusingPort refusing;
    struct Case {
        const char* what;
        std::function<void(FakeAdminConsole::Options&)> set;
        bool refused;
        const char* text; // after "nimbrel-cli: ", with PORT
        // Only the tamper case sets loaded: there the LOAD succeeded and only the check afterwards
        // failed.
        bool loaded = false;
    };
    // cutAtLine 4 cuts the connection at the fourth line, the LOAD line by the order shown in
    // ThroughTheAdminConsole, which matches the message expected for that case.
    const Case cases[] = {
        {"bad password", [](auto& o) { o.accounts = {{"admin", "another"}}; }, false,
         "The server at 127.0.0.1:PORT refused the password of account 'admin'"},
        {"refused", [](auto&) {}, true,
         "The server at 127.0.0.1:PORT refused the connection (is it running, and is this its game port?)"},
        {"the server cuts the connection", [](auto& o) { o.cutAtLine = 4; }, false,
         "The server at 127.0.0.1:PORT closed the connection while Nimbrel waited for the answer to 'LOAD "
         "nimbrel/NAME'"},
        {"LOAD answered with the error", [](auto& o) { o.loadNotFound = true; }, false,
         "The server at 127.0.0.1:PORT could not find the file 'nimbrel/NAME' (it looks for it relative to its own "
         "working folder)"},
        {"a sector that differs", [](auto& o) { o.tamper = FakeAdminConsole::Tamper{64, 0, 1, "RAINCHANCE", 3}; },
         false,
         "Loaded 2 sectors into the running server, but 1 of 2 checked differs: Sector 64,0 of map 1 shows "
         "RAINCHANCE 3, not 16.",
         true},
    };
    // Every case takes the password from the environment variable, with no --password-file.
    SetVariable(nimbrel::kPasswordVariable, kPassword);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The load folder is emptied before each case, so loadFile sees only that case's file.
        fs::remove_all(shard_ / "nimbrel");
        auto options = server();
        c.set(options);
        const FakeAdminConsole fake(options);
        // In the refused case the fake is still built but never reached.
        const int port = c.refused ? refusing.port() : fake.port();
        const CliRun r = live(Console(port));
        EXPECT_EQ(r.status, 1);
        const std::string name = loadFile();
        // What the console did not load is left to type.
        EXPECT_EQ(r.out, "Wrote 2 sectors to " + (shard_ / "nimbrel" / name).string() + "\n" +
                             (c.loaded ? "" : "Type into the server's console:\nLOAD nimbrel/" + name + "\n"));
        std::string want = "nimbrel-cli: warning: 1 sector of map 0 lies outside its 7168 \u00d7 4096 and would not be "
                           "loaded\nnimbrel-cli: " +
                           std::string(c.text) + "\n";
        // Replaces the first PORT and the first NAME in the expected text with this case's port
        // and file name.
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"PORT", std::to_string(port)}, {"NAME", name}})
            if (const auto at = want.find(mark); at != std::string::npos)
                want.replace(at, mark.size(), value);
        EXPECT_EQ(r.err, want);
    }
}

TEST_F(LiveCli, RefusalsAndWrongUsage)
{
    // NoWeather=1 makes the live apply refuse before anything is written.
    WriteFile(shard_ / "sphere.ini", "MAP0=7168,4096\nNoWeather=1\n");
    CliRun r = live();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nimbrel-cli: Weather is off in " + (shard_ / "sphere.ini").string() +
                         " (NoWeather=1): the running server would keep every sector dry and drop the values at its "
                         "next save. Set NoWeather=0 and restart the server first.\n");
    // With no sphere.ini, the program looks beside the world save and one folder up, as the
    // expected message says, and finds none.
    fs::remove(shard_ / "sphere.ini");
    r = live();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nimbrel-cli: A live apply needs the game server's settings file, for the server's folder and "
                     "maps: none was found beside " +
                         (shard_ / "sphereworld.scp").string() +
                         " or one folder up (name it with --server-settings FILE)\n");
    // Neither refusal writes a load file.
    EXPECT_FALSE(fs::exists(shard_ / "nimbrel"));

    // Each of these is a usage error (status 2): console options without --live, a console without
    // an account or an account without a console, --live with --backup, port 0, and a password
    // file with no console.
    const std::vector<std::vector<std::string>> usage = {
        {"apply", "--console", "127.0.0.1:2593", "--account", "admin"},
        {"apply", "--live", "--console", "127.0.0.1:2593"},
        {"apply", "--live", "--account", "admin"},
        {"apply", "--live", "--backup"},
        {"apply", "--live", "--console", "127.0.0.1:0", "--account", "admin"},
        {"apply", "--live", "--password-file", "pw"},
    };
    for (const auto& args : usage) {
        // args[2] is the third word of the arguments, which tells the cases apart in a failure
        // message.
        SCOPED_TRACE(args[2]);
        EXPECT_EQ(RunCliArgs(args).status, 2);
    }
}

// The server, stopped for an apply into its world save, no longer needs
// what its live applies wrote.
TEST_F(LiveCli, APlainApplyRemovesTheLoadFiles)
{
    // Two live applies leave two load files in the shard's nimbrel folder.
    EXPECT_EQ(live().status, 0);
    EXPECT_EQ(live().status, 0);
    ASSERT_EQ(Names(shard_ / "nimbrel").size(), 2u);
    const std::vector<std::string> apply = {"apply", "--settings", path("nastaveni.scp"), "--world",
                                            (shard_ / "sphereworld.scp").string(), "--create"};
    std::vector<std::string> dry = apply;
    dry.push_back("--dry-run");
    // A dry run of the plain apply leaves both files in place.
    EXPECT_EQ(RunCliArgs(dry).status, 0);
    EXPECT_EQ(Names(shard_ / "nimbrel").size(), 2u);
    const CliRun r = RunCliArgs(apply);
    EXPECT_EQ(r.status, 0) << r.err;
#ifdef _WIN32
    // Without a pid file, nothing there tells whether a server runs and has
    // loaded them: none is removed.
    EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
    EXPECT_EQ(Names(shard_ / "nimbrel").size(), 2u);
#else
    // On POSIX the plain apply ends its output by reporting the removal, and the folder is left
    // empty.
    EXPECT_TRUE(r.out.ends_with("\nRemoved 2 files of earlier live applies from " + (shard_ / "nimbrel").string() +
                                "\n"))
        << r.out;
    EXPECT_TRUE(Names(shard_ / "nimbrel").empty());
#endif
}

// Every file under the scratch folder but the password file itself, the
// configuration folder among them, and every output.
TEST_F(LiveCli, ThePasswordIsWrittenNowhere)
{
    const fs::path config = dir_ / "config";
    fs::create_directories(config);
    // XDG_CONFIG_HOME is pointed into the scratch folder, so any configuration the program writes
    // falls under dir_ and is searched below; the old value is kept so it can be restored.
    const char* oldConfig = getenv("XDG_CONFIG_HOME");
    const std::string kept = oldConfig ? oldConfig : "";
    SetVariable("XDG_CONFIG_HOME", config.string().c_str());
    std::string outputs;
    {
        auto options = server();
        const FakeAdminConsole fake(options);
        // The first run takes the password from the file, the second from the variable, which
        // stays set for the refused run after it.
        for (const auto& from : {std::vector<std::string>{"--password-file", path("pw")}, std::vector<std::string>{}}) {
            if (from.empty())
                SetVariable(nimbrel::kPasswordVariable, kPassword);
            const CliRun r = live(Console(fake.port(), from));
            EXPECT_EQ(r.status, 0) << r.err;
            outputs += r.out + r.err;
        }
        // A copy of the options with another password; the program still sends kPassword, so this
        // server refuses it.
        options.accounts = {{"admin", "another"}};
        const FakeAdminConsole refusing(options);
        const CliRun r = live(Console(refusing.port()));
        EXPECT_EQ(r.status, 1);
        outputs += r.out + r.err;
        // The password line is the third one received, so the search below is looking for text the
        // program did handle.
        EXPECT_EQ(fake.lines()[2], kPassword); // it did travel
    }
    if (oldConfig)
        SetVariable("XDG_CONFIG_HOME", kept.c_str());
    else
        SetVariable("XDG_CONFIG_HOME", nullptr);
    // Everything the three runs wrote to stdout and stderr, the refused run's error included, must
    // be free of the password.
    EXPECT_EQ(outputs.find(kPassword), std::string::npos) << outputs;
    // The refused run counts too: as EachFailureIsOneLineAndTheFilesStay shows, its load file is
    // written before the console is reached.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        if (!e.is_regular_file() || e.path() == path("pw"))
            continue;
        ++files;
        EXPECT_EQ(ReadFile(e.path()).find(kPassword), std::string::npos) << e.path();
    }
    EXPECT_GE(files, 5); // the settings, the server's, three load files
}

} // namespace
