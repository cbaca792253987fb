// Where the console password comes from: a private file, the environment,
// or a terminal with echo off that comes back on however the entry ends.
#include "console_password.h"

#include "scratch.h"
#include "user_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace nimbrel;
using nimbrel::testing::WriteFile;

namespace {

constexpr const char* kPassword = "c0rrect-h0rse";

// The environment as the program reads it; empty: unset. UTF-8.
void SetVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    const std::u8string text(value.begin(), value.end());
    _wputenv_s(std::filesystem::path(name).wstring().c_str(), std::filesystem::path(text).wstring().c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

class ConsolePasswordTest : public nimbrel::testing::TempDirTest {
protected:
    void TearDown() override
    {
        SetVariable(kPasswordVariable, "");
        TempDirTest::TearDown();
    }
    // Windows has no mode bits beyond read-only: the file's ACL guards it.
    std::string passwordFile(const std::string& content, [[maybe_unused]] unsigned mode)
    {
        const std::string p = path("console.pw");
        WriteFile(p, content);
#ifndef _WIN32
        chmod(p.c_str(), mode);
#endif
        return p;
    }
};

TEST_F(ConsolePasswordTest, FileGivesItsFirstLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"c0rrect-h0rse", kPassword},
        {"c0rrect-h0rse\n", kPassword},
        {"c0rrect-h0rse\r\nsecond line\n", kPassword},
        {" spaces stay \n", " spaces stay "},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        for (const unsigned mode : {0600, 0400, 0200 | 0400 | 0020}) // group may write but not read
            EXPECT_EQ(ReadPasswordFile(passwordFile(content, mode)).view(), expected);
    }
    const std::string longest(kMaxPasswordBytes, 'x');
    EXPECT_EQ(ReadPasswordFile(passwordFile(longest + "\n", 0600)).view(), longest);
}

TEST_F(ConsolePasswordTest, FileRefusedWithWhyAndNeverItsContent)
{
    struct Case {
        const char* what;
        std::string content;
        unsigned mode;
        std::string text; // with FILE for the file's full path
    };
    const Case cases[] = {
#ifndef _WIN32
        {"group may read", kPassword, 0640,
         "The password file FILE may be read by group or others (mode 0640): make it private with chmod 600"},
        {"others may read", kPassword, 0604,
         "The password file FILE may be read by group or others (mode 0604): make it private with chmod 600"},
        {"anyone may read", kPassword, 0644,
         "The password file FILE may be read by group or others (mode 0644): make it private with chmod 600"},
#endif
        {"empty first line", std::string("\n") + kPassword, 0600,
         "The password file FILE holds no password on its first line"},
        {"empty file", "", 0600, "The password file FILE holds no password on its first line"},
        {"too long", std::string(kMaxPasswordBytes + 1, 'x') + kPassword, 0600,
         "The first line of the password file FILE is longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = passwordFile(c.content, c.mode);
        try {
            ReadPasswordFile(file);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& e) {
            std::string expected = c.text;
            expected.replace(expected.find("FILE"), 4, file);
            EXPECT_EQ(e.what(), expected);
            EXPECT_EQ(OneLineMessage(e).find(kPassword), std::string::npos);
        }
    }
}

TEST_F(ConsolePasswordTest, OnlyARegularFileIsRead)
{
    const std::string dir = path("dir.pw");
    std::filesystem::create_directory(dir_ / "dir.pw");
#ifdef _WIN32 // no FIFOs in a folder there
    const std::vector<std::string> notFiles = {dir};
#else
    const std::string fifo = path("fifo.pw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> notFiles = {fifo, dir, "/dev/null"};
#endif
    for (const std::string& p : notFiles) {
        try {
            ReadPasswordFile(p); // a FIFO would block here if it were opened
            ADD_FAILURE() << p << " accepted";
        } catch (const UserError& e) {
            EXPECT_EQ(std::string(e.what()), "The password file " + p + " is not a regular file");
        }
    }
    try {
        ReadPasswordFile(path("missing.pw"));
        ADD_FAILURE() << "a missing file accepted";
    } catch (const UserError& e) {
        EXPECT_EQ(OneLineMessage(e), "Cannot read the password file " + path("missing.pw") +
                                         ". (No such file or directory)");
    }
}

TEST_F(ConsolePasswordTest, AGivenFileComesBeforeTheEnvironment)
{
    SetVariable(kPasswordVariable, "from-the-environment");
    EXPECT_EQ(ReadConsolePassword({passwordFile(kPassword, 0600), ""}).view(), kPassword);
    EXPECT_EQ(ReadConsolePassword({"", ""}).view(), "from-the-environment");
    // Any letters, as UTF-8 (the bytes the server is sent).
    const std::string letters = "heslo-\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD-\xCE\xBA\xCF\x89\xCE\xB4";
    SetVariable(kPasswordVariable, letters);
    EXPECT_EQ(ReadConsolePassword({"", ""}).view(), letters);
    SetVariable(kPasswordVariable, std::string(kMaxPasswordBytes + 1, 'x'));
    EXPECT_THROW(ReadConsolePassword({"", ""}), UserError);
}

TEST(SecretTest, MovesWithoutCopiesAndWipes)
{
    Secret a(kPassword);
    const char* bytes = a.view().data();
    Secret b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view().data(), bytes); // the same buffer, not a copy left behind
    Secret c = b.copy();
    EXPECT_EQ(c.view(), kPassword);
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), kPassword);
}

