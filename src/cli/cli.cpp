/*
 * Sets up the nimbrel-cli command line: registers the subcommands, parses the arguments and maps
 * each outcome to an exit code, 0 on success, 2 for usage mistakes and 1 for failures or
 * unwritable output. A lock waiter stays installed for the whole run and reports on the error
 * stream while it waits for a file another program holds. The commands run inside parse, so the
 * errors they throw are caught and reported here.
 */
#include "cli.h"

#include "file_lock.h"
#include "platform.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace nimbrel {

// An empty string means "valid" to CLI11, so only an empty value is rejected, with the message
// given.
CLI::Validator NonEmptyPath()
{
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("an empty value names no file") : std::string(); },
        "FILE", "FILE");
}

namespace {

// A file another program holds: said after a second, then waited for as
// long as --wait allows.
class CliLockWaiter : public LockWaiter {
public:
    explicit CliLockWaiter(CliIo& io) : io_(io) {}
    bool wait(const std::string& path, const std::string& holder, const std::function<bool()>& tryLock) override
    {
        TimedLockWaiter timed(io_.waitSeconds, [this](const std::string& p, const std::string& h, double seconds) {
            io_.err << "nimbrel-cli: waiting for " << EscapeControls(p) << ", locked by " << h << " (up to "
                    << seconds << " s)\n"
                    << std::flush;
        });
        // The wait is bounded by --wait, and each notice names the path with control characters
        // escaped, the holder and the limit.
        return timed.wait(path, holder, tryLock);
    }

private:
    CliIo& io_;
};

} // namespace

void AddWaitOption(CLI::App* command, CliIo& io)
{
    // The default appears in the help, and negative values are refused while parsing.
    command->add_option("--wait", io.waitSeconds,
                        "seconds to wait for a file another program holds locked; 0 fails at once")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
}

int RunCli(int argc, const char* const* argv, CliIo io)
{
    CLI::App app{"nimbrel-cli: per-sector weather for a game server's world save, without a window."};
    app.name("nimbrel-cli");
    // Exactly one command per run, neither none nor two.
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    app.set_version_flag("--version", std::string("nimbrel-cli ") + NIMBREL_VERSION);
    AddSettingsCommands(app, io);
    AddRasterCommand(app, io);
    AddOverviewCommand(app, io);
    AddImportCommand(app, io);
    AddFixSectorNamesCommand(app, io);
    // CLI11 would report a mistyped command as a missing one.
    auto known = [&app](const std::string& name) {
        const auto subs = app.get_subcommands([](CLI::App*) { return true; });
        return std::any_of(subs.begin(), subs.end(), [&](CLI::App* sub) { return sub->check_name(name); });
    };
    // Only the first argument is checked, and only when it is not an option: "nimbrel-cli rastr"
    // gets "unknown command" and the help, with exit code 2.
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        io.err << "nimbrel-cli: unknown command \"" << argv[1] << "\"\n\n" << app.help();
        return 2;
    }
    // Output that never arrived (a full disk, a closed pipe) is a failure.
    auto outputArrived = [&io] {
        // Flushing first makes a failed buffered write show up in the stream state before it is
        // tested.
        io.out.flush();
        if (io.out)
            return true;
        io.err << "nimbrel-cli: cannot write to standard output\n";
        return false;
    };
    CliLockWaiter waiter(io);
    // Installed before parse and removed when RunCli returns, so every command's lock waits go
    // through this waiter.
    const ScopedLockWaiter installed(&waiter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        io.out << e.what() << '\n';
        return outputArrived() ? 0 : 1;
    } catch (const CLI::Success&) {
        io.out << app.help();
        return outputArrived() ? 0 : 1;
    } catch (const CLI::ParseError& e) {
        io.err << "nimbrel-cli: " << e.what() << "\n\n" << app.help();
        return 2;
    } catch (const UserError& e) {
        io.err << "nimbrel-cli: " << OneLineMessage(e) << '\n';
        return 1;
    } catch (const std::exception& e) {
        io.err << "nimbrel-cli: " << WithFullStop(e.what()) << '\n';
        return 1;
    }
    return outputArrived() ? 0 : 1;
}

void UseLargePages(size_t pad) { platform::TuneHeap(pad); }

} // namespace nimbrel
