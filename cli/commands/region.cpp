// kelvane region MASK.nc [--var PATH] (LAT LON | -)
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/positions.h"

#include <kelvane/region_mask.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kelvane::cli {
namespace {

// Looks up the region code of one position, or of positions read as lines, in a netCDF mask and
// prints one line per position. Registering the subcommand only stores closures; they share one
// options object, which parsing fills and the run then reads. The run loads the mask once, then
// hands answerPositions a callback that looks up and prints each position.
struct RegionOptions {
    std::string path;
    // The help text of --var repeats this default, so change both together.
    std::string variable = "georegion";
    std::string lat, lon;
};

int runRegion(const RegionOptions &opts)
{
    RegionMaskOptions options;
    options.variable = opts.variable;
    // Declared outside the try so that the lookups below can use it; a mask that fails to load
    // ends the run before any position is answered.
    std::unique_ptr<RegionMask> mask;
    try {
        mask = std::make_unique<RegionMask>(opts.path, options);
    } catch (const RegionMaskError &e) {
        // Name the file once: the mask's message may already hold it.
        const std::string what = e.what();
        std::fprintf(stderr, "kelvane: %s\n",
                     (what.find(opts.path) != std::string::npos ? what : opts.path + ": " + what).c_str());
        return kExitFailure;
    }
    // Kept outside the callback so that its buffer is reused; each line assigns it afresh.
    std::string record;
    return answerPositions(
        opts.lat, opts.lon,
        [&](const PositionLine &line) {
            // An invalid line never reaches the mask, but still gets its extra fields and newline,
            // so output stays in step with input.
            record = line.valid
                         ? std::to_string(mask->lookup(static_cast<float>(line.lat), static_cast<float>(line.lon)))
                         : "nan";
            appendExtraFields(record, line);
            record += '\n';
            std::fputs(record.c_str(), stdout);
        },
        [] { std::fflush(stdout); });
}

const char *const kRegionFooter =
    "With -, each non-blank input line \"LAT LON [ID...]\" (fields separated by blanks or\n"
    "commas) gives one output line: the region code, then the extra fields; a line that does\n"
    "not start with two decimal numbers gives nan and a message on standard error, and the\n"
    "exit status is then 2.";

} // namespace

Command addRegionCommand(CLI::App &app)
{
    // Each closure holds a copy of this pointer, which keeps the options alive after this function
    // returns.
    auto opts = std::make_shared<RegionOptions>();
    CLI::App *sub = app.add_subcommand("region", "Look the region code of a position up "
                                                 "in a region mask (0: outside the mask)");
    const auto defineOptions = [sub, opts] {
        sub->add_option("MASK", opts->path, "netCDF region mask file")->required();
        sub->add_option("--var,-v", opts->variable,
                        "the mask variable: a name in the root group or a full path (default georegion)")
            ->type_name("NAME");
        addPositionArguments(sub, opts->lat, opts->lon);
        // CLI11 runs this after parsing the subcommand, when lat and lon hold their final text.
        sub->callback([opts] { requirePosition(opts->lat, opts->lon, true); });
        sub->footer(kRegionFooter);
    };
    // The path is read when these are called, not here, where it is still empty.
    return {sub, defineOptions, [opts](int, char **) { return runRegion(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
