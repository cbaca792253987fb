// The console client against a fake server of the same protocol on
// 127.0.0.1: the login, LOAD and SHOW in every dialect the server speaks,
// each way it fails, and the password kept out of every text.
#include "admin_console.h"

#include "fake_admin_console.h"
#include "scratch.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <iphlpapi.h> // after winsock2.h, which fake_admin_console.h brings
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>
#include <vector>

using namespace nimbrel;
using nimbrel::testing::FakeAdminConsole;
using nimbrel::testing::RefusingPort;
using nimbrel::testing::WriteFile;
using namespace std::chrono_literals;
using Kind = ConsoleError::Kind;

namespace {

// The secret the asker hands over; the failure test searches every error text and transcript line
// for it whole and for its leading part, so neither a full nor a partial copy may leak.
constexpr const char* kPassword = "Tr0ub4dor&3-pw";

// The file the fake server loads: two sectors before [EOF] and one after it, so a 0 for sector
// 0,0,0,0 shows that the value after [EOF] was never read. Sector 1280,704 carries both keys;
// 64,0,0,1 has rain only.
const char* const kSections = "[SECTOR 1280,704,0,0]\r\n"
                              "RAINCHANCE=55\r\n"
                              "COLDCHANCE=30\r\n"
                              "[SECTOR 64,0,0,1]\r\n"
                              "RAINCHANCE=010\r\n" // the server reads it as 16
                              "[EOF]\r\n"
                              "[SECTOR 0,0,0,0]\r\n"
                              "RAINCHANCE=99\r\n";

// Each test gets a temporary folder holding nimbrel/w1.scp, and serverOptions makes that folder
// the fake server's working folder, so a LOAD of the relative path "nimbrel/w1.scp" finds the
// file.
class AdminConsoleTest : public nimbrel::testing::TempDirTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that dir_ exists before the folder and file are written
        // into it.
        TempDirTest::SetUp();
        std::filesystem::create_directories(dir_ / "nimbrel");
        WriteFile(dir_ / "nimbrel" / "w1.scp", kSections);
    }

    // Tests start from these options and change single fields before they build a server, so each
    // server sees the prepared working folder.
    FakeAdminConsole::Options serverOptions() const
    {
        FakeAdminConsole::Options o;
        o.workDir = dir_;
        return o;
    }

    // Short time-outs, and every transcript line kept.
    ConsoleOptions clientOptions()
    {
        ConsoleOptions o;
        o.connectTimeout = 2s;
        // The 300 ms here is the "0.3 s" that the time-out messages in kFailures expect; tests
        // that expect slow answers raise it.
        o.answerTimeout = 300ms;
        o.settleTime = 100ms;
        // The lambda captures this, so lines from every console built with these options collect
        // in one vector until a test clears it.
        o.transcript = [this](const std::string& line) { transcript_.push_back(line); };
        return o;
    }

    // The asker copies the password and counts each call through asked when given, so a test can
    // check that the login asked once, or never at all.
    static PasswordAsker Asker(const std::string& password, int* asked = nullptr)
    {
        return [password, asked] {
            if (asked)
                ++*asked;
            return Secret(password);
        };
    }

    std::vector<std::string> transcript_;
};

// Every fake server listens on IPv4 loopback, and each test passes the port that server reports.
ConsoleAddress Local(int port)
{
    return {"127.0.0.1", port};
}

