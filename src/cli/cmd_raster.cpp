// nimbrel-cli raster: the grid of "Raster the Map" and "Save It!" in one go.
#include "cli.h"

#include "picture.h"
#include "raster.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace nimbrel {

void HandOverIcon(CliIo& io, const std::string& map)
{
    if (!io.iconHandOver)
        return;
    try {
        if (PictureKindOfName(map) != PictureKind::Icon)
            return;
    } catch (const UserError&) {
        return; // an unknown extension is refused when the map is read
    }
    io.iconHandOver(map);
}

void AddRasterCommand(CLI::App& app, CliIo& io)
{
    struct Options {
        std::string map;
        std::string output;
    };
    auto options = std::make_shared<Options>();
    CLI::App* raster = app.add_subcommand(
        "raster", "Draw the red sector grid over a map picture and save the result. Paths are taken as given, "
                  "relative to the current directory.");
    raster->add_option("--map", options->map, "Map picture to read (.bmp, .ico, .emf or .wmf)")
        ->required()
        ->check(NonEmptyPath());
    raster->add_option("-o,--output", options->output,
                       "Picture file to write, in the map's own format whatever its extension")
        ->required()
        ->check(NonEmptyPath());
    raster->callback([options, &io] {
        HandOverIcon(io, options->map);
        Picture picture;
        try {
            RasterTheMap(picture, options->map);
        } catch (const UserError& e) {
            if (!e.file().empty())
                throw;
            throw UserError(e.what(), options->map, e.reason()); // an icon or metafile cannot take the grid
        }
        SavePicture(picture, options->output);
    });
}

} // namespace nimbrel
