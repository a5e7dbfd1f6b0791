// kelvane quicklook FILE.nc --var PATH [--index DIM=N ...] [--box NORTH SOUTH EAST WEST]
//                   [--range MIN MAX] [--log] [--colormap NAME] [--width N] [--flag NAME]
//                   [--coastlines] [--borders] [--graticule] [--world-file] -o OUT.png
#include "commands.h"

#include "quicklook_module.h"

#include "../support/numbers.h"
#include "../support/replace_options.h"

#include "picture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kelvane::cli {
namespace {

// The module beside the command's libraries: LIBDIR/kelvane/ under the installation prefix
// (KELVANE_QUICKLOOK_MODULE_DIR from the command's directory), as in the build tree. Found from the executable's own path rather than through $ORIGIN, which
// dlopen takes relative to its caller (a sanitizer's interceptor, in a sanitized build).
std::string modulePath()
{
    // readlink neither ends the text with a zero byte nor reports that it cut it, so the string is
    // built from the returned length, and a result that fills the 4096 bytes counts as possibly
    // cut. The bare file name returned then holds no slash, which makes dlopen look along the
    // library search path.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof self) return "kelvane_quicklook.so";
    const std::string program(self, static_cast<size_t>(n));
    // Cuts at the last slash: /usr/bin/kelvane gives /usr/bin, then the directory and the file
    // name. The macro is joined with the literals around it at compile time, so it must itself be
    // a string literal.
    return program.substr(0, program.rfind('/')) + "/" KELVANE_QUICKLOOK_MODULE_DIR "/kelvane_quicklook.so";
}

// The drawing module, loaded at the first call; null when it cannot be, with `why`
// saying why.
const QuicklookModule *quicklookModule(std::string &why)
{
    // Declared before the module pointer because that pointer's initializer writes it, and static
    // so that a later call reports the same reason as the first.
    static std::string failure;
    // The initializer runs once per process, so checking, help and running share one load, and a
    // failed load is not tried again.
    static const QuicklookModule *const module = []() -> const QuicklookModule * {
        // RTLD_NOW resolves the module's function symbols here, so an unresolved one shows up as a
        // load failure with a reason instead of ending the process in the middle of drawing. The
        // handle is not closed on success, since the returned table and the functions it points to
        // live in the module.
        void *handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror's text belongs to the library and may be overwritten by a later call, so it
            // is copied at once.
            failure = dlerror();
            return nullptr;
        }
        using Entry = const QuicklookModule *(*)();
        // The name and the signature must agree with the extern "C" function in
        // quicklook_draw.cpp. dlsym returns an untyped pointer, so the compiler cannot notice a
        // mismatch.
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, "kelvane_quicklook_module"));
        if (entry == nullptr) failure = dlerror();
        return entry == nullptr ? nullptr : entry();
    }();
    why = failure;
    return module;
}

// "viridis|cividis|...", from the module (loaded for --help, not for parsing).
std::string colormapNames()
{
    // The reason is dropped: help stays usable without the module and shows the plain placeholder.
    std::string why;
    const QuicklookModule *module = quicklookModule(why);
    return module == nullptr ? "NAME" : module->colormapNames();
}

// Checks the options when the module can be loaded; when it cannot, running says so.
void checkOptions(QuicklookOptions &opts)
{
    // The module's check also fills opts.request, which drawing reads. A failed load passes
    // silently here because runQuicklook meets the same stored failure and throws it with the
    // reason.
    std::string why;
    if (const QuicklookModule *module = quicklookModule(why)) module->check(opts);
}

// Needs options that checkOptions has already been through: they are const here, and the module
// draws from the request that the check filled in.
int runQuicklook(const QuicklookOptions &opts)
{
    std::string why;
    const QuicklookModule *module = quicklookModule(why);
    if (module == nullptr) throw std::runtime_error("cannot load the drawing module: " + why);
    return module->run(opts);
}

} // namespace

Command addQuicklookCommand(CLI::App &app)
{
    // Shared because the option definitions bind to these fields by reference and the returned
    // functions read them after this function has ended.
    auto opts = std::make_shared<QuicklookOptions>();
    CLI::App *sub = app.add_subcommand("quicklook",
                                       "Draw one variable as a PNG picture: a latitude/longitude grid on its grid "
                                       "(north up), a swath on a map of its extent, any other two-dimensional "
                                       "variable as its array");
    const auto defineOptions = [sub, opts] {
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
        // One value per --index, so that in "--index time=0 FILE.nc" the file name is not taken as
        // a second index.
        sub->add_option("--index,-i", opts->indices,
                        "DIM=N: fix dimension DIM at index N (from 0); repeat for each dimension other "
                        "than the two drawn (dimensions of length 1 need none)")
            ->allow_extra_args(false)
            ->type_name("DIM=N");
        // The edges stay text after kNumber has accepted them; the module parses them and decides
        // whether they make a box.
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
        // No list of accepted names is attached here, since the names belong to the module, whose
        // check refuses an unknown one. The type name is given as a function so that the module is
        // loaded only when that text is asked for.
        sub->add_option("--colormap", opts->colormap,
                        "viridis (default), cividis, gray, or balance (diverging, for anomalies)")
            ->type_name_fn(colormapNames);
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
        // Runs after the options are parsed and their validators have passed, which is what lets
        // the module parse the numbers again without testing for failure.
        sub->callback([opts] { checkOptions(*opts); });
        sub->footer("Cells without a value (fill, missing, out of the valid range, off the grid) are\n"
                    "transparent. An integer mask with flag_values and flag_meanings, or a georegion\n"
                    "mask, is drawn in one colour per value with a legend. Each pixel of the map shows\n"
                    "one cell, the one under its centre, so a large variable is reduced while it is read.\n"
                    "A bit-flag mask (flag_masks and flag_meanings) is drawn in one colour per bit\n"
                    "pattern. Shorelines and borders come from the GSHHG files in /usr/share/gmt-gshhg\n"
                    "(Debian package gmt-gshhg-low), or the directory KELVANE_GSHHG_DIR names.");
    };
    return {sub, defineOptions, [opts](int, char **) { return runQuicklook(*opts); },
            [opts] { return opts->path; }, [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
