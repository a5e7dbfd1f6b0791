// The drawing half of `kelvane quicklook` (see quicklook_module.h): checks the options and
// draws the picture. Built as the module kelvane_quicklook.so; what it uses of the command's
// support (replacing files, parsing numbers) comes from the kelvane executable.
#include "quicklook_module.h"

#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/indices.h"
#include "../support/numbers.h"
#include "../support/replacement.h"

#include "colormap.h"
#include "picture.h"
#include "ticks.h"
#include "world_file.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <memory>

namespace kelvane::cli {
namespace {

double numberOf(const std::string &text)
{
    double value = 0;
    parseNumber(text, value); // checked by the option's validator
    return value;
}

// Turns the options into a request; a usage error for values that do not make sense.
void checkOptions(QuicklookOptions &opts)
{
    // A reference into the options, so what is set here is what runQuicklook later hands to
    // makePicture. The range and the box are set only when given.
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
        // Written as a negated comparison so that equal ends are refused too: 5 10 passes, while 5
        // 5 and 10 5 do not.
        if (!std::isfinite(scale.min) || !std::isfinite(scale.max) || !(scale.min < scale.max))
            throw CLI::ValidationError("--range", "expected MIN below MAX, both finite, got " + opts.range[0] +
                                                      " " + opts.range[1]);
        // Zero has no logarithm, so with --log the range 0 10 is refused and 0.01 10 accepted;
        // without --log both pass.
        if (opts.log && scale.min <= 0)
            throw CLI::ValidationError("--range",
                                       "a logarithmic scale (--log) needs MIN above 0, got " + opts.range[0]);
        request.range = scale;
    }
    if (!opts.box.empty()) {
        // Rethrown as a validation error so that a bad box is reported against --box as a usage
        // error, not as a failure to draw.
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
    // Both outputs are examined before makePicture, so an unusable one ends the command before the
    // drawing work starts and before either file is touched. The resolved target is what gets
    // replaced; messages keep the name as typed.
    if (!replaceableTarget(opts.output, false, target, why)) return outputFailure(opts.output, why);
    const std::string world = ql::worldFilePath(opts.output);
    if (opts.worldFile && !replaceableTarget(world, false, worldTarget, why)) return outputFailure(world, why);
    const ql::Picture picture = ql::makePicture(opts.request);
    // Whether the picture has geographic axes is known only once it is made. The test still comes
    // before the first Replacement, so a refusal leaves existing files as they were.
    if (opts.worldFile && !picture.axes.geographic)
        throw ql::QuicklookError("--world-file needs a latitude/longitude grid or swath, and " + opts.variable +
                                 " is drawn as its array");
    // Written beside the old picture, which it replaces only once complete.
    std::unique_ptr<Replacement> replacement;
    // Only a failure to set up the replacement is reported here; an exception from writing or
    // committing goes on to the caller.
    try {
        replacement = std::make_unique<Replacement>(target, opts.replace.force);
    } catch (const std::runtime_error &e) {
        return outputFailure(opts.output, e.what());
    }
    // The height is known from here on, for the summary line. If writing throws, commit is not
    // reached and the old picture stays.
    const int height = ql::writePicture(picture, replacement->descriptor(), opts.output);
    replacement->commit();
    // Ends the finished replacement before the same pointer takes the one for the world file.
    replacement.reset();
    if (opts.worldFile) { // replaced the same way, once the picture is in place
        try {
            replacement = std::make_unique<Replacement>(worldTarget, opts.replace.force);
        } catch (const std::runtime_error &e) {
            // By now the new picture is in place and stays there, although the command reports
            // failure.
            return outputFailure(world, e.what());
        }
        ql::writeWorldFile(picture, replacement->descriptor(), world);
        replacement->commit();
    }
    // Starts a line that one of the branches below ends, as in "out.png: 800 x 400 pixels, 5
    // classes". A picture without classes gives its colour scale instead.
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
} // namespace kelvane::cli

// C linkage keeps the name unmangled, so that dlsym finds it under exactly this spelling.
extern "C" const kelvane::cli::QuicklookModule *kelvane_quicklook_module()
{
    // The initializers go by position and must follow the member order of QuicklookModule. The
    // table is static, so the pointer stays valid for as long as the module is loaded.
    static const kelvane::cli::QuicklookModule module{kelvane::cli::checkOptions, kelvane::cli::runQuicklook,
                                                      kelvane::quicklook::colormapNames};
    return &module;
}
