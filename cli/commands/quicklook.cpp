// kelvane quicklook FILE.nc --var PATH [--index DIM=N ...] [--box NORTH SOUTH EAST WEST]
//                   [--range MIN MAX] [--log] [--colormap NAME] [--width N] [--flag NAME]
//                   [--coastlines] [--borders] [--graticule] [--world-file] -o OUT.png
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/indices.h"
#include "../support/numbers.h"
#include "../support/replace_options.h"
#include "../support/replacement.h"

#include "picture.h"
#include "quicklook.h"
#include "ticks.h"
#include "world_file.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace kelvane::cli {
namespace {

namespace ql = kelvane::quicklook;

struct QuicklookOptions {
    std::string path;
    std::string variable;
    std::vector<std::string> indices; // DIM=N
    std::vector<std::string> box;     // north, south, east, west
    std::vector<std::string> range;   // min, max
    bool log = false;
    std::string colormap = "viridis";
    int width = 800;
    std::string flag;
    bool coastlines = false, borders = false, graticule = false, worldFile = false;
    std::string output;
    ReplaceOptions replace;
    ql::QuicklookRequest request; // the options above, checked
};

double numberOf(const std::string &text)
{
    double value = 0;
    parseNumber(text, value); // checked by the option's validator
    return value;
}

// Turns the options into a request; a usage error for values that do not make sense.
void checkOptions(QuicklookOptions &opts)
{
    ql::QuicklookRequest &request = opts.request;
    request.path = opts.path;
    request.variable = opts.variable;
    request.log = opts.log;
    request.width = opts.width;
    request.flag = opts.flag;
    request.coastlines = opts.coastlines;
    request.borders = opts.borders;
    request.graticule = opts.graticule;
    request.indices = parseIndices(opts.indices);
    if (!ql::colormapByName(opts.colormap, request.colormap))
        throw CLI::ValidationError("--colormap", "expected one of " + std::string(ql::colormapNames()) +
                                                     ", got \"" + opts.colormap + "\"");
    if (!opts.range.empty()) {
        ql::ValueScale scale;
        scale.min = numberOf(opts.range[0]);
        scale.max = numberOf(opts.range[1]);
        if (!std::isfinite(scale.min) || !std::isfinite(scale.max) || !(scale.min < scale.max))
            throw CLI::ValidationError("--range", "expected MIN below MAX, both finite, got " + opts.range[0] +
                                                      " " + opts.range[1]);
        if (opts.log && scale.min <= 0)
            throw CLI::ValidationError("--range",
                                       "a logarithmic scale (--log) needs MIN above 0, got " + opts.range[0]);
        request.range = scale;
    }
    if (!opts.box.empty()) {
        try {
            request.box = ql::boxExtent(numberOf(opts.box[0]), numberOf(opts.box[1]), numberOf(opts.box[2]),
                                        numberOf(opts.box[3]));
        } catch (const ql::QuicklookError &e) {
            throw CLI::ValidationError("--box", e.what());
        }
    }
}

// "kelvane: OUT: WHY" for an output that cannot be written.
int outputFailure(const std::string &output, const std::string &why)
{
    std::fprintf(stderr, "kelvane: %s: %s\n", output.c_str(), why.c_str());
    return kExitFailure;
}

int runQuicklook(const QuicklookOptions &opts)
{
    if (!isCreatable(opts.output)) return kExitFailure;
    std::string target, why, worldTarget;
    if (!replaceableTarget(opts.output, false, target, why)) return outputFailure(opts.output, why);
    const std::string world = ql::worldFilePath(opts.output);
    if (opts.worldFile && !replaceableTarget(world, false, worldTarget, why)) return outputFailure(world, why);
    const ql::Picture picture = ql::makePicture(opts.request);
    if (opts.worldFile && !picture.axes.geographic)
        throw ql::QuicklookError("--world-file needs a latitude/longitude grid or swath, and " + opts.variable +
                                 " is drawn as its array");
    // Written beside the old picture, which it replaces only once complete.
    std::unique_ptr<Replacement> replacement;
    try {
        replacement = std::make_unique<Replacement>(target, opts.replace.force);
    } catch (const std::runtime_error &e) {
        return outputFailure(opts.output, e.what());
    }
    const int height = ql::writePicture(picture, replacement->descriptor(), opts.output);
    replacement->commit();
    replacement.reset();
    if (opts.worldFile) { // replaced the same way, once the picture is in place
        try {
            replacement = std::make_unique<Replacement>(worldTarget, opts.replace.force);
        } catch (const std::runtime_error &e) {
            return outputFailure(world, e.what());
        }
        ql::writeWorldFile(picture, replacement->descriptor(), world);
        replacement->commit();
    }
    std::printf("%s: %d x %d pixels, ", opts.output.c_str(), picture.width, height);
    if (!picture.classes.empty())
        std::printf("%zu classes\n", picture.classes.size());
    else
        std::printf("%s scale %s to %s\n", picture.scale.log ? "logarithmic" : "linear",
                    ql::scaleLabel(picture.scale.min, picture.scale.min, picture.scale.max).c_str(),
                    ql::scaleLabel(picture.scale.max, picture.scale.min, picture.scale.max).c_str());
    return kExitSuccess;
}

} // namespace

