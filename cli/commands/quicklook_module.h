// What the two halves of `kelvane quicklook` share. The options are defined with the other
// subcommands (quicklook.cpp); checking them and drawing are done by a module of their own,
// kelvane_quicklook.so (quicklook_draw.cpp), loaded only when the subcommand is given, so
// that the other subcommands start without Cairo and the dozen libraries it brings.
#pragma once

#include "../support/replace_options.h"

#include "quicklook.h"

#include <string>
#include <vector>

namespace kelvane::cli {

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

// The module's functions, the only code of the quick-look library in the process. check turns the options into the request, throwing
// CLI::ValidationError for values that do not make sense; run draws the picture and gives
// the exit status (it throws the library's exceptions as the other subcommands do).
struct QuicklookModule {
    void (*check)(QuicklookOptions &opts);
    int (*run)(const QuicklookOptions &opts);
    const char *(*colormapNames)(); // "viridis|cividis|..."
};

} // namespace kelvane::cli

// The module's one entry point, looked up by this name.
extern "C" const kelvane::cli::QuicklookModule *kelvane_quicklook_module();
