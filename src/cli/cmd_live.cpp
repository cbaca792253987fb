// nimbrel-cli apply --live: the settings into the running server, through
// load files its console's LOAD reads, sent by the operator or through the
// remote admin console.
#include "cli.h"

#include "admin_console.h"
#include "console_password.h"
#include "live_apply.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

namespace nimbrel {

namespace {

// Formats a count with thousands commas and the right noun: 1234567 has seven digits, and a comma
// goes before index 1 and index 4, giving "1,234,567 sectors"; 1 gives "1 sector".
std::string Sectors(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before digit i when a multiple of three digits remains from i to the end,
        // but never before the first digit.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out + (n == 1 ? " sector" : " sectors");
}

} // namespace

// Must run after --create, --backup and --allow-no-backup are registered, or --live cannot exclude
// them; get_option_no_throw gives null for any that is absent, and that one is skipped.
void AddLiveOptions(CLI::App* apply, LiveArgs& args)
{
    CLI::Option* live = apply->add_flag(
        "--live", args.live,
        "apply to the running server: write load files into nimbrel/ in its folder and tell the console's LOAD "
        "lines; needs the server's settings file with NoWeather=0");
    for (const char* other : {"--create", "--backup", "--allow-no-backup"})
        if (CLI::Option* o = apply->get_option_no_throw(other))
            live->excludes(o);
    // The validator reports ParseConsoleAddress's own message as the error, and an empty string
    // means the address is accepted.
    CLI::Option* console =
        apply->add_option("--console", args.console, "with --live: send the LOAD lines through the server's remote admin "
                                                      "console at HOST:PORT (its game port; plain text, the password too)")
            ->needs(live)
            ->check(CLI::Validator(
                [](std::string& text) {
                    try {
                        ParseConsoleAddress(text);
                        return std::string();
                    } catch (const UserError& e) {
                        return std::string(e.what());
                    }
                },
                "HOST:PORT", "HOST:PORT"));
    CLI::Option* account =
        apply->add_option("--account", args.account, "with --console: the administrator's account")->needs(console);
    // --console and --account need each other, so either one given alone fails the parse.
    console->needs(account);
    apply->add_option("--password-file", args.passwordFile,
                      "with --console: the account's password, the file's first line (a file only its owner may "
                      "read); else $NIMBREL_CONSOLE_PASSWORD, else asked on the terminal")
        ->needs(console)
        ->check(NonEmptyPath());
}

// Order: plan, warnings, dry-run notes, the empty case, the dry-run listing, then writing the
// files, reporting what was swept, and last either printing the LOAD lines or sending them through
// the console.
void RunLiveApply(const std::string& settings, const std::string& world, const std::string& serverSettings,
                  bool dryRun, const LiveArgs& args, CliIo& io)
{
    LiveOptions options;
    options.serverSettings = serverSettings;
    options.serverSettingsAdvice = "name it with --server-settings FILE";
    LivePlan plan = PlanLiveApply(settings, world, options);
    for (const std::string& warning : plan.warnings)
        io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
    if (dryRun)
        for (const std::string& note : plan.notes)
            io.out << EscapeControls(note) << '\n';
    // With no sector to load, the function returns before any file is written or any console is
    // contacted.
    if (plan.sectors.empty()) {
        io.out << "Nothing to load: " << EscapeControls(settings) << " sets no sector inside the server's maps\n";
        return;
    }
    const std::string folder = EscapeControls(plan.loadFolder);
    // A dry run prints each file's sector count, then every LOAD line, then one summary line, and
    // writes nothing.
    if (dryRun) {
        for (const LoadFile& file : plan.files)
            io.out << EscapeControls(file.loadPath) << ": " << Sectors(file.count) << '\n';
        for (const LoadFile& file : plan.files)
            io.out << EscapeControls(file.loadLine()) << '\n';
        io.out << "Would write " << Sectors(plan.sectors.size()) << " to "
               << (plan.files.size() == 1 ? "1 file" : std::to_string(plan.files.size()) + " files") << " in "
               << folder;
        if (plan.staleFiles > 0)
            io.out << "; " << plan.staleFiles << (plan.staleFiles == 1 ? " file" : " files")
                   << " of earlier live applies would be removed";
        io.out << '\n';
        return;
    }

    const LiveWritten written = WriteLiveFiles(plan);
    if (plan.files.size() == 1)
        io.out << "Wrote " << Sectors(plan.sectors.size()) << " to " << EscapeControls(plan.files.front().path) << '\n';
    else
        io.out << "Wrote " << Sectors(plan.sectors.size()) << " to " << plan.files.size() << " files in " << folder
               << '\n';
    if (written.removed > 0)
        io.out << "Removed " << written.removed << (written.removed == 1 ? " file" : " files")
               << " of earlier live applies from " << folder << '\n';
    if (!written.sweepProblem.empty())
        io.err << "nimbrel-cli: warning: not every file of earlier live applies could be removed from " << folder
               << " (" << EscapeControls(written.sweepProblem) << ")\n";
    // Without --console the operator types the LOAD lines, so they are printed and the function
    // returns.
    if (args.console.empty()) {
        io.out << "Type into the server's console:\n";
        for (const LoadFile& file : plan.files)
            io.out << EscapeControls(file.loadLine()) << '\n';
        return;
    }

    const ConsoleAddress address = ParseConsoleAddress(args.console);
    const std::string quoted = "'" + args.account + "'";
    // The lambda captures by reference and is only called from LoadThroughConsole below, while
    // address, quoted and args are all still alive; the warning is flushed so that it shows before
    // the password prompt.
    PasswordAsker ask = [&] {
        // Asked only when the server wants one: with LocalIPAdmin it does not.
        if (!IsLocalHost(address.host))
            io.err << "nimbrel-cli: warning: the password of account " << EscapeControls(quoted) << " travels unencrypted to "
                   << EscapeControls(address.text()) << '\n'
                   << std::flush;
        return ReadConsolePassword(
            {args.passwordFile, "Password of account " + quoted + " at " + address.text() + ": "});
    };
    // LoadThroughConsole updates filesLoaded through the pointer, so after a failure the LOAD
    // lines still to be typed start at index filesLoaded.
    std::size_t filesLoaded = 0;
    LiveLoaded loaded;
    try {
        loaded = LoadThroughConsole(plan, address, args.account, ask, {}, &filesLoaded);
    } catch (const UserError&) {
        // The files stay: what the console did not load can still be typed.
        if (filesLoaded < plan.files.size()) {
            io.out << "Type into the server's console:\n";
            for (std::size_t i = filesLoaded; i < plan.files.size(); ++i)
                io.out << EscapeControls(plan.files[i].loadLine()) << '\n';
        }
        // Rethrown after the remaining lines have been printed, so the failure still reaches the
        // caller.
        throw;
    }
    // A load that finished but reported differences is turned into a UserError carrying the same
    // text that success would print.
    if (!loaded.differences.empty())
        throw UserError(loaded.text());
    io.out << loaded.text() << '\n';
}

} // namespace nimbrel
