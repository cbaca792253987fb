/*
 * Runs a line-based text session with a game server's remote admin console over a network stream.
 * The constructor connects and then logs in by answering the greeting, "Login:" and "Password:"
 * prompts. command() is the core of every later request: it paces the send, writes one line, skips
 * input until the line's own echo, and lets a caller's judge sort each later line into the answer
 * until a final line arrives or the answer goes quiet. load, show and the sector queries build on
 * it. Input is collected in input_ by fill() and split into lines by nextLine(). Arrival sizes
 * feed pace()'s byte budget, and fail() marks the console broken so every later command is
 * refused.
 */
#include "admin_console.h"

#include "platform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string.h>
#include <thread>

namespace nimbrel {

namespace {

using net::Clock;
using Kind = ConsoleError::Kind;

// A line longer than this without an end is no answer of the console's.
constexpr std::size_t kMaxLine = 16 * 1024;
// Quoted keeps at most this many characters of a server's line and marks the cut with "...".
constexpr std::size_t kQuoteLength = 200;

// Compares byte by byte with ASCII case folded; strings of unequal length fail before any byte is
// looked at.
bool IEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimRight(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string_view Trim(std::string_view text)
{
    text = TrimRight(text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return text;
}

// Counts consecutive decimal digits starting at index at; gives 0 when at is at or past the end.
std::size_t Digits(std::string_view text, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < text.size() && std::isdigit(static_cast<unsigned char>(text[at + n])))
        ++n;
    return n;
}

// The server's log lines begin with a time stamp, "09:09:" or "09:09:0:".
// Returns the line without it, and whether there was one.
std::pair<bool, std::string_view> WithoutStamp(std::string_view line)
{
    // The first two fields must each be one or two digits followed by ':'. The third may have any
    // number of digits and is taken only when a ':' follows. "09:09:0:hi" gives {true, "hi"}, and
    // "12:hi" gives {false, "12:hi"} because "hi" holds no digits.
    std::size_t at = 0;
    for (int field = 0; field < 2; ++field) {
        const std::size_t n = Digits(line, at);
        if (n == 0 || n > 2 || at + n >= line.size() || line[at + n] != ':')
            return {false, line};
        at += n + 1;
    }
    if (const std::size_t n = Digits(line, at); n > 0 && at + n < line.size() && line[at + n] == ':')
        at += n + 1;
    return {true, line.substr(at)};
}

// Bytes below 0x20 and DEL count, so a CR or LF that would end a console line early is caught;
// bytes above 0x7f pass.
bool HasControls(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A server's line as messages quote it: in quotes, cut when very long.
std::string Quoted(std::string_view text)
{
    if (text.size() > kQuoteLength)
        return "'" + std::string(text.substr(0, kQuoteLength)) + "...'";
    return "'" + std::string(text) + "'";
}

// Rounds to tenths and drops a zero tenth: 1250 ms gives 13 tenths and "1.3 s", while 2000 ms
// gives "2 s".
std::string Seconds(std::chrono::milliseconds ms)
{
    const long long tenths = (ms.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

// A value as the server writes numbers: decimal, or hexadecimal after a
// leading 0; an optional minus sign.
bool ParseNumber(std::string_view text, int& value)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // A single "0" stays decimal. "064" becomes "64" in base 16, which is 100.
    if (text.size() > 1 && text.front() == '0') {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    // The cap is checked on the magnitude before the sign is applied, so values run from
    // -2147483647 to 2147483647.
    if (ec != std::errc() || end != text.data() + text.size() || parsed > 0x7fffffff)
        return false;
    value = static_cast<int>(negative ? -parsed : parsed);
    return true;
}

// The server may name a file its own way: another letter case, or
// backslashes on Windows.
bool SamePath(std::string_view a, std::string_view b)
{
    // Backslash and slash compare equal and letters fold case; there is no other normalisation, so
    // the lengths must match exactly.
    const auto norm = [](char c) { return c == '\\' ? '/' : std::tolower(static_cast<unsigned char>(c)); };
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return norm(x) == norm(y); });
}

// The server's "unknown command 'COMMAND'" for this command.
bool IsUnknownCommand(std::string_view line, std::string_view command)
{
    // For command "LOAD a", the line "unknown command 'LOAD a'  " matches: trailing spaces are
    // trimmed, a closing quote is required, and the name inside is compared without case.
    constexpr std::string_view kUnknown = "unknown command '";
    if (!IStartsWith(line, kUnknown))
        return false;
    const std::string_view named = TrimRight(line.substr(kUnknown.size()));
    return named.size() > 1 && named.back() == '\'' && IEquals(named.substr(0, named.size() - 1), command);
}

} // namespace

std::string ConsoleAddress::text() const
{
    // A host holding ':' is bracketed, so "::1" with port 5000 reads "[::1]:5000", the same form
    // that ParseConsoleAddress accepts.
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

// Takes either a bracketed IPv6 host or a host with at most one ':'. Without a port part, the port
// stays as ConsoleAddress holds it. "a:b:c", ":80" and "host:" all throw.
ConsoleAddress ParseConsoleAddress(const std::string& text)
{
    const auto bad = [&](const std::string& why) {
        return UserError("'" + text + "' is not a console address: " + why + " (expected HOST:PORT, e.g. 127.0.0.1:" +
                         std::to_string(kDefaultGamePort) + ")");
    };
    ConsoleAddress address;
    std::string_view rest = text;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            throw bad("the ']' after the IPv6 address is missing");
        address.host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            throw bad("a ':' must follow the ']'");
    } else {
        const std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos)
            throw bad("an IPv6 address goes in brackets, as [::1]:" + std::to_string(kDefaultGamePort));
        address.host = std::string(rest.substr(0, colon));
        // The ':' is kept in rest so that the shared step below strips it for both forms.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (address.host.empty() || HasControls(address.host) || address.host.find(' ') != std::string::npos)
        throw bad("no host name");
    if (!rest.empty()) {
        rest.remove_prefix(1); // the ':'
        int port = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || port < 1 || port > 65535)
            throw bad("the port must be a number from 1 to 65535");
        address.port = port;
    }
    return address;
}

bool IsLocalHost(const std::string& host)
{
    return net::IsThisMachine(host);
}

AdminConsole::AdminConsole(ConsoleAddress address, const std::string& account, const PasswordAsker& askPassword,
                           ConsoleOptions options)
    : address_(std::move(address))
    , options_(std::move(options))
{
    // The account is checked before connecting, so a bad name sends nothing.
    if (account.empty())
        fail(Kind::CommandRefused, "No account name given for the server's console");
    if (HasControls(account))
        fail(Kind::CommandRefused, "The account name " + Quoted(account) + " holds a control character");
    const net::NetResult r =
        stream_.connect(address_.host, address_.port, Clock::now() + options_.connectTimeout);
    // Every failing case ends in fail(), which throws, so none of them falls into the next.
    switch (r.status) {
    case net::NetStatus::Done:
        break;
    case net::NetStatus::NoHost:
        fail(Kind::NoHost, "Cannot find the server's host " + Quoted(address_.host), r.reason);
    case net::NetStatus::Refused:
        fail(Kind::Refused, "The server at " + address_.text() +
                                " refused the connection (is it running, and is this its game port?)");
    case net::NetStatus::TimedOut:
        fail(Kind::TimedOut, "The server at " + address_.text() + " did not accept the connection within " +
                                 Seconds(options_.connectTimeout) +
                                 " (is the address right, and does a firewall let its game port through?)");
    case net::NetStatus::Closed:
    case net::NetStatus::Failed:
        fail(Kind::Unreachable, "Cannot connect to the server at " + address_.text(), r.reason);
    }
    log("(connected to " + address_.text() + ")");
    // Logging in is part of construction, so a constructed console is already logged in.
    login(account, askPassword);
}

void AdminConsole::login(const std::string& account, const PasswordAsker& askPassword)
{
    const std::string server = "The server at " + address_.text();
    const std::string quotedAccount = Quoted(account);
    // A line holding one space opens the console rather than the game.
    send(" \r\n", " ", "at the console's greeting (is this its game port?)");
    auto deadline = Clock::now() + options_.answerTimeout;
    // One answerTimeout covers the whole greeting rather than each line. A banner "Welcome to Foo
    // Admin Telnet" sets serverName_ to "Foo"; the strict size check keeps that name from being
    // empty.
    for (;;) {
        const Line line = nextLine(deadline);
        if (line.kind == Line::Closed)
            fail(Kind::Closed, server + " closed the connection at the console's greeting (is this its game port?)",
                 closeReason_);
        if (line.kind == Line::TimedOut)
            fail(Kind::TimedOut,
                 server + " did not answer the console's greeting " + within() + " (is this its game port?)");
        const std::string_view body = Trim(WithoutStamp(line.text).second);
        constexpr std::string_view kBanner = "Welcome to ", kTelnet = " Admin Telnet";
        if (IStartsWith(body, kBanner) && body.size() > kBanner.size() + kTelnet.size() &&
            IEquals(body.substr(body.size() - kTelnet.size()), kTelnet))
            serverName_ = std::string(body.substr(kBanner.size(), body.size() - kBanner.size() - kTelnet.size()));
        if (IEquals(body, "Login:"))
            break;
    }

    send(account + "\r\n", account, "after the account name " + quotedAccount);
    deadline = Clock::now() + options_.answerTimeout;
    bool passwordSent = false;
    // hidden_ points at the password so log() masks any line holding it. Forget clears hidden_ on
    // every way out, including throws, before password is destroyed.
    Secret password; // kept to the end of the login only to keep it out of the transcript
    struct Forget {
        const Secret*& hidden;
        ~Forget() { hidden = nullptr; }
    } forget{hidden_};
    for (;;) {
        const Line line = nextLine(deadline);
        const std::string after = passwordSent ? " the password of account " + quotedAccount
                                               : " the account name " + quotedAccount;
        if (line.kind == Line::Closed)
            fail(Kind::Closed,
                 server + " closed the connection after" + after +
                     (passwordSent ? std::string() : std::string(" (is it an administrator's account?)")),
                 closeReason_);
        if (line.kind == Line::TimedOut)
            fail(Kind::TimedOut, server + " did not answer" + after + " " + within());
        const std::string_view body = Trim(WithoutStamp(line.text).second);
        if (IStartsWith(body, "Welcome to the Remote Admin Console"))
            break;
        if (IStartsWith(body, "Bad password"))
            fail(Kind::BadPassword, server + " refused the password of account " + quotedAccount);
        // Only the first "Password:" prompt is answered; a repeated prompt and every other line
        // are skipped until the welcome line or "Bad password".
        if (!IEquals(body, "Password:") || passwordSent)
            continue;
        if (!askPassword)
            fail(Kind::PasswordNeeded,
                 server + " asks for the password of account " + quotedAccount + ", and none was given");
        password = askPassword();
        hidden_ = &password;
        if (HasControls(password.view()))
            fail(Kind::CommandRefused, "The password of account " + quotedAccount +
                                           " holds a control character, which the console cannot take");
        // The password and its CRLF are copied into a plain buffer rather than a std::string. wipe
        // is declared after wire, so it is destroyed first and hands the bytes to platform::Wipe
        // before the buffer is freed.
        const std::size_t size = password.size() + 2;
        const std::unique_ptr<char[]> wire(new char[size]);
        std::memcpy(wire.get(), password.view().data(), password.size());
        wire[size - 2] = '\r';
        wire[size - 1] = '\n';
        struct Wipe {
            char* bytes;
            std::size_t size;
            ~Wipe() { platform::Wipe(bytes, size); }
        } wipe{wire.get(), size};
        // The transcript shows the stars, never the bytes sent.
        send({wire.get(), size}, "********", "after the password of account " + quotedAccount);
        passwordSent = true;
        // The deadline restarts after the password, because the server answers it only once it has
        // checked the password.
        deadline = Clock::now() + options_.answerTimeout;
    }
    log("(logged in as " + account + ")");
}

// A console that failed before refuses here, because fail() closed its stream. Control characters
// are refused before anything is sent, since they would split the command into more than one
// console line.
std::vector<std::string> AdminConsole::command(const std::string& commandLine, const Judge& judge)
{
    if (broken_)
        fail(Kind::Broken,
             "The connection to the server at " + address_.text() + " was given up after an earlier failure");
    if (HasControls(commandLine))
        fail(Kind::CommandRefused,
             "The command " + Quoted(commandLine) +
                 " holds a line break or control character, which the console cannot take");
    const std::string server = "The server at " + address_.text();
    const std::string quoted = Quoted(commandLine);
    pace(commandLine);
    send(commandLine + "\r\n", commandLine, "before it received " + quoted);
    const auto deadline = Clock::now() + options_.answerTimeout;
    std::vector<std::string> answer;
    bool echoed = false;
    // Once a line is kept, the wait shrinks to settleTime after it, so an answer with no final
    // line ends once the server goes quiet.
    Clock::time_point settled = Clock::time_point::max(); // once a line of the answer has come
    const std::string_view expected = TrimRight(commandLine);
    for (;;) {
        const Line line = nextLine(std::min(deadline, settled));
        if (line.kind == Line::Closed)
            fail(Kind::Closed, server + " closed the connection while Nimbrel waited for the answer to " + quoted,
                 closeReason_);
        // A timeout with lines in hand is a normal end; only a silent server fails.
        if (line.kind == Line::TimedOut) {
            if (!answer.empty())
                return answer;
            fail(Kind::TimedOut, server + " did not answer " + quoted + " " + within());
        }
        const auto [stamped, body] = WithoutStamp(line.text);
        if (!echoed) {
            // What came before the echo belongs to something earlier.
            echoed = !stamped && IEquals(TrimRight(body), expected);
            continue;
        }
        const Verdict verdict = judge(TrimRight(body), stamped);
        // A stamped line judged Last does not end the answer; it is kept as a part instead.
        if (verdict == Verdict::Last && !stamped) {
            answer.emplace_back(TrimRight(body));
            return answer;
        }
        // Unrelated lines are dropped only when stamped or blank, so unrelated unstamped text
        // still lands in the answer.
        if (verdict == Verdict::Unrelated && (stamped || Trim(body).empty()))
            continue;
        answer.emplace_back(TrimRight(body));
        settled = Clock::now() + options_.settleTime;
    }
}

// The answer is never empty here: command() returns only after adding a final line or with lines
// already kept, so back() and front() are safe.
void AdminConsole::load(const std::string& path)
{
    const std::string commandLine = "LOAD " + path;
    const auto samePath = [&](std::string_view named) { return SamePath(named, path); };
    const auto notFound = [&](std::string_view line) {
        constexpr std::string_view kCannot = "Can't find file '";
        const std::size_t at = line.find(kCannot);
        if (!IStartsWith(line, "ERROR:") || at == std::string_view::npos)
            return false;
        const std::string_view named = line.substr(at + kCannot.size());
        return samePath(named.substr(0, named.find('\'')));
    };
    const std::vector<std::string> answer = command(commandLine, [&](std::string_view line, bool stamped) {
        // 8 is the length of "Loading ".
        const bool loading = IStartsWith(line, "Loading ") && samePath(line.substr(8));
        if (!stamped && (loading || IsUnknownCommand(line, commandLine)))
            return Verdict::Last;
        // The server's error may come as a log line, time stamp and all.
        if (notFound(line) || (!stamped && IStartsWith(line, "ERROR:")))
            return Verdict::Part;
        return Verdict::Unrelated;
    });
    const std::string server = "The server at " + address_.text();
    const std::string& last = answer.back();
    if (IStartsWith(last, "Loading "))
        return;
    // A not-found error found anywhere in the answer wins over an unknown-command final line.
    if (std::any_of(answer.begin(), answer.end(), notFound))
        fail(Kind::FileNotFound, server + " could not find the file " + Quoted(path) +
                                     " (it looks for it relative to its own working folder)");
    if (IsUnknownCommand(last, commandLine)) {
        // The first "ERROR:" line explains the refusal better than the unknown-command line, which
        // is quoted only when there is no error line.
        const auto error = std::find_if(answer.begin(), answer.end(),
                                        [](const std::string& line) { return IStartsWith(line, "ERROR:"); });
        fail(Kind::CommandRefused, server + " did not carry out " + Quoted(commandLine) + ": it answered " +
                                       Quoted(error != answer.end() ? *error : last));
    }
    fail(Kind::NotUnderstood, server + " answered " + Quoted(commandLine) + " with " + Quoted(answer.front()) +
                                  ", which Nimbrel does not understand");
}

std::string AdminConsole::show(const std::string& expression)
{
    const std::string commandLine = "SHOW " + expression;
    const std::string head = "'" + expression + "' for '";
    // A value line reads "'EXPR' for 'OBJ' is 'VALUE'". rfind finds the last "' is '" and checks
    // that it lies after the head.
    const auto isValue = [&](std::string_view line) {
        const std::size_t is = line.rfind("' is '");
        return IStartsWith(line, head) && line.size() > head.size() + 6 && line.back() == '\'' &&
            is != std::string_view::npos && is >= head.size();
    };
    const std::vector<std::string> answer = command(commandLine, [&](std::string_view line, bool stamped) {
        if (stamped)
            return Verdict::Unrelated;
        if (isValue(line) || IsUnknownCommand(line, commandLine))
            return Verdict::Last;
        return IStartsWith(line, "ERROR:") ? Verdict::Part : Verdict::Unrelated;
    });
    const std::string server = "The server at " + address_.text();
    const std::string& last = answer.back();
    if (isValue(last)) {
        // For "'E' for 'B' is '42'", at points just past "' is '" at the '4', and the length stops
        // before the closing quote, giving "42".
        const std::size_t at = last.rfind("' is '") + 6;
        return last.substr(at, last.size() - 1 - at);
    }
    if (IsUnknownCommand(last, commandLine)) {
        const auto error = std::find_if(answer.begin(), answer.end(),
                                        [](const std::string& line) { return IStartsWith(line, "ERROR:"); });
        fail(Kind::CommandRefused, server + " did not carry out " + Quoted(commandLine) + ": it answered " +
                                       Quoted(error != answer.end() ? *error : last));
    }
    fail(Kind::NotUnderstood, server + " answered " + Quoted(commandLine) + " with " + Quoted(answer.front()) +
                                  ", which Nimbrel does not understand");
}

int AdminConsole::sectorValue(int x, int y, int map, ChanceKey key)
{
    // x 10, y 20 and map 3 give "SERV.MAP(10,20,0,3).SECTOR.RAINCHANCE".
    const std::string expression = "SERV.MAP(" + std::to_string(x) + "," + std::to_string(y) + ",0," +
        std::to_string(map) + ").SECTOR." + (key == ChanceKey::RainChance ? "RAINCHANCE" : "COLDCHANCE");
    const std::string value = show(expression);
    int number = 0;
    // The value is trimmed and read as the server writes numbers, so "064" reads as 100.
    if (!ParseNumber(Trim(value), number))
        fail(Kind::NotUnderstood, "The server at " + address_.text() + " answered " + Quoted("SHOW " + expression) +
                                      " with the value " + Quoted(value) + ", which is not a number");
    return number;
}

ConsoleWeather AdminConsole::sectorWeather(int x, int y, int map)
{
    ConsoleWeather weather;
    // Two round trips are made, rain first; a failure on either throws, and no partial result is
    // returned.
    weather.rain = sectorValue(x, y, map, ChanceKey::RainChance);
    weather.cold = sectorValue(x, y, map, ChanceKey::ColdChance);
    return weather;
}

void AdminConsole::send(std::string_view bytes, const std::string& shown, const std::string& what)
{
    // Any status other than Done or TimedOut is reported as the server closing the connection.
    const net::NetResult r = stream_.sendAll(bytes, Clock::now() + options_.answerTimeout);
    if (r.status == net::NetStatus::Done) {
        log("> " + shown);
        return;
    }
    const std::string server = "The server at " + address_.text();
    if (r.status == net::NetStatus::TimedOut)
        fail(Kind::TimedOut, server + " took nothing more " + within() + " " + what);
    fail(Kind::Closed, server + " closed the connection " + what, r.reason);
}

AdminConsole::Line AdminConsole::nextLine(Clock::time_point deadline)
{
    for (;;) {
        // A line ends at LF, and one trailing CR is dropped, so both CRLF and bare LF endings
        // work.
        if (const std::size_t end = input_.find('\n'); end != std::string::npos) {
            Line line{Line::Text, input_.substr(0, end)};
            input_.erase(0, end + 1);
            if (!line.text.empty() && line.text.back() == '\r')
                line.text.pop_back();
            log("< " + line.text);
            return line;
        }
        // Prompts may come without a line end: nothing more follows them
        // until the client answers.
        const std::string_view tail = Trim(input_);
        // A bare prompt, an overlong run without LF, or leftover text after the close is handed
        // out whole and clears input_. Without this, a prompt would wait forever for an LF that
        // never comes.
        if (IEquals(tail, "Login:") || IEquals(tail, "Password:") || input_.size() > kMaxLine ||
            (closed_ && !input_.empty())) {
            Line line{Line::Text, std::move(input_)};
            input_.clear();
            log("< " + line.text);
            return line;
        }
        // Closed is reported only once all buffered text has been handed out.
        if (closed_)
            return {Line::Closed, {}};
        if (!fill(deadline))
            return {Line::TimedOut, {}};
    }
}

// Returns false only on timeout. Any arrival is logged in received_ for pace(); any other non-Done
// status marks the stream closed and keeps the reason, yet still returns true so that nextLine()
// sees closed_.
bool AdminConsole::fill(Clock::time_point deadline)
{
    const std::size_t before = input_.size();
    const net::NetResult r = stream_.receive(input_, 64 * 1024, deadline);
    if (r.status == net::NetStatus::TimedOut)
        return false;
    if (input_.size() > before)
        received_.emplace_back(Clock::now(), input_.size() - before);
    if (r.status != net::NetStatus::Done) {
        closed_ = true;
        closeReason_ = r.reason;
        log("(the server closed the connection)");
    }
    return true;
}

void AdminConsole::pace(const std::string& what)
{
    const auto closedBefore = [&] {
        fail(Kind::Closed,
             "The server at " + address_.text() + " closed the connection before Nimbrel sent " + Quoted(what),
             closeReason_);
    };
    // What already waits to be read counts as well.
    while (!closed_ && fill(Clock::now())) {
    }
    if (closed_)
        closedBefore();
    for (;;) {
        const auto now = Clock::now();
        // Entries older than budgetWindow no longer count. With budgetBytes 4096 and answerReserve
        // 1024, 3500 recent bytes give 4524, so the send waits.
        while (!received_.empty() && received_.front().first + options_.budgetWindow <= now)
            received_.pop_front();
        std::size_t recent = 0;
        for (const auto& [when, bytes] : received_)
            recent += bytes;
        if (received_.empty() || recent + options_.answerReserve <= options_.budgetBytes)
            return;
        // Waits until the oldest bytes leave the window, taking in what
        // comes meanwhile (it counts too).
        const auto until = received_.front().first + options_.budgetWindow;
        log("(waiting " + Seconds(std::chrono::ceil<std::chrono::milliseconds>(until - now)) + ": " +
            std::to_string(recent) + " bytes received in the last " + Seconds(options_.budgetWindow) + ")");
        // fill() returns true on data or close, so a close during the wait throws at once and does
        // not spin until until.
        while (Clock::now() < until)
            if (fill(until) && closed_)
                closedBefore();
    }
}

// Always throws. The stream is closed first, and broken_ makes every later command() fail with
// Kind::Broken.
void AdminConsole::fail(Kind kind, const std::string& text, std::string reason)
{
    broken_ = true;
    stream_.close();
    log("(failed: " + text + ")");
    throw ConsoleError(kind, text, std::move(reason));
}

void AdminConsole::log(const std::string& text) const
{
    // Without a transcript callback, logging does nothing.
    if (!options_.transcript)
        return;
    // A server that echoed the password would not get it into the transcript.
    if (hidden_ && !hidden_->empty() && text.find(hidden_->view()) != std::string::npos)
        options_.transcript("< (a line holding the password, not shown)");
    else
        options_.transcript(text);
}

std::string AdminConsole::within() const
{
    // An answerTimeout of 5000 ms reads "within 5 s".
    return "within " + Seconds(options_.answerTimeout);
}

} // namespace nimbrel
