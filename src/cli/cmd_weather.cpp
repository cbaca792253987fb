// nimbrel-cli overview: the Weather page as a picture. Paths are taken as
// given, relative to the current directory.
#include "cli.h"

#include "file_errors.h"
#include "picture.h"
#include "user_error.h"
#include "weather_overview.h"
#include "declared_maps.h"
#include "sector_settings.h"
#include "settings_weather.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace nimbrel {

void AddOverviewCommand(CLI::App& app, CliIo& io)
{
    struct Options {
        std::string settings;
        std::string world;
        std::string map;
        std::string value = "rain";
        std::string output;
        int mapNumber = 0;
        std::string serverSettings;
    };
    auto o = std::make_shared<Options>();

    CLI::App* overview = app.add_subcommand(
        "overview", "Draw the stored rain or cold chance of every sector as a colour tint over the map, with a legend "
                    "below it, as PNG or BMP by the output's extension.");
    auto* settings = overview->add_option("--settings", o->settings, "settings file to show")->check(NonEmptyPath());
    auto* world = overview->add_option("--world", o->world, "world save to show, read as the game server reads it")
                      ->check(NonEmptyPath());
    settings->excludes(world);
    overview
        ->add_option("--map", o->map,
                     "map picture under the tint (.bmp, .ico, .emf or .wmf); without it a plain background")
        ->check(NonEmptyPath());
    overview->add_option("--value", o->value, "which chance to show")
        ->check(CLI::IsMember({"rain", "cold"}))
        ->capture_default_str();
    overview->add_option("--map-number", o->mapNumber, "the server's map to show, at the size its settings declare")
        ->capture_default_str()
        ->check(CLI::Range(0, 255));
    overview
        ->add_option("--server-settings", o->serverSettings,
                     "the game server's settings file that declares the maps (default: found beside the file shown)")
        ->check(NonEmptyPath());
    overview->add_option("-o,--output", o->output, "picture file to write: .png or .bmp")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return IsOverviewExtension(text) ? std::string() : std::string("the output must end in .png or .bmp");
            },
            "FILE.png|FILE.bmp", "OUTPUT"));
    overview->callback([o, &io] {
        if (o->settings.empty() == o->world.empty())
            throw CLI::ValidationError("--settings/--world", "give one of the two files to show");
        if (!o->map.empty())
            HandOverIcon(io, o->map);
        const bool fromWorld = !o->world.empty();
        const std::string& path = fromWorld ? o->world : o->settings;
        // The map as the server beside the file declares it; map 0 without
        // a server is the update grid.
        const MapBounds bounds = DeclaredMap(path, o->serverSettings, o->mapNumber);
        const WeatherRead read = fromWorld ? ReadWorldWeather(path, bounds)
                                           : ReadSettingsWeather(path, bounds.number, bounds.columns, bounds.rows);
        // An overview of a file that is not there is a typing slip, not an
        // empty world.
        if (read.outcome != ini::ReadOutcome::Read)
            throw CannotOpenFile(path, ReadFailureReason(read));
        for (const std::string& warning : read.warnings)
            io.err << "nimbrel-cli: warning: " << EscapeControls(warning) << '\n';
        Picture picture;
        if (!o->map.empty()) {
            picture = LoadPicture(o->map);
            // The overview is a 32-bit picture of the map's size: it obeys
            // the cap every picture read obeys.
            if (!OverviewFits(picture.width(), picture.height()))
                throw UserError(PictureNotValidText(picture.kind()), o->map,
                                "the overview would be larger than any picture that is read");
        }
        const Image& map = picture.displayImage(); // null without a map
        LegendInfo legend;
        legend.rain = o->value == "rain";
        legend.source = fromWorld ? WeatherSource::WorldSave : WeatherSource::Settings;
        legend.setCount = read.grid.countSet(legend.rain);
        // A map the server declares is shown at its size: 8 world units a pixel.
        const Size plain = bounds.width > 0 ? Size{(bounds.width + 7) / 8, (bounds.height + 7) / 8}
                                            : Size{kMapWidth, kMapHeight};
        if (map.isNull() && !OverviewFits(plain.width, plain.height))
            throw UserError("Map " + std::to_string(bounds.number) + " is too large for an overview");
        SaveOverview(WeatherOverview(map, read.grid, legend, plain), o->output);
    });
}

} // namespace nimbrel