TEST_F(AdminConsoleTest, LoadsAndShowsInEveryDialectOfTheServer)
{
    // A label for SCOPED_TRACE and a change applied to fresh server options.
    struct Dialect {
        const char* what;
        std::function<void(FakeAdminConsole::Options&)> set;
    };
    const Dialect dialects[] = {
        {"plain", [](auto&) {}},
        {"log lines everywhere, written a few bytes at a time",
         [](auto& o) {
             o.logLines = true;
             o.splitWrites = 3;
         }},
        {"prompts without a line end", [](auto& o) { o.promptsWithoutLineEnd = true; }},
        {"prompts without a line end, log lines", [](auto& o) {
             o.promptsWithoutLineEnd = true;
             o.logLines = true;
         }},
    };
    // Each dialect gets its own server and console, so server.lines() and server.wire() hold only
    // that dialect's traffic.
    for (const Dialect& d : dialects) {
        SCOPED_TRACE(d.what);
        auto options = serverOptions();
        d.set(options);
        const FakeAdminConsole server(options);
        int asked = 0;
        // Three bytes a write, a millisecond apart, make an answer slow (the
        // more so under wine, whose sleeps last two): time enough for it.
        auto client = clientOptions();
        client.answerTimeout = 2s;
        // The constructor connects and logs in, so asked is already 1 on the next line, before any
        // command is sent.
        AdminConsole console(Local(server.port()), "admin", Asker(kPassword, &asked), client);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(console.serverName(), "Nimbrel Test Shard");
        console.load("nimbrel/w1.scp");
        // Any position inside the sector names it; nothing after [EOF] counts.
        const ConsoleWeather weather = console.sectorWeather(1280 + 63, 704 + 1, 0);
        EXPECT_EQ(weather.rain, 55);
        EXPECT_EQ(weather.cold, 30);
        // The fourth coordinate picks the sector 64,0,0,1 rather than 64,0,0,0, and "010" in the
        // file must come back as 16.
        EXPECT_EQ(console.sectorValue(64, 0, 1, ChanceKey::RainChance), 16);
        EXPECT_EQ(console.sectorValue(0, 0, 0, ChanceKey::RainChance), 0);

        // The greeting is a single space; the account and the password follow as plain lines.
        // sectorWeather sends two SHOWs, rain then cold, with the position as given (1343,705)
        // rather than the sector's corner.
        const std::vector<std::string> expected = {
            " ",
            "admin",
            kPassword,
            "LOAD nimbrel/w1.scp",
            "SHOW SERV.MAP(1343,705,0,0).SECTOR.RAINCHANCE",
            "SHOW SERV.MAP(1343,705,0,0).SECTOR.COLDCHANCE",
            "SHOW SERV.MAP(64,0,0,1).SECTOR.RAINCHANCE",
            "SHOW SERV.MAP(0,0,0,0).SECTOR.RAINCHANCE",
        };
        EXPECT_EQ(server.lines(), expected);
        std::string wire;
        for (const auto& line : expected)
            wire += line + "\r\n";
        // server.lines() could hide extra bytes, so the raw wire is compared too: every line ends
        // in CRLF, and nothing else is sent in any dialect, however the prompts and log lines
        // arrive.
        EXPECT_EQ(server.wire(), wire);
    }
}

TEST_F(AdminConsoleTest, LocalIpAdminLogsInWithoutAskingForAPassword)
{
    auto options = serverOptions();
    // With this option the server lets a local client in without a password, so the second console
    // can pass no asker at all; without the option that ends in PasswordNeeded, as kFailures
    // shows.
    options.localIpAdmin = true;
    options.logLines = true;
    const FakeAdminConsole server(options);
    int asked = 0;
    {
        AdminConsole console(Local(server.port()), "admin", Asker(kPassword, &asked), clientOptions());
        console.load("nimbrel/w1.scp");
    }
    {
        AdminConsole console(Local(server.port()), "admin", nullptr, clientOptions());
        EXPECT_EQ(console.sectorValue(1280, 704, 0, ChanceKey::ColdChance), 30);
    }
    EXPECT_EQ(asked, 0);
    // Both logins consist of the greeting and the account name only: the password is neither asked
    // for nor sent.
    EXPECT_EQ(server.lines(), (std::vector<std::string>{" ", "admin", "LOAD nimbrel/w1.scp", " ", "admin",
                                                        "SHOW SERV.MAP(1280,704,0,0).SECTOR.COLDCHANCE"}));
}

