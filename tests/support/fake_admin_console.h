#pragma once
// A game server's remote admin console on 127.0.0.1, in a thread of the
// test: the login, the echo, LOAD and SHOW as the real server speaks them
// (a name loaded once cached, a position outside its map on sector 0,0),
// its time-stamped log lines in between, and the ways it fails. It reads
// the files it loads with a small parser of its own, so that a test of
// Nimbrel's sections does not check Nimbrel's writer with its own reader.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#undef ReplaceFile // the A/W macro of windows.h, not the class of that name
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace nimbrel::testing {

// The few socket calls below, in the form of each system: Winsock on
// Windows (started once for the test program; its sockets are not file
// descriptors and are not inherited by a child), BSD sockets elsewhere.
namespace console_socket {
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNone = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline constexpr short kReadable = POLLRDNORM;
inline constexpr short kWritable = POLLWRNORM;
inline constexpr int kNoSignal = 0; // Winsock raises no signal on a closed peer

// Winsock answers nothing before WSAStartup; the test program keeps it.
inline bool Start()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline Socket Open()
{
    if (!Start())
        return kNone;
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
inline Socket Accept(Socket listener) { return ::accept(listener, nullptr, nullptr); }
inline void Close(Socket s) { closesocket(s); }
inline int Poll(PollEntry* entries, unsigned count, int millis) { return WSAPoll(entries, count, millis); }
inline bool SetNonBlocking(Socket s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using Socket = int;
inline constexpr Socket kNone = -1;
using PollEntry = pollfd;
inline constexpr short kReadable = POLLIN;
inline constexpr short kWritable = POLLOUT;
inline constexpr int kNoSignal = MSG_NOSIGNAL;

inline bool Start() { return true; }
inline Socket Open() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline Socket Accept(Socket listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void Close(Socket s) { close(s); }
inline int Poll(PollEntry* entries, unsigned count, int millis) { return poll(entries, count, millis); }
inline bool SetNonBlocking(Socket s) { return fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }
#endif

// A socket on 127.0.0.1 with a port of the system's choice, bound (and
// listening with the backlog given, unless it is negative); kNone on failure.
inline Socket BoundToLoopback(int backlog, int& port, sockaddr_in& addr)
{
    const Socket s = Open();
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s == kNone || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog >= 0 && listen(s, backlog) != 0) || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != kNone)
            Close(s);
        return kNone;
    }
    port = ntohs(addr.sin_port);
    return s;
}

// What wakes a thread waiting in Poll: a pipe where Poll takes one, a
// loopback connection on Windows, whose WSAPoll takes sockets only.
class Wake {
public:
    Wake()
    {
#ifdef _WIN32
        sockaddr_in addr{};
        int port = 0;
        const Socket listener = BoundToLoopback(1, port, addr);
        ends_[1] = Open();
        if (listener == kNone || ends_[1] == kNone ||
            ::connect(ends_[1], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            (ends_[0] = Accept(listener)) == kNone)
            std::abort();
        Close(listener);
#else
        if (pipe2(ends_, O_CLOEXEC) != 0)
            std::abort();
#endif
    }
    ~Wake()
    {
        Close(ends_[0]);
        Close(ends_[1]);
    }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    Socket waiting() const { return ends_[0]; }
    void signal()
    {
#ifdef _WIN32
        ::send(ends_[1], "x", 1, 0);
#else
        (void)!write(ends_[1], "x", 1);
#endif
    }

private:
    Socket ends_[2] = {kNone, kNone};
};
} // namespace console_socket

class FakeAdminConsole {
public:
    struct Tamper {
        int x = 0, y = 0, map = 0; // any position inside the sector
        std::string key;           // "RAINCHANCE" or "COLDCHANCE"
        int value = 0;             // what SHOW answers instead of the loaded value
    };
    struct Options {
        std::string serverName = "Nimbrel Test Shard";
        std::map<std::string, std::string> accounts{{"admin", "Tr0ub4dor&3-pw"}}; // account -> password
        // LocalIPAdmin=1: a local connection needs no password.
        bool localIpAdmin = false;
        // LOAD takes relative paths here.
        std::filesystem::path workDir;
        // The maps the server declares, by number: width and height. A
        // position outside its map lands on the map's sector 0,0, as the
        // real server files it. Empty: every position is on its map.
        std::map<int, std::pair<int, int>> maps;
        // Time-stamped log lines before and after every prompt, echo and
        // answer line, and logBurst more after every answer.
        bool logLines = false;
        int logBurst = 0;
        // "Login:" and "Password:" without CR LF, as a terminal prompt.
        bool promptsWithoutLineEnd = false;
        // Every write goes out in pieces of this many bytes (0: whole).
        std::size_t splitWrites = 0;
        // From the Nth line received on (1 = the first), nothing is
        // answered any more, or the connection is closed at once.
        int silentFromLine = 0;
        int cutAtLine = 0;
        // LOAD answers with the not-found error whether the file is there or not.
        bool loadNotFound = false;
        std::optional<Tamper> tamper;
        // Commands answered with these lines (after the echo) instead, for
        // answers of forms the real server is not known to give.
        std::map<std::string, std::vector<std::string>> cannedAnswers;
        // The real server's cut: a client about to receive more than this
        // in cutWindow is disconnected.
        std::size_t cutBytes = 80'000;
        std::chrono::milliseconds cutWindow{10'000};
    };

    explicit FakeAdminConsole(Options options)
        : options_(std::move(options))
    {
        sockaddr_in addr{};
        listener_ = console_socket::BoundToLoopback(4, port_, addr);
        if (listener_ == console_socket::kNone)
            std::abort();
        thread_ = std::thread([this] { run(); });
    }
    ~FakeAdminConsole()
    {
        wake_.signal();
        thread_.join();
        console_socket::Close(listener_);
    }
    FakeAdminConsole(const FakeAdminConsole&) = delete;
    FakeAdminConsole& operator=(const FakeAdminConsole&) = delete;

    int port() const { return port_; }

    // Every line received, CR LF taken off, over all connections.
    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // Every byte received, as it came.
    std::string wire() const
    {
        const std::lock_guard lock(mutex_);
        return wire_;
    }
    // Every byte sent.
    std::string sent() const
    {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    bool cutForFlooding() const { return flooded_; }
    // What SHOW gives for the sector holding (x, y) of map: the value last
    // loaded, 0 when none was.
    int value(int x, int y, int map, const std::string& key) const
    {
        const std::lock_guard lock(mutex_);
        const auto it = sectors_.find(SectorOf(x, y, map));
        if (it == sectors_.end())
            return 0;
        const auto value = it->second.find(key);
        return value == it->second.end() ? 0 : value->second;
    }
    std::size_t sectorsLoaded() const
    {
        const std::lock_guard lock(mutex_);
        return sectors_.size();
    }
    // Every sector that holds a loaded value, with its keys.
    std::map<std::tuple<int, int, int>, std::map<std::string, int>> sectors() const
    {
        const std::lock_guard lock(mutex_);
        return sectors_;
    }

private:
    using Socket = console_socket::Socket;
    using Sector = std::tuple<int, int, int>;
    struct Cut {};

    static int FloorSector(int v) { return (v >= 0 ? v / 64 : (v - 63) / 64) * 64; }
    static Sector SectorOf(int x, int y, int map) { return {FloorSector(x), FloorSector(y), map}; }

    static std::string Upper(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    }

    // The server's number: decimal, hexadecimal after a leading 0.
    static int Number(std::string text)
    {
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t\r") + 1);
        const bool negative = !text.empty() && text[0] == '-';
        if (negative)
            text.erase(0, 1);
        const int base = text.size() > 1 && text[0] == '0' ? 16 : 10;
        const long value = std::strtol(text.c_str(), nullptr, base);
        return static_cast<int>(negative ? -value : value);
    }

    static std::string Trimmed(const std::string& text)
    {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            return {};
        return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
    }

    // "A,B,..." as integers, blanks around each allowed; empty on anything else.
    static std::vector<int> Integers(const std::string& text)
    {
        std::vector<int> out;
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            const std::string item = Trimmed(text.substr(at, comma - at));
            const std::size_t digits = item.find_first_not_of("0123456789", item.starts_with('-') ? 1 : 0);
            if (item.empty() || item == "-" || digits != std::string::npos)
                return {};
            out.push_back(std::stoi(item));
            if (comma == text.size())
                return out;
            at = comma + 1;
        }
    }

    // The sector a section's position is filed under: outside its
    // declared map, the map's sector 0,0.
    Sector FiledUnder(int x, int y, int map) const
    {
        const auto declared = options_.maps.find(map);
        if (!options_.maps.empty() &&
            (declared == options_.maps.end() || x < 0 || y < 0 || x >= declared->second.first ||
             y >= declared->second.second))
            return {0, 0, map};
        return SectorOf(x, y, map);
    }

    // [SECTOR X,Y,Z,M] sections (Z and M may be left out), their
    // RAINCHANCE and COLDCHANCE, up to [EOF]; a later value wins. A name
    // loaded before is not read again: its first content is applied again.
    void loadSections(const std::string& name, const std::filesystem::path& file)
    {
        using Values = std::vector<std::pair<Sector, std::pair<std::string, int>>>;
        const std::lock_guard lock(mutex_);
        auto cached = loaded_.find(Upper(name));
        if (cached == loaded_.end()) {
            Values values;
            std::ifstream in(file, std::ios::binary);
            std::string line;
            std::optional<Sector> current;
            while (std::getline(in, line)) {
                const std::string text = Trimmed(line);
                const std::string upper = Upper(text);
                if (upper.starts_with("[EOF]"))
                    break;
                if (upper.starts_with('[')) {
                    current.reset();
                    const std::string inner = Trimmed(upper.substr(1, upper.find(']') - 1));
                    if (upper.ends_with(']') && inner.starts_with("SECTOR") && inner.size() > 6 &&
                        (inner[6] == ' ' || inner[6] == '\t'))
                        if (const std::vector<int> n = Integers(inner.substr(7)); n.size() >= 2 && n.size() <= 4)
                            current = FiledUnder(n[0], n[1], n.size() == 4 ? n[3] : 0);
                    continue;
                }
                const std::size_t eq = text.find('=');
                const std::string key = Trimmed(upper.substr(0, eq));
                if (current && eq != std::string::npos && (key == "RAINCHANCE" || key == "COLDCHANCE"))
                    values.push_back({*current, {key, Number(text.substr(eq + 1))}});
            }
            cached = loaded_.emplace(Upper(name), std::move(values)).first;
        }
        for (const auto& [sector, value] : cached->second)
            sectors_[sector][value.first] = value.second;
    }

    bool knownFile(const std::string& name) const
    {
        const std::lock_guard lock(mutex_);
        return loaded_.count(Upper(name)) > 0;
    }

    void run()
    {
        for (;;) {
            console_socket::PollEntry fds[2] = {{listener_, console_socket::kReadable, 0},
                                                {wake_.waiting(), console_socket::kReadable, 0}};
            if (console_socket::Poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const Socket fd = console_socket::Accept(listener_);
            if (fd == console_socket::kNone)
                continue;
            // Each answer goes out in several small writes: without this,
            // every command waits for the client's delayed acknowledgement.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            try {
                serve(fd);
            } catch (const Cut&) {
            }
            console_socket::Close(fd);
            if (stopping_)
                return;
        }
    }

    void sendRaw(Socket fd, const std::string& bytes)
    {
        const auto now = std::chrono::steady_clock::now();
        while (!window_.empty() && window_.front().first + options_.cutWindow <= now)
            window_.pop_front();
        std::size_t recent = bytes.size();
        for (const auto& [when, n] : window_)
            recent += n;
        if (recent > options_.cutBytes) {
            flooded_ = true;
            throw Cut{};
        }
        window_.emplace_back(now, bytes.size());
        const std::size_t piece = options_.splitWrites ? options_.splitWrites : bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::string part = bytes.substr(at, piece);
            if (::send(fd, part.data(), static_cast<int>(part.size()), console_socket::kNoSignal) !=
                static_cast<int>(part.size()))
                throw Cut{};
            if (options_.splitWrites)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::lock_guard lock(mutex_);
        sent_ += bytes;
    }
    void say(Socket fd, const std::string& line) { sendRaw(fd, line + "\r\n"); }
    void logLine(Socket fd, const std::string& text)
    {
        if (!options_.logLines)
            return;
        const int n = logCount_++;
        say(fd, "09:" + std::to_string(10 + n % 50) + ":" + std::to_string(n % 3) + ":" + text);
    }
    void prompt(Socket fd, const std::string& text)
    {
        logLine(fd, "World save: background save 40% done");
        sendRaw(fd, options_.promptsWithoutLineEnd ? text + " " : text + "\r\n");
    }

    // The lines of one connection, until the client or the stop closes it.
    void serve(Socket fd)
    {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        window_.clear();
        enum { Greeting, Account, Password, Commands } state = Greeting;
        std::string pending, account;
        int count = 0;
        for (;;) {
            console_socket::PollEntry fds[2] = {{fd, console_socket::kReadable, 0},
                                                {wake_.waiting(), console_socket::kReadable, 0}};
            if (console_socket::Poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents) {
                stopping_ = true;
                return;
            }
            char buf[4096];
            const int n = static_cast<int>(recv(fd, buf, sizeof buf, 0));
            if (n <= 0)
                return;
            {
                const std::lock_guard lock(mutex_);
                wire_.append(buf, static_cast<std::size_t>(n));
            }
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                {
                    const std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                }
                ++count;
                if (options_.cutAtLine > 0 && count >= options_.cutAtLine)
                    return;
                if (options_.silentFromLine > 0 && count >= options_.silentFromLine)
                    continue;
                switch (state) {
                case Greeting:
                    if (line != " ")
                        return; // a game client's first bytes: not the console's business here
                    logLine(fd, std::string("Connection from ") + ip);
                    say(fd, "Welcome to " + options_.serverName + " Admin Telnet");
                    prompt(fd, "Login:");
                    state = Account;
                    break;
                case Account:
                    account = line;
                    if (options_.localIpAdmin && options_.accounts.count(account)) {
                        logLine(fd, "Login for account '" + account + "' from " + ip);
                        say(fd, "Welcome to the Remote Admin Console '" + account + "' ('" + ip + "')");
                        state = Commands;
                    } else {
                        prompt(fd, "Password:");
                        state = Password;
                    }
                    break;
                case Password: {
                    const auto it = options_.accounts.find(account);
                    if (it == options_.accounts.end() || it->second != line) {
                        say(fd, "Bad password for this account.");
                        return;
                    }
                    logLine(fd, "Login for account '" + account + "' from " + ip);
                    say(fd, "Welcome to the Remote Admin Console '" + account + "' ('" + ip + "')");
                    state = Commands;
                    break;
                }
                case Commands:
                    if (!line.empty())
                        answer(fd, line);
                    break;
                }
            }
        }
    }

    // "SHOW SERV.MAP(X,Y,Z,M).SECTOR.RAINCHANCE" (or COLDCHANCE), upper case.
    static std::optional<std::tuple<int, int, int, std::string>> ShowOfSector(const std::string& upper)
    {
        constexpr std::string_view kShow = "SHOW ", kMap = "SERV.MAP(", kSector = ").SECTOR.";
        if (!upper.starts_with(kShow))
            return std::nullopt;
        const std::string expression = Trimmed(upper.substr(kShow.size()));
        const std::size_t close = expression.find(kSector);
        if (!expression.starts_with(kMap) || close == std::string::npos)
            return std::nullopt;
        const std::string key = expression.substr(close + kSector.size());
        const std::vector<int> n = Integers(expression.substr(kMap.size(), close - kMap.size()));
        if (n.size() != 4 || (key != "RAINCHANCE" && key != "COLDCHANCE"))
            return std::nullopt;
        return std::tuple{n[0], n[1], n[3], key};
    }

    void answer(Socket fd, const std::string& line)
    {
        logLine(fd, "World save: background save 60% done");
        say(fd, line); // the echo
        logLine(fd, "Account admin: command received");
        const std::string upper = Upper(line);
        const std::string expression = Trimmed(line.size() > 5 ? line.substr(5) : "");
        if (const auto canned = options_.cannedAnswers.find(line); canned != options_.cannedAnswers.end()) {
            for (const std::string& reply : canned->second)
                say(fd, reply);
        } else if (upper.starts_with("LOAD ")) {
            const std::string path = line.substr(5);
            const auto file = options_.workDir / path;
            if (options_.loadNotFound || (!knownFile(path) && !std::filesystem::is_regular_file(file))) {
                say(fd, "ERROR:Can't find file '" + path + "' in any of the expected paths!.");
                logLine(fd, "World save: background save 70% done");
                say(fd, "unknown command '" + line + "'");
            } else {
                loadSections(path, file);
                say(fd, "Loading " + path);
            }
        } else if (const auto show = ShowOfSector(upper)) {
            const auto& [x, y, map, key] = *show;
            int v = value(x, y, map, key);
            if (const auto& t = options_.tamper;
                t && SectorOf(t->x, t->y, t->map) == SectorOf(x, y, map) && Upper(t->key) == key)
                v = t->value;
            say(fd, "'" + expression + "' for '" + options_.serverName + "' is '" + std::to_string(v) + "'");
        } else {
            say(fd, "unknown command '" + line + "'");
        }
        logLine(fd, "World save: background save 80% done");
        for (int i = 0; i < options_.logBurst; ++i)
            logLine(fd, "Script trace: sector weather tick " + std::to_string(i) + std::string(60, '.'));
    }

    Options options_;
    Socket listener_ = console_socket::kNone;
    console_socket::Wake wake_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string wire_, sent_;
    std::map<Sector, std::map<std::string, int>> sectors_;
    std::map<std::string, std::vector<std::pair<Sector, std::pair<std::string, int>>>> loaded_; // by name, upper case
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> window_;
    std::atomic<bool> flooded_{false};
    bool stopping_ = false;
    int logCount_ = 0;
};

// A port on 127.0.0.1 where nothing listens: bound but never listening, so
// a connection is refused, and no other program gets the port meanwhile.
class RefusingPort {
public:
    RefusingPort()
    {
        sockaddr_in addr{};
        fd_ = console_socket::BoundToLoopback(-1, port_, addr);
        if (fd_ == console_socket::kNone)
            std::abort();
    }
    ~RefusingPort() { console_socket::Close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    console_socket::Socket fd_ = console_socket::kNone;
    int port_ = 0;
};

// A port on 127.0.0.1 whose listener never accepts and whose queue is
// full: the system drops further connection requests, so a connect waits
// until it gives up, as before a firewall that drops packets.
class FullQueuePort {
public:
    FullQueuePort()
    {
        sockaddr_in addr{};
        listener_ = console_socket::BoundToLoopback(0, port_, addr);
        if (listener_ == console_socket::kNone)
            std::abort();
        // Connections fill the queue until one is left waiting.
        for (int i = 0; i < 16 && !full_; ++i) {
            const console_socket::Socket fd = console_socket::Open();
            if (fd == console_socket::kNone || !console_socket::SetNonBlocking(fd))
                std::abort();
            fillers_.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                continue;
            console_socket::PollEntry p{fd, console_socket::kWritable, 0};
            full_ = console_socket::Poll(&p, 1, 200) == 0;
        }
    }
    ~FullQueuePort()
    {
        for (const console_socket::Socket fd : fillers_)
            console_socket::Close(fd);
        console_socket::Close(listener_);
    }
    FullQueuePort(const FullQueuePort&) = delete;
    FullQueuePort& operator=(const FullQueuePort&) = delete;
    int port() const { return port_; }
    // False where the system accepted every connection anyway.
    bool full() const { return full_; }

private:
    console_socket::Socket listener_ = console_socket::kNone;
    int port_ = 0;
    bool full_ = false;
    std::vector<console_socket::Socket> fillers_;
};

} // namespace nimbrel::testing
