// nimbrel-cli raster: the grid of "Raster the Map" and "Save It!" in one go.
#include "cli.h"

#include "raster.h"
#include "user_error.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace nimbrel {

void AddRasterCommand(CLI::App& app, CliIo&)
{
    struct Options {
        std::string map;
        std::string output;
    };
    auto options = std::make_shared<Options>();
    CLI::App* raster = app.add_subcommand("raster", kRasterAbout);
    raster->add_option("--map", options->map, "Map picture to read (.bmp, .ico, .emf or .wmf)")
        ->required()
        ->check(NonEmptyPath());
    raster->add_option("-o,--output", options->output,
                       "Picture file to write, in the map's own format whatever its extension")
        ->required()
        ->check(NonEmptyPath());
    raster->callback([options] {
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