// The console must pick its answer out of interleaved log lines, blank lines and error lines by
// the answer's form alone.
TEST_F(AdminConsoleTest, AnswersAreToldByTheirFormNotTheirPlace)
{
    auto options = serverOptions();
    options.logLines = true;
    const std::string show = "SHOW SERV.MAP(1280,704,0,0).SECTOR.RAINCHANCE";
    const std::string value = "'SERV.MAP(1280,704,0,0).SECTOR.RAINCHANCE' for 'Nimbrel Test Shard' is ";
    // A log line quoting an answer of the same form, a blank line and an
    // error first; the value that counts comes last.
    options.cannedAnswers[show] = {"09:12:0:" + value + "'99'", "", "ERROR:Sector not yet loaded", value + "'55'"};
    // A server on Windows names the file its own way.
    options.cannedAnswers["LOAD nimbrel/w1.scp"] = {"Loading NIMBREL\\w1.scp"};
    const FakeAdminConsole server(options);
    AdminConsole console(Local(server.port()), "admin", Asker(kPassword), clientOptions());
    EXPECT_EQ(console.show("SERV.MAP(1280,704,0,0).SECTOR.RAINCHANCE"), "55");
    // The log line after the answer belongs to no command: the next one
    // still finds its own.
    console.load("nimbrel/w1.scp");
    EXPECT_EQ(console.sectorValue(1280, 704, 0, ChanceKey::RainChance), 55);
}

TEST_F(AdminConsoleTest, ASectorTheServerHoldsOtherwiseShowsItsOwnValue)
{
    auto options = serverOptions();
    // The server is made to hold rain 7 at a position inside sector 1280,704 while the file says
    // 55, which server.value confirms; sectorWeather must report what SHOW answers, and cold stays
    // at the file's 30.
    options.tamper = FakeAdminConsole::Tamper{1290, 710, 0, "RAINCHANCE", 7};
    const FakeAdminConsole server(options);
    AdminConsole console(Local(server.port()), "admin", Asker(kPassword), clientOptions());
    console.load("nimbrel/w1.scp");
    EXPECT_EQ(server.value(1280, 704, 0, "RAINCHANCE"), 55);
    const ConsoleWeather weather = console.sectorWeather(1280, 704, 0);
    EXPECT_EQ(weather.rain, 7);
    EXPECT_EQ(weather.cold, 30);
}

struct FailureCase {
    const char* what;
    std::function<void(FakeAdminConsole::Options&)> server;
    const char* password; // what the asker gives; nullptr: no asker
    // When null, the case expects the failure during the login inside the constructor.
    std::function<void(AdminConsole&)> action; // after the login
    Kind kind;
    // WithPort replaces the PORT mark with the fake server's port before the comparison.
    const char* text; // with PORT for the server's port
};

