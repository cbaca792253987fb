// nimbrel-cli import: the world save's weather carried into the settings
// file. Paths are taken as given, relative to the current directory.
#include "cli.h"

#include "declared_maps.h"
#include "import.h"
#include "sector_settings.h"
#include "settings_weather.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace nimbrel {

void AddImportCommand(CLI::App& app, CliIo& io)
{
    struct ImportOptions {
        std::string world;
        std::string settings = "nastaveni.scp";
        std::string serverSettings;
        int map = 0;
    };
    auto i = std::make_shared<ImportOptions>();
    CLI::App* import = app.add_subcommand(
        "import", "Write the weather that the world save holds into the settings file, as \"Set !\" writes it "
                  "(values there are overwritten), and print how many sectors were written.");
    import->add_option("--world", i->world, "world save to read")->required()->check(NonEmptyPath());
    import->add_option("--settings", i->settings, "settings file to write")->capture_default_str()->check(NonEmptyPath());
    import->add_option("--map-number", i->map, "the server's map to import; map M goes into \"Sector X,Y,0,M\"")
        ->capture_default_str()
        ->check(CLI::Range(0, 255));
    import->add_option("--server-settings", i->serverSettings,
                       "the game server's settings file, for the map's size; by default the one beside the world save")
        ->check(NonEmptyPath());
    AddWaitOption(import, io);
    import->callback([i, &io] {
        std::vector<std::string> unread;
        const auto found = FindDeclaredMap(i->world, i->serverSettings, i->map, &unread);
        // A server settings file that cannot be read leaves the map's size
        // unknown: the update grid stands in, as for apply, and stderr says so.
        for (const std::string& warning : unread)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        // A map the server does not declare is refused, by its number.
        const MapBounds map = found ? *found : DeclaredMap(i->world, i->serverSettings, i->map);
        std::vector<std::string> warnings, notes;
        ImportFound where;
        const int n = ImportFromWorldSave(i->world, i->settings, map, &warnings, &notes, &where);
        for (const std::string& warning : warnings)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        for (const std::string& note : notes)
            io.err << "nimbrel-cli: note: " << EscapeControls(note) << '\n';
        // With nothing to import nothing is written, and the file may not exist.
        if (n == 0)
            io.out << NothingImportedText(where) << '\n';
        else
            io.out << "Imported " << n << (n == 1 ? " sector" : " sectors") << " into " << i->settings << '\n';
    });
}

} // namespace nimbrel
