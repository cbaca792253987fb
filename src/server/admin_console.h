#pragma once
// The game server's remote admin console: plain TCP on its game port, text
// lines ending CR LF, the password in clear text. A client logs in, then
// sends one command at a time; the server echoes each command, then
// answers, and writes its own time-stamped log lines in between at any
// moment. So answers are told by the echo and by their form, never by
// their place. The server cuts a client that receives more than 80,000
// bytes in 10 s, so the client paces its commands by what it received.
#include "console_password.h"
#include "console_socket.h"
#include "user_error.h"

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

// The game port the server listens on when its settings name none.
inline constexpr int kDefaultGamePort = 2593;

struct ConsoleAddress {
    std::string host; // a name or an address; an IPv6 address without brackets
    int port = kDefaultGamePort;
    // "host:2593", "[::1]:2593": how every message names the server.
    std::string text() const;
};

// "HOST:PORT", "[IPV6]:PORT", or HOST alone (the default game port).
// Throws UserError for an empty host, a port outside 1..65535, or an IPv6
// address with a port but without brackets.
ConsoleAddress ParseConsoleAddress(const std::string& text);

// Whether host is this machine (see net::IsThisMachine): a caller warns
// before the password travels unencrypted to any other host.
bool IsLocalHost(const std::string& host);

// Every failure of the console, with what kind it was.
class ConsoleError : public UserError {
public:
    enum class Kind {
        NoHost,         // the name does not resolve
        Refused,        // nothing listens at the address
        Unreachable,    // the connection could not be made for another reason
        TimedOut,       // no (complete) answer in time
        Closed,         // the server closed the connection
        BadPassword,    // "Bad password for this account."
        PasswordNeeded, // the server asks for a password and none can be had
        FileNotFound,   // LOAD: the server found no such file
        CommandRefused, // "unknown command '...'" for another reason
        NotUnderstood,  // an answer of no known form
        Broken,         // used again after an earlier failure
    };
    ConsoleError(Kind kind, const std::string& text, std::string reason = {})
        : UserError(text, {}, std::move(reason))
        , kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct ConsoleOptions {
    std::chrono::milliseconds connectTimeout{5000};
    // For each step of the login and each command's whole answer.
    std::chrono::milliseconds answerTimeout{10000};
    // After a line of no known form, the answer counts as complete (and
    // not understood) when nothing more comes for this long.
    std::chrono::milliseconds settleTime{1000};
    // At most this many bytes received in any budgetWindow: half of what
    // the server allows, the rest left to its own log lines.
    std::size_t budgetBytes = 40'000;
    std::chrono::milliseconds budgetWindow{10'000};
    // What an answer is assumed to take at most, kept free before a
    // command is sent.
    std::size_t answerReserve = 1024;
    // Each line as sent ("> ...") and received ("< ..."), and each pause
    // for the budget; the password line is shown as "> ********".
    std::function<void(const std::string&)> transcript;
};

enum class ChanceKey { RainChance, ColdChance };

struct ConsoleWeather {
    int rain = 0;
    int cold = 0;
};

// Asked only when the server prompts for a password (not with
// LocalIPAdmin); the Secret it gives is wiped when the login ends.
using PasswordAsker = std::function<Secret()>;

// One logged-in console connection. After any failure it is closed and
// every further call throws ConsoleError (Broken): nothing is retried.
class AdminConsole {
public:
    // How the line of one command's answer is judged.
    enum class Verdict {
        Unrelated, // not part of the answer (a log line, say)
        Part,      // part of it; more may follow
        Last,      // the line that completes it
    };
    // line without its time stamp; stamped: it had one (a log line, which
    // can only be Part of an answer, never Last).
    using Judge = std::function<Verdict(std::string_view line, bool stamped)>;

    // Connects and logs in as account. Throws ConsoleError: NoHost,
    // Refused, Unreachable, TimedOut, Closed, BadPassword, PasswordNeeded
    // (a password prompt and no asker), CommandRefused (a line break or
    // control byte in account or password); UserError from askPassword.
    AdminConsole(ConsoleAddress address, const std::string& account, const PasswordAsker& askPassword,
                 ConsoleOptions options = {});
    ~AdminConsole() = default;
    AdminConsole(const AdminConsole&) = delete;
    AdminConsole& operator=(const AdminConsole&) = delete;

    // Sends one command line and returns the lines of its answer after the
    // echo, time stamps taken off, once judge calls one Last. Left out:
    // lines before the echo, and log lines judged Unrelated. An answer
    // that holds Part lines, or lines without a time stamp judged
    // Unrelated, but no Last line is returned as it is when nothing more
    // comes for settleTime. Throws ConsoleError: TimedOut (nothing, or no
    // echo, in time), Closed, CommandRefused (a line break or control byte
    // in line: it would make a second command), Broken.
    std::vector<std::string> command(const std::string& line, const Judge& judge);

    // LOAD path (relative to the server's working folder): returns when the
    // server answers "Loading path" (its path may differ in letter case and
    // in \ for /). Throws ConsoleError FileNotFound, CommandRefused,
    // NotUnderstood, or as command().
    void load(const std::string& path);

    // SHOW expression: the value between the quotes of the answer
    // "'expression' for 'server' is 'value'". Throws ConsoleError
    // CommandRefused, NotUnderstood, or as command().
    std::string show(const std::string& expression);

    // The sector's value at position (x, y) of map: any position inside a
    // 64 x 64 sector names it. Decimal; a number the server writes with a
    // leading 0 is hexadecimal, as everywhere in its files. Throws as
    // show(), NotUnderstood for a value that is not a number.
    int sectorValue(int x, int y, int map, ChanceKey key);
    ConsoleWeather sectorWeather(int x, int y, int map);

    // "Welcome to <name> Admin Telnet"; empty when the server gave none.
    const std::string& serverName() const { return serverName_; }
    const ConsoleAddress& address() const { return address_; }

private:
    struct Line {
        enum Kind { Text, TimedOut, Closed } kind = Text;
        std::string text;
    };
    void login(const std::string& account, const PasswordAsker& askPassword);
    void send(std::string_view bytes, const std::string& shown, const std::string& what);
    Line nextLine(net::Clock::time_point deadline);
    bool fill(net::Clock::time_point deadline);
    void pace(const std::string& what);
    [[noreturn]] void fail(ConsoleError::Kind kind, const std::string& text, std::string reason = {});
    void log(const std::string& text) const;
    std::string within() const;

    ConsoleAddress address_;
    ConsoleOptions options_;
    net::TcpStream stream_;
    std::string input_;
    std::string closeReason_;
    bool closed_ = false; // the server's end: what is in input_ is all there will be
    bool broken_ = false;
    std::deque<std::pair<net::Clock::time_point, std::size_t>> received_;
    std::string serverName_;
    const Secret* hidden_ = nullptr; // the password, while the login may echo it
};

} // namespace nimbrel