// Lines the server receives are counted from 1: greeting, account, password, then commands, so
// silentFromLine 4 silences the answer to LOAD and cutAtLine 5 cuts at the first SHOW.
const FailureCase kFailures[] = {
    {"bad password", [](auto&) {}, "Tr0ub4dor&3-wrong", nullptr, Kind::BadPassword,
     "The server at 127.0.0.1:PORT refused the password of account 'admin'"},
    {"no password to give", [](auto&) {}, nullptr, nullptr, Kind::PasswordNeeded,
     "The server at 127.0.0.1:PORT asks for the password of account 'admin', and none was given"},
    {"silent from the start", [](auto& o) { o.silentFromLine = 1; }, kPassword, nullptr, Kind::TimedOut,
     "The server at 127.0.0.1:PORT did not answer the console's greeting within 0.3 s (is this its game port?)"},
    {"silent after the password", [](auto& o) { o.silentFromLine = 3; }, kPassword, nullptr, Kind::TimedOut,
     "The server at 127.0.0.1:PORT did not answer the password of account 'admin' within 0.3 s"},
    {"silent after a command", [](auto& o) { o.silentFromLine = 4; }, kPassword,
     [](AdminConsole& c) { c.load("nimbrel/w1.scp"); }, Kind::TimedOut,
     "The server at 127.0.0.1:PORT did not answer 'LOAD nimbrel/w1.scp' within 0.3 s"},
    {"cut after the account", [](auto& o) { o.cutAtLine = 2; }, kPassword, nullptr, Kind::Closed,
     "The server at 127.0.0.1:PORT closed the connection after the account name 'admin' (is it an administrator's "
     "account?)"},
    {"cut after the password", [](auto& o) { o.cutAtLine = 3; }, kPassword, nullptr, Kind::Closed,
     "The server at 127.0.0.1:PORT closed the connection after the password of account 'admin'"},
    {"cut at a command", [](auto& o) { o.cutAtLine = 5; }, kPassword,
     [](AdminConsole& c) {
         c.load("nimbrel/w1.scp");
         c.sectorWeather(0, 0, 0);
     },
     Kind::Closed,
     "The server at 127.0.0.1:PORT closed the connection while Nimbrel waited for the answer to 'SHOW "
     "SERV.MAP(0,0,0,0).SECTOR.RAINCHANCE'"},
    {"LOAD answered not found", [](auto& o) { o.loadNotFound = true; }, kPassword,
     [](AdminConsole& c) { c.load("nimbrel/w1.scp"); }, Kind::FileNotFound,
     "The server at 127.0.0.1:PORT could not find the file 'nimbrel/w1.scp' (it looks for it relative to its own "
     "working folder)"},
    {"LOAD of a file not there, log lines between", [](auto& o) { o.logLines = true; }, kPassword,
     [](AdminConsole& c) { c.load("nimbrel/w2.scp"); }, Kind::FileNotFound,
     "The server at 127.0.0.1:PORT could not find the file 'nimbrel/w2.scp' (it looks for it relative to its own "
     "working folder)"},
    {"SHOW of something the server does not know", [](auto&) {}, kPassword,
     [](AdminConsole& c) { c.show("SERV.NOSUCH"); }, Kind::CommandRefused,
     "The server at 127.0.0.1:PORT did not carry out 'SHOW SERV.NOSUCH': it answered 'unknown command 'SHOW "
     "SERV.NOSUCH''"},
    {"LOAD answered in no known form",
     [](auto& o) { o.cannedAnswers["LOAD nimbrel/w1.scp"] = {"Something else entirely"}; }, kPassword,
     [](AdminConsole& c) { c.load("nimbrel/w1.scp"); }, Kind::NotUnderstood,
     "The server at 127.0.0.1:PORT answered 'LOAD nimbrel/w1.scp' with 'Something else entirely', which Nimbrel "
     "does not understand"},
    {"a value that is no number",
     [](auto& o) {
         // The answer has the right form but a value that is not a number, so the failure is
         // NotUnderstood rather than a time-out.
         o.cannedAnswers["SHOW SERV.MAP(0,0,0,0).SECTOR.RAINCHANCE"] = {
             "'SERV.MAP(0,0,0,0).SECTOR.RAINCHANCE' for 'Nimbrel Test Shard' is 'wet'"};
     },
     kPassword, [](AdminConsole& c) { c.sectorValue(0, 0, 0, ChanceKey::RainChance); }, Kind::NotUnderstood,
     "The server at 127.0.0.1:PORT answered 'SHOW SERV.MAP(0,0,0,0).SECTOR.RAINCHANCE' with the value 'wet', which "
     "is not a number"},
    {"a line break in a path", [](auto&) {}, kPassword,
     [](AdminConsole& c) { c.load("w1.scp\r\nSHUTDOWN"); }, Kind::CommandRefused,
     "The command 'LOAD w1.scp\r\nSHUTDOWN' holds a line break or control character, which the console cannot "
     "take"},
};