#ifndef _WIN32
// Pseudo-terminals and signals: the Windows console's echo needs a real
// console, which a test run has not.

// A pseudo-terminal: the test types on the master side.
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty()
    {
        close(slave_);
        close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return slave_ >= 0; }
    int slave() const { return slave_; }
    bool echoes() const
    {
        termios t{};
        tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) != 0;
    }
    // What the program wrote, until text has come (or 5 s).
    std::string readUntil(const std::string& text)
    {
        std::string seen;
        while (seen.find(text) == std::string::npos) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen;
    }
    void type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }

private:
    int master_ = -1, slave_ = -1;
};

TEST(AskPasswordTest, ReadsALineWithoutEcho)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.echoes());
    std::string got;
    std::thread asker([&] { got = std::string(AskPasswordOn(pty.slave(), pty.slave(), "Password: ").view()); });
    EXPECT_EQ(pty.readUntil("Password: "), "Password: ");
    EXPECT_FALSE(pty.echoes());
    pty.type(std::string(kPassword) + "\n");
    asker.join();
    EXPECT_EQ(got, kPassword);
    EXPECT_TRUE(pty.echoes());
    // Only the line end shows on the terminal, never what was typed.
    EXPECT_EQ(pty.readUntil("\n").find(kPassword), std::string::npos);
}

// Ctrl+C during the entry: the terminal echoes again, and the program's
// own handling of the signal happens: the end by default, or its handler
// and an "interrupted" failure.
TEST(AskPasswordTest, ASignalRestoresTheTerminal)
{
    for (const bool ownHandler : {false, true}) {
        SCOPED_TRACE(ownHandler ? "the program's own handler" : "the default action");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const pid_t child = fork();
        if (child == 0) {
            if (ownHandler) {
                struct sigaction act {};
                act.sa_handler = [](int) {};
                sigaction(SIGINT, &act, nullptr);
            }
            try {
                AskPasswordOn(pty.slave(), pty.slave(), "Password: ");
                _exit(1);
            } catch (const UserError& e) {
                _exit(std::string(e.what()) == "Password entry interrupted" ? 3 : 2);
            }
        }
        ASSERT_NE(pty.readUntil("Password: ").find("Password: "), std::string::npos);
        EXPECT_FALSE(pty.echoes());
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        if (ownHandler)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(pty.echoes());
    }
}
#endif

} // namespace
