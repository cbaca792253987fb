#include "cli.h"

#include "user_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>

namespace nimbrel {

CLI::Validator NonEmptyPath()
{
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? std::string("an empty value names no file") : std::string(); },
        "FILE", "FILE");
}

int RunCliWith(int argc, const char* const* argv, CliIo io, AddCommands addPictureCommands)
{
    CLI::App app{"nimbrel-cli: per-sector weather for a game server's world save, without a window."};
    app.name("nimbrel-cli");
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    app.set_version_flag("--version", std::string("nimbrel-cli ") + NIMBREL_VERSION);
    AddSettingsCommands(app, io);
    addPictureCommands(app, io);
    AddImportCommand(app, io);
    // CLI11 would report a mistyped command as a missing one.
    auto known = [&app](const std::string& name) {
        const auto subs = app.get_subcommands([](CLI::App*) { return true; });
        return std::any_of(subs.begin(), subs.end(), [&](CLI::App* sub) { return sub->check_name(name); });
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        io.err << "nimbrel-cli: unknown command \"" << argv[1] << "\"\n\n" << app.help();
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        io.out << e.what() << '\n';
        return 0;
    } catch (const CLI::Success&) {
        io.out << app.help();
        return 0;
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
    // Output that never arrived (a full disk, a closed pipe) is a failure.
    io.out.flush();
    if (!io.out) {
        io.err << "nimbrel-cli: cannot write to standard output\n";
        return 1;
    }
    return 0;
}

} // namespace nimbrel