std::string WithPort(std::string text, int port)
{
    const auto at = text.find("PORT");
    return at == std::string::npos ? text : text.replace(at, 4, std::to_string(port));
}

TEST_F(AdminConsoleTest, EachFailureSaysWhatHappenedAndNeverTheSecret)
{
    for (const FailureCase& f : kFailures) {
        SCOPED_TRACE(f.what);
        auto options = serverOptions();
        f.server(options);
        const FakeAdminConsole server(options);
        transcript_.clear();
        std::vector<std::string> texts;
        try {
            // Login failures throw from the constructor, skip the inner block and go straight to
            // the outer catch.
            AdminConsole console(Local(server.port()), "admin", f.password ? Asker(f.password) : nullptr,
                                 clientOptions());
            // A case without an action expects the login to fail, so reaching this line means the
            // login wrongly succeeded; ASSERT ends the whole test, not just this case.
            ASSERT_TRUE(f.action) << "logged in";
            try {
                f.action(console);
                ADD_FAILURE() << "no failure";
            } catch (const ConsoleError&) {
                // Nothing is tried again on a connection that failed once.
                EXPECT_THROW(console.show("SERV.NAME"), ConsoleError);
                // Rethrown so that login and action failures pass through the same checks on kind,
                // text and secrecy below.
                throw;
            }
        } catch (const ConsoleError& e) {
            EXPECT_EQ(e.kind(), f.kind);
            EXPECT_EQ(e.what(), WithPort(f.text, server.port()));
            // All four renderings of the error are collected and searched for the password.
            texts = {e.what(), e.reason(), OneLineMessage(e), WindowMessage(e)};
        }
        // The transcript was cleared before this case, so only this case's lines are searched.
        texts.insert(texts.end(), transcript_.begin(), transcript_.end());
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos) << text;
        }
        // A line break never reaches the server as a second command.
        for (const std::string& line : server.lines())
            EXPECT_NE(line, "SHUTDOWN");
    }
}

TEST_F(AdminConsoleTest, TheTranscriptMasksThePassword)
{
    const FakeAdminConsole server(serverOptions());
    AdminConsole console(Local(server.port()), "admin", Asker(kPassword), clientOptions());
    console.load("nimbrel/w1.scp");
    // Lines sent carry "> " and lines received carry "< "; the password's line is written as
    // asterisks.
    EXPECT_NE(std::find(transcript_.begin(), transcript_.end(), "> ********"), transcript_.end());
    EXPECT_NE(std::find(transcript_.begin(), transcript_.end(), "< Loading nimbrel/w1.scp"), transcript_.end());
    for (const std::string& line : transcript_)
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(AdminConsoleTest, ARefusedConnectionNamesTheAddress)
{
    // A port on which nothing accepts, so the constructor must fail with Refused and a message
    // naming the address.
    const RefusingPort port;
    try {
        AdminConsole console(Local(port.port()), "admin", Asker(kPassword), clientOptions());
        FAIL() << "connected";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.kind(), Kind::Refused);
        EXPECT_EQ(std::string(e.what()), "The server at 127.0.0.1:" + std::to_string(port.port()) +
                                             " refused the connection (is it running, and is this its game port?)");
    }
}

TEST_F(AdminConsoleTest, AConnectionNotTakenUpTimesOut)
{
    const nimbrel::testing::FullQueuePort port;
    // Where the system still takes up connections to a listener whose queue is full, a time-out
    // cannot be produced, so the test is skipped.
    if (!port.full())
        GTEST_SKIP() << "this system takes up every connection to a listener";
    auto options = clientOptions();
    // Matches the "0.3 s" in the expected message.
    options.connectTimeout = 300ms;
    try {
        AdminConsole console(Local(port.port()), "admin", Asker(kPassword), options);
        FAIL() << "connected";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.kind(), Kind::TimedOut);
        EXPECT_EQ(std::string(e.what()),
                  "The server at 127.0.0.1:" + std::to_string(port.port()) +
                      " did not accept the connection within 0.3 s (is the address right, and does a firewall let its "
                      "game port through?)");
    }
}

