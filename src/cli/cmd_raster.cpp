// nimbrel-cli raster: the grid of "Raster the Map" and "Save It!" in one go.
#include "cli.h"

#include "raster.h"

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
    CLI::App* raster = app.add_subcommand(
        "raster", "Draw the red sector grid over a map picture and save the result. Paths are taken as given, "
                  "relative to the current directory.");
    raster->add_option("--map", options->map, "Map picture to read (.bmp, .ico, .emf or .wmf)")->required();
    raster->add_option("-o,--output", options->output,
                       "Picture file to write, in the map's own format whatever its extension")
        ->required();
    raster->callback([options] {
        Picture picture;
        RasterTheMap(picture, options->map);
        SavePicture(picture, options->output);
    });
}

} // namespace nimbrel