Command addQuicklookCommand(CLI::App &app)
{
    auto opts = std::make_shared<QuicklookOptions>();
    CLI::App *sub = app.add_subcommand("quicklook",
                                       "Draw one variable as a PNG picture: a latitude/longitude grid on its grid "
                                       "(north up), a swath on a map of its extent, any other two-dimensional "
                                       "variable as its array");
    sub->add_option("FILE", opts->path, "netCDF file")->required();
    sub->add_option("--var,-v", opts->variable, "the variable's full path (geophysical_data/sst)")
        ->required()
        ->type_name("PATH");
    sub->add_option("--output,-o", opts->output,
                    "PNG file to write; an existing one is replaced only once the new one is complete "
                    "(a symbolic link is followed, anything but a regular file refused)")
        ->required()
        ->type_name("OUT.png");
    addReplaceOptions(sub, opts->replace, false);
    sub->add_option("--index,-i", opts->indices,
                    "DIM=N: fix dimension DIM at index N (from 0); repeat for each dimension other "
                    "than the two drawn (dimensions of length 1 need none)")
        ->allow_extra_args(false)
        ->type_name("DIM=N");
    sub->add_option("--box", opts->box,
                    "draw only this latitude/longitude box (grids and swaths only); EAST below WEST crosses 180")
        ->expected(4)
        ->type_name("NORTH SOUTH EAST WEST")
        ->check(kNumber);
    sub->add_option("--range", opts->range,
                    "the colour scale's range (default: the 2nd and 98th percentiles of the values drawn)")
        ->expected(2)
        ->type_name("MIN MAX")
        ->check(kNumber);
    sub->add_flag("--log", opts->log, "logarithmic colour scale (values at or below 0 take the lowest colour)");
    sub->add_option("--colormap", opts->colormap,
                    "viridis (default), cividis, gray, or balance (diverging, for anomalies)")
        ->type_name(ql::colormapNames());
    sub->add_option("--width", opts->width,
                    "the picture's width in pixels (default 800); the height follows "
                    "the map's aspect ratio")
        ->type_name("N")
        ->check(CLI::Range(ql::kMinPictureWidth, ql::kMaxPictureWidth));
    sub->add_option("--flag", opts->flag,
                    "for a bit-flag mask (flag_masks): draw only the flag NAME (one of its "
                    "flag_meanings), set or not, instead of every bit pattern")
        ->type_name("NAME");
    sub->add_flag("--coastlines", opts->coastlines,
                  "draw the shorelines (GSHHG, at the resolution the map's scale shows) over the map");
    sub->add_flag("--borders", opts->borders, "draw the national borders (GSHHG) over the map");
    sub->add_flag("--graticule", opts->graticule, "draw the degree lines of the axes' ticks over the map");
    sub->add_flag("--world-file", opts->worldFile,
                  "also write the world file OUT.pgw (pixel size and the upper-left pixel's centre) that "
                  "places the picture for GIS tools");
    sub->callback([opts] { checkOptions(*opts); });
    sub->footer("Cells without a value (fill, missing, out of the valid range, off the grid) are\n"
                "transparent. An integer mask with flag_values and flag_meanings, or a georegion\n"
                "mask, is drawn in one colour per value with a legend. Each pixel of the map shows\n"
                "one cell, the one under its centre, so a large variable is reduced while it is read.\n"
                "A bit-flag mask (flag_masks and flag_meanings) is drawn in one colour per bit\n"
                "pattern. Shorelines and borders come from the GSHHG files in /usr/share/gmt-gshhg\n"
                "(Debian package gmt-gshhg-low), or the directory KELVANE_GSHHG_DIR names.");
    return {sub, [opts](int, char **) { return runQuicklook(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