// "localhost" may name ::1 before 127.0.0.1: the next address is tried
// when one refuses.
TEST_F(AdminConsoleTest, ConnectsByNameToWhicheverAddressListens)
{
    const FakeAdminConsole server(serverOptions());
    AdminConsole console({"localhost", server.port()}, "admin", Asker(kPassword), clientOptions());
    // The file never sets cold for sector 0,0,0,0, and the answer comes back as 0.
    EXPECT_EQ(console.sectorValue(0, 0, 0, ChanceKey::ColdChance), 0);
}

// The server cuts a client that receives too much at once; with log lines
// piling up after every answer, the client waits before it asks more.
TEST_F(AdminConsoleTest, CommandsArePacedUnderTheServersCut)
{
    auto options = serverOptions();
    options.logLines = true;
    // With the server cutting at 4,000 bytes in a 200 ms window, three unpaced commands of about
    // 1,200 bytes each stay under the cut and a fourth (4,800 bytes) passes it.
    options.logBurst = 10; // some 1,200 bytes per command
    options.cutBytes = 4000;
    options.cutWindow = 200ms;

    auto paced = clientOptions();
    // Pacing makes some answers wait for a later window, so the 300 ms default would be too short.
    paced.answerTimeout = 2s;
    // 2,800 bytes allow two commands of about 1,200 bytes (2,400) a window, while a third (3,600)
    // would not fit.
    paced.budgetBytes = 2800; // two commands a window
    paced.budgetWindow = 200ms;
    paced.answerReserve = 1500;
    {
        const FakeAdminConsole server(options);
        AdminConsole console(Local(server.port()), "admin", Asker(kPassword), paced);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(console.sectorValue(64 * i, 0, 0, ChanceKey::RainChance), 0);
        // Twelve paced commands come through without the server ever cutting the client for
        // flooding.
        EXPECT_FALSE(server.cutForFlooding());
    }
    // The same asked at once: the server (with its real window) cuts it.
    auto unpaced = paced;
    // The budget is far above anything 50 commands send, so pacing never holds a command back;
    // with a 10 s window the server counts the whole burst at once.
    unpaced.budgetBytes = 10'000'000;
    options.cutWindow = 10s;
    {
        const FakeAdminConsole server(options);
        AdminConsole console(Local(server.port()), "admin", Asker(kPassword), unpaced);
        try {
            for (int i = 0; i < 50; ++i)
                console.sectorValue(64 * i, 0, 0, ChanceKey::RainChance);
            ADD_FAILURE() << "never cut";
        } catch (const ConsoleError& e) {
            // The cut shows up to the client as a closed connection.
            EXPECT_EQ(e.kind(), Kind::Closed) << e.what();
        }
        EXPECT_TRUE(server.cutForFlooding());
    }
}

// A missing port defaults to 2593; IPv6 hosts go in brackets and come back without them, and
// text() puts them back. A zone index after % stays part of the host.
TEST(ConsoleAddressTest, ParsesHostAndPort)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
        const char* shown;
    };
    const Case cases[] = {
        {"127.0.0.1:2594", "127.0.0.1", 2594, "127.0.0.1:2594"},
        {"shard.example.org", "shard.example.org", 2593, "shard.example.org:2593"},
        {"[::1]:2593", "::1", 2593, "[::1]:2593"},
        {"[fe80::1%eth0]", "fe80::1%eth0", 2593, "[fe80::1%eth0]:2593"},
        {"localhost:65535", "localhost", 65535, "localhost:65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConsoleAddress a = ParseConsoleAddress(c.text);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.text(), c.shown);
    }
    const std::pair<const char*, const char*> bad[] = {
        {"", "no host name"},
        {":2593", "no host name"},
        {"host:", "the port must be a number from 1 to 65535"},
        {"host:0", "the port must be a number from 1 to 65535"},
        {"host:65536", "the port must be a number from 1 to 65535"},
        {"host:25x", "the port must be a number from 1 to 65535"},
        {"::1:2593", "an IPv6 address goes in brackets, as [::1]:2593"},
        {"[::1", "the ']' after the IPv6 address is missing"},
        {"[::1]2593", "a ':' must follow the ']'"},
    };
    for (const auto& [text, why] : bad) {
        SCOPED_TRACE(text);
        try {
            ParseConsoleAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a console address: " + why + " (expected HOST:PORT, e.g. "
                                                                                        "127.0.0.1:2593)");
        }
    }
}

// An address of this machine's that is not loopback, where it has one.
#ifdef _WIN32
std::string OwnAddress()
{
    // GetAdaptersAddresses writes the size it needs back into size when the buffer is too small,
    // so each retry grows the buffer to that size; after three tries the loop gives up.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        r = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other failure means no address is reported, and the caller skips that check.
    if (r != NO_ERROR)
        return {};
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        // Loopback adapters are skipped because the test wants an address other than loopback.
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            char text[NI_MAXHOST];
            // NI_NUMERICHOST turns the address into text without a name lookup; the first address
            // that converts, IPv4 or IPv6, is returned.
            if (getnameinfo(u->Address.lpSockaddr, u->Address.iSockaddrLength, text, sizeof text, nullptr, 0,
                            NI_NUMERICHOST) == 0)
                return text;
        }
    }
    return {};
}
#else
std::string OwnAddress()
{
    ifaddrs* ifs = nullptr;
    std::string found;
    if (getifaddrs(&ifs) != 0)
        return found;
    // The loop stops at the first usable address, so found holds one address at most.
    for (const ifaddrs* i = ifs; i && found.empty(); i = i->ifa_next) {
        // getifaddrs can list entries without an address and entries of other families, such as
        // link-layer ones; only IPv4 and IPv6 addresses that are not loopback are kept.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) ||
            (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        char text[NI_MAXHOST];
        // getnameinfo needs the length that matches the address family.
        const socklen_t len = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(i->ifa_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            found = text;
    }
    // The list is freed on every path after getifaddrs succeeded, found or not.
    freeifaddrs(ifs);
    return found;
}
#endif

TEST(IsLocalHostTest, LoopbackAndOwnAddressesOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},
        {"LocalHost.", true},
        {"shard.localhost", true},
        {"127.0.0.1", true},
        {"127.45.6.7", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"0.0.0.0", true},
        {"192.0.2.10", false},  // documentation range: nobody's
        {"2001:db8::10", false}, // the same for IPv6
        {"8.8.8.8", false},
        {"::ffff:192.0.2.10", false},
        {"", false},
    };
    for (const auto& [host, local] : cases)
        EXPECT_EQ(IsLocalHost(host), local) << host;
    // The machine's own name, where it resolves from the hosts file.
    nimbrel::testing::console_socket::Start(); // gethostname needs Winsock started
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when
    // gethostname truncates it.
    char name[256] = {};
    addrinfo* found = nullptr;
    // The name is checked only when it resolves, so a machine whose own name has no entry does not
    // fail the test.
    if (gethostname(name, sizeof name - 1) == 0 && getaddrinfo(name, nullptr, nullptr, &found) == 0) {
        // Only the success of the lookup matters, so the result is freed at once.
        freeaddrinfo(found);
        EXPECT_TRUE(IsLocalHost(name)) << name;
    }
    // Machines with no address other than loopback skip this check.
    if (const std::string own = OwnAddress(); !own.empty()) {
        EXPECT_TRUE(IsLocalHost(own)) << own;
    }
}

} // namespace
