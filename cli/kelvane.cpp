// kelvane: the library's main jobs from the shell.
//
//   kelvane create --template T.cdl [--dim NAME=LEN ...] OUT.nc
//   kelvane dump FILE.nc
//   kelvane stamp FILE.nc [--history TEXT | --append-history] [--doi DOI] [--processing-version V]
//   kelvane grid FILE.nc --var NAME[,NAME...] [--interp] (LAT LON | -)
//   kelvane grid FILE.nc --var NAME[,NAME...] --box NORTH SOUTH EAST WEST
//   kelvane grid FILE.nc --var NAME[,NAME...] --info
//   kelvane region MASK.nc (LAT LON | -)
//
// Exit status: 0 success, 1 a failure of the library (many library calls end the process
// themselves with status 1 after their own message), 2 a usage error.
//
// Standard output carries results only. Where the library prints progress or errors on
// standard output while answering a query (the mask loading line, the metadata errors),
// that text is sent to standard error, so that bulk lookups give exactly one value per line.
#include "cdl_utils.h"
#include "geo_region.h"
#include "global_attrs.h"
#include "nc4utils.h"
#include "nc_gridutils.h"

#include <CLI/CLI.hpp>
#include <netcdf.h>
#include <ncFile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KELVANE_VERSION
// Used when the build defines no version. It has to be a string literal, because main joins it to
// the "kelvane " literal for --version.
#define KELVANE_VERSION "unknown"
#endif

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
// Also the final status of a bulk lookup in which at least one line could not be read, though the
// other lines were answered.
constexpr int kExitUsage = 2;

// ---- text to numbers ---------------------------------------------------------------

// The whole text as a finite-or-not floating-point number; false when any of it is not
// part of the number (so "12abc", "" and "north" are refused).
bool parseNumber(const std::string &text, double &value)
{
    // An empty text would also fail the end != begin test below; this just settles it early.
    if (text.empty())
        return false;
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    value = std::strtod(begin, &end);
    // The number must reach the terminating zero: for "12abc" end stops at the "a", so it is
    // refused. "1e999" overflows, sets ERANGE and is refused too, while "inf" and "nan" pass.
    // Leading blanks pass because strtod skips them; trailing ones do not.
    return end != begin && *end == '\0' && errno != ERANGE;
}

// One "LAT LON" line of bulk input: exactly two numbers separated by blanks.
bool parsePosition(const std::string &line, float &lat, float &lon)
{
    std::istringstream words(line);
    std::string latText, lonText, extra;
    double la = 0, lo = 0;
    // The third read has to fail: "10 20 30" is refused because extra gets "30", and "10,20"
    // because it is one word. A carriage return counts as blank, so lines ending in CR LF are read
    // normally.
    if (!(words >> latText >> lonText) || (words >> extra))
        return false;
    if (!parseNumber(latText, la) || !parseNumber(lonText, lo))
        return false;
    // Written once both texts have parsed, so on a refusal the caller's lat and lon keep their
    // values.
    lat = static_cast<float>(la);
    lon = static_cast<float>(lo);
    return true;
}

// "NAME=LEN": a non-empty name and a whole number of at least 0 (0: unlimited).
bool parseDimension(const std::string &text, std::string &name, size_t &length, std::string &why)
{
    // The first "=" splits the text. "a=b=3" gives the name "a" and the length "b=3", which the
    // digit test then refuses.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        why = "expected NAME=LEN, got \"" + text + "\" (no \"=\")";
        return false;
    }
    name = text.substr(0, eq);
    const std::string len = text.substr(eq + 1);
    if (name.empty()) {
        why = "expected NAME=LEN, got \"" + text + "\" (empty name)";
        return false;
    }
    // Digits are checked before conversion because strtoull accepts blanks and signs: "-1" would
    // otherwise wrap round to the largest unsigned value and pass as a length.
    if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) {
        why = "dimension length must be a whole number (0 for unlimited), got \"" + text + "\"";
        return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(len.c_str(), nullptr, 10);
    // Two limits: ERANGE means the digits overflow unsigned long long, and the second test catches
    // a value that fits there but not in size_t on a platform where size_t is narrower.
    if (errno == ERANGE || value > static_cast<unsigned long long>(SIZE_MAX)) {
        why = "dimension length too large in \"" + text + "\"";
        return false;
    }
    length = static_cast<size_t>(value);
    return true;
}

// A CLI11 validator returns an empty string to accept and a message to refuse, so parseDimension's
// reason is handed on as the error text. The parsed name and length are dropped here; runCreate
// parses the same text again.
const CLI::Validator kDimensionSpec(
    [](std::string &text) {
        std::string name, why;
        size_t length = 0;
        return parseDimension(text, name, length, why) ? std::string() : why;
    },
    "NAME=LEN");

// For LAT, where "-" selects reading from standard input. LON uses kNumber instead, so a second
// "-" is refused there.
const CLI::Validator kNumberOrDash(
    [](std::string &text) {
        double value = 0;
        if (text == "-" || parseNumber(text, value))
            return std::string();
        return "expected a number or \"-\", got \"" + text + "\"";
    },
    "NUMBER|-");

const CLI::Validator kNumber(
    [](std::string &text) {
        double value = 0;
        return parseNumber(text, value) ? std::string() : "expected a number, got \"" + text + "\"";
    },
    "NUMBER");

// An existing file, or a path starting with $NAME/, which the library expands from the
// environment (and reports itself when NAME is not set).
const CLI::Validator kTemplateFile(
    [](std::string &path) {
        // A path with "$" cannot be tested as it stands, since the literal name is not the file to
        // be opened; other paths must exist already at parsing.
        return path.compare(0, 1, "$") == 0 ? std::string() : CLI::ExistingFile(path);
    },
    "FILE");

// ---- output ------------------------------------------------------------------------

// Standard output for results, with whatever the library writes on standard output sent to
// standard error instead while the object lives.
class ResultOutput {
public:
    ResultOutput()
    {
        // Text still buffered in stdout belongs to the real standard output. Unless it is flushed
        // before the descriptor is switched, it would come out on standard error.
        std::fflush(stdout);
        // The copy keeps the real standard output reachable after descriptor 1 is pointed
        // elsewhere, both for writing results and for restoring it in the destructor.
        const int resultFd = dup(STDOUT_FILENO);
        results_ = resultFd >= 0 ? fdopen(resultFd, "w") : nullptr;
        if (results_ == nullptr) {
            if (resultFd >= 0)
                ::close(resultFd);
            results_ = stdout;   // no descriptor to spare: keep everything on stdout
            return;
        }
        // Redirecting the descriptor rather than the stream also diverts text written through
        // std::cout or straight to descriptor 1. results_ is not touched, as it has a descriptor
        // of its own.
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~ResultOutput()
    {
        // In the fallback case nothing was redirected, and stdout itself must not be closed here.
        if (results_ == stdout)
            return;
        // The order matters: library text still buffered has to leave while descriptor 1 leads to
        // standard error, or it would land among the results once the descriptor is restored.
        std::fflush(stdout);
        std::fflush(results_);
        dup2(fileno(results_), STDOUT_FILENO);
        // Closes the copy alone; descriptor 1 was given back its own reference to standard output
        // by the dup2 before.
        std::fclose(results_);
    }
    ResultOutput(const ResultOutput &) = delete;
    ResultOutput &operator=(const ResultOutput &) = delete;

    // The stream stays owned by this object, so it must not be closed by the caller or used after
    // the object is gone.
    FILE *stream() const { return results_; }

private:
    FILE *results_ = nullptr;
};

// A grid value as printed: "nan" for no value (NaN or the variable's fill value).
void printGridValue(FILE *out, double value, double fillValue)
{
    // The NaN test is needed apart from the comparison, since NaN compares unequal to itself and a
    // NaN fill value would never match. Seven significant digits hide the noise of a float widened
    // to double: 273.15 stored as float is about 273.149994 and prints as 273.15.
    if (std::isnan(value) || value == fillValue)
        std::fputs("nan", out);
    else
        std::fprintf(out, "%.7g", value);
}

// Answers one position with `lookup`, or every "LAT LON" line of standard input when the
// position is "-". Lines that are not two numbers get "nan" and a message on standard error.
int answerPositions(const std::string &latText, const std::string &lonText, FILE *out,
                    const std::function<void(float, float)> &lookup)
{
    // The lookup must write its own complete output line; this function writes one itself just for
    // lines it cannot parse.
    if (latText != "-") {
        double lat = 0, lon = 0;
        parseNumber(latText, lat);   // both checked by the option validators
        parseNumber(lonText, lon);
        lookup(static_cast<float>(lat), static_cast<float>(lon));
        return kExitSuccess;
    }
    int status = kExitSuccess;
    std::string line;
    for (unsigned long lineNumber = 1; std::getline(std::cin, line); ++lineNumber) {
        // Blank lines give no output, but the loop still counts them, so the number in an error
        // message is the line's true position in the input.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        float lat = 0, lon = 0;
        if (parsePosition(line, lat, lon)) {
            lookup(lat, lon);
            continue;
        }
        // Sends the earlier answers out first, so that the message appears after them when both
        // streams go to the same place.
        std::fflush(out);
        std::fprintf(stderr, "kelvane: standard input line %lu: expected \"LAT LON\", got \"%s\"\n",
                     lineNumber, line.c_str());
        // The placeholder keeps output lines in step with the non-blank input lines. With input
        // "10 20", "x", "30 40" the second output line is nan and the third still belongs to "30
        // 40".
        std::fputs("nan\n", out);
        // Reading goes on after a bad line, and later good lines do not reset the status.
        status = kExitUsage;
    }
    return status;
}

// ---- create --------------------------------------------------------------------------

struct CreateOptions {
    std::string templatePath;
    // Raw NAME=LEN texts in command-line order; the dimensions are created from them in that
    // order.
    std::vector<std::string> dims;
    std::string output;
};

// Creates the output through one of two library calls: without --dim the template is used as it
// is, with --dim the parallel arrays of names and lengths go along with it. Success is reported
// after the close, because data may not reach the disk before then.
int runCreate(const CreateOptions &opts)
{
    ncdfFile file;
    if (opts.dims.empty()) {
        file.cdlCreate(opts.output.c_str(), opts.templatePath.c_str(), 0);
    } else {
        std::vector<std::string> names(opts.dims.size());
        std::vector<size_t> lengths(opts.dims.size());
        std::string why;
        for (size_t i = 0; i < opts.dims.size(); ++i)
            parseDimension(opts.dims[i], names[i], lengths[i], why);   // checked at parsing
        // Collected after the names are filled in, since assigning to a string can move its text.
        // names must not be changed or destroyed while these pointers are in use.
        std::vector<const char *> namePointers;
        for (const std::string &name : names)
            namePointers.push_back(name.c_str());
        file.cdlCreateDim(opts.output.c_str(), opts.templatePath.c_str(), namePointers.data(),
                          lengths.data(), names.size(), 0);
    }
    // Closed explicitly to get the status; a full disk, for example, may not show until this
    // point.
    const int status = file.close();
    if (status != NC_NOERR) {
        std::fprintf(stderr, "kelvane: could not finish %s: %s\n", opts.output.c_str(), nc_strerror(status));
        // netCDF leaves a file whose close failed open, and HDF5's own shutdown at exit then
        // crashes on it: leave without the exit handlers, with the library-failure status.
        std::fflush(nullptr);
        // _Exit runs no destructors or exit handlers and need not flush streams, which is why
        // everything is flushed just before it.
        std::_Exit(kExitFailure);
    }
    std::printf("created %s\n", opts.output.c_str());
    return kExitSuccess;
}

// ---- dump ----------------------------------------------------------------------------

int openReadOnly(const std::string &path, int &ncid)
{
    // Returns the netCDF status after reporting a failure, so callers just have to return; ncid is
    // usable when the status is NC_NOERR, and the caller then closes it.
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    if (status != NC_NOERR)
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path.c_str(), nc_strerror(status));
    return status;
}

// Loads the whole group tree into memory, prints it and frees it. The tree starts from a zeroed
// root whose group id is the file id, because in netCDF the id from nc_open also stands for the
// root group.
int runDump(const std::string &path)
{
    int ncid = -1;
    if (openReadOnly(path, ncid) != NC_NOERR)
        return kExitFailure;
    grp_nc_t root;
    std::memset(&root, 0, sizeof root);
    root.grpid = ncid;
    load_grp_nc(&root);
    print_grp_nc(root);
    free_grp_nc(&root);
    nc_close(ncid);
    return kExitSuccess;
}

// ---- stamp ---------------------------------------------------------------------------

struct StampOptions {
    std::string path;
    // Replaced by the composed history when appendHistory is set; the parser refuses the two
    // options together.
    std::string history;
    bool appendHistory = false;
    std::string doi;
    std::string processingVersion;
};

// Prints the file's global attributes the way the dump shows them.
void printGlobalAttributes(int ncid)
{
    int natts = 0;
    // The count is asked for separately because the printing and freeing calls below both need it.
    // A file without global attributes prints nothing.
    if (nc_inq_varnatts(ncid, NC_GLOBAL, &natts) != NC_NOERR || natts <= 0)
        return;
    att_nc_t *atts = load_atts_nc(ncid, NC_GLOBAL);
    print_atts_nc(atts, natts, "");
    free_atts_nc(atts, natts);
}

// Works in two stages: the attributes are written through the C++ interface with standard output
// diverted, then the file is reopened read-only and its attributes are printed from what was
// stored. The inner block ends the diversion before the second stage, whose output is the
// command's result.
int runStamp(const StampOptions &opts, int argc, char **argv)
{
    {
        ResultOutput results;   // the metadata messages of the library go to standard error
        // Declared after results, so it is destroyed first, and messages printed while it goes
        // away are still diverted. If anything here throws, unwinding also restores standard
        // output.
        netCDF::NcFile file(opts.path, netCDF::NcFile::write);
        std::string history = opts.history;
        // The old history has to be read before set_global_attrs writes the new one, or the
        // earlier entries would be lost.
        if (opts.appendHistory)
            history = get_history(&file) + call_sequence(argc, argv);
        set_global_attrs(&file, history, opts.doi, opts.processingVersion);
        // An explicit close lets a failure to finish the file reach main as an exception, and the
        // file must be closed before it is opened again below.
        file.close();
    }
    int ncid = -1;
    if (openReadOnly(opts.path, ncid) != NC_NOERR)
        return kExitFailure;
    std::printf("stamped %s; its global attributes now:\n", opts.path.c_str());
    // Puts the heading out before the library prints the attributes.
    std::fflush(stdout);
    printGlobalAttributes(ncid);
    nc_close(ncid);
    return kExitSuccess;
}

// ---- grid ----------------------------------------------------------------------------

struct GridOptions {
    std::string path;
    // Candidates in order of command line; names from repeated --var options and from comma lists
    // are gathered here.
    std::vector<std::string> varNames;
    bool interpolate = false;
    bool info = false;
    std::vector<float> box;   // north, south, east, west
    // Kept as text rather than numbers so that LAT can hold "-" and an omitted argument can be
    // told from a zero.
    std::string lat, lon;
};

// Runs `call` with standard error captured, then writes what it wrote to standard error as
// complete lines (some library messages end without a line break).
template <typename Call>
int withCompleteErrorLines(Call call)
{
    // Anything already waiting in stderr should go to the real standard error, not into the
    // capture.
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    const int savedErr = capture ? dup(STDERR_FILENO) : -1;
    // Without a temporary file or a spare descriptor the call still runs, just with its messages
    // passing through unchanged.
    if (savedErr < 0) {
        if (capture)
            std::fclose(capture);
        return call();
    }
    dup2(fileno(capture), STDERR_FILENO);
    const int result = call();
    // Must come before the descriptor is restored, so that buffered messages end up in the
    // capture.
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    // The redirected descriptor shares its file position with capture, so after the call it stands
    // at the end of the text and a read would find nothing.
    std::rewind(capture);
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, n);
    std::fclose(capture);
    // A line break is added to text lacking one, so that the message reportGridFailure prints next
    // starts on its own line. When nothing was captured, nothing is added.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    std::fputs(text.c_str(), stderr);
    return result;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    // The separator goes before a name once the text has content: "sst" and "chl" give "sst,chl".
    // Names are non-empty here, as requireVariableNames has checked.
    for (const std::string &name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// Turns the status of init_gridinfo into a message. The value 1 is singled out first because it is
// not a netCDF error code, which are negative; nc_strerror would take a positive number for a
// system error.
void reportGridFailure(const GridOptions &opts, int status)
{
    const char *path = opts.path.c_str();
    if (status == 1)
        std::fprintf(stderr, "kelvane: %s: variable %s is not a usable latitude/longitude grid\n",
                     path, joined(opts.varNames).c_str());
    else if (status == NC_ENOTVAR)
        std::fprintf(stderr, "kelvane: %s: no variable named %s\n", path,
                     joined(opts.varNames).c_str());
    else
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path, nc_strerror(status));
}

void printBox(FILE *out, const gridarea &area, double fillValue)
{
    std::fprintf(out, "lat_bounds = %.7g, %.7g\n", area.latBounds[0], area.latBounds[1]);
    std::fprintf(out, "lon_bounds = %.7g, %.7g\n", area.lonBounds[0], area.lonBounds[1]);
    std::fprintf(out, "shape = %zu rows x %zu columns\n", static_cast<size_t>(area.numLat),
                 static_cast<size_t>(area.numLon));
    // Cells are stored row by row, one row per latitude, so cell (i, j) is at i * numLon + j: with
    // 3 columns, row 1 and column 2 is element 5. The blank is written before a value, not after
    // it, so lines have no trailing blank.
    for (size_t i = 0; i < area.numLat; ++i) {
        for (size_t j = 0; j < area.numLon; ++j) {
            if (j > 0)
                std::fputc(' ', out);
            printGridValue(out, area.data[i * area.numLon + j], fillValue);
        }
        std::fputc('\n', out);
    }
}

// Chooses between description, box and position lookup. The parser has already excluded --info
// with --box, and a position with either, so the order of the tests does not hide a request.
int queryGrid(const GridOptions &opts, gridinfo *grid)
{
    FILE *out = stdout;
    if (opts.info) {
        print_gridinfo(*grid);
        return kExitSuccess;
    }
    if (!opts.box.empty()) {
        gridarea area;
        // Starts with a null data pointer and zero sizes before get_grid_area fills them in; the
        // cells it supplies are released with free after printing.
        std::memset(&area, 0, sizeof area);
        if (get_grid_area(grid, &area, opts.box[0], opts.box[1], opts.box[2], opts.box[3]) != 0) {
            std::fprintf(stderr, "kelvane: %s: the box %g %g %g %g (north south east west) "
                                 "is not within the grid\n",
                         opts.path.c_str(), opts.box[0], opts.box[1], opts.box[2], opts.box[3]);
            return kExitFailure;
        }
        printBox(out, area, grid->FillValue);
        std::free(area.data);
        return kExitSuccess;
    }
    return answerPositions(opts.lat, opts.lon, out, [&](float lat, float lon) {
        double value = 0;
        const int status = opts.interpolate ? interp_gridvar(grid, &value, lat, lon)
                                            : get_bylatlon(grid, &value, lat, lon);
        // A failed lookup, such as a position off the grid, becomes NaN and prints nan. The line
        // is still written and the exit status stays 0, since having no value there is a valid
        // answer.
        printGridValue(out, status == 0 ? value : NAN, grid->FillValue);
        std::fputc('\n', out);
    });
}

// Opens the grid, runs the query and releases everything on one common path. The pointers in names
// refer to the strings in opts, which outlive the call.
int runGrid(const GridOptions &opts)
{
    std::vector<const char *> names;
    for (const std::string &name : opts.varNames)
        names.push_back(name.c_str());
    // The array is passed without a count, so the null pointer marks its end.
    names.push_back(nullptr);

    gridinfo *grid = allocate_gridinfo();
    const int status = withCompleteErrorLines(
        [&] { return init_gridinfo(opts.path.c_str(), names.data(), grid); });
    int result = kExitFailure;
    if (status != 0) {
        reportGridFailure(opts, status);
    } else {
        result = queryGrid(opts, grid);
    }
    // Checked after failure as well as success, so a file that is still open after a failed set-up
    // is closed too; -1 means there is none.
    if (grid->ncid != -1)
        nc_close(grid->ncid);
    std::free(grid);
    return result;
}

// ---- region --------------------------------------------------------------------------

struct RegionOptions {
    std::string path;
    std::string lat, lon;
};

// Names the mask before the first lookup and closes it after the last. results is destroyed after
// that close, so library output from closing is diverted as well.
int runRegion(const RegionOptions &opts)
{
    ResultOutput results;   // the library's "Loading the georegion file" line goes to stderr
    FILE *out = results.stream();
    set_georegion_filename(opts.path.c_str());
    const int status = answerPositions(opts.lat, opts.lon, out, [&](float lat, float lon) {
        std::fprintf(out, "%d\n", get_georegion(lat, lon));
    });
    close_georegion_file();
    return status;
}

// ---- command line --------------------------------------------------------------------

// LAT LON, or "-" alone: checked once the subcommand's arguments are all read.
void requirePosition(const std::string &lat, const std::string &lon, bool needed)
{
    if (!needed) {
        // Testing LAT is enough: positional arguments fill in order, so LON cannot be present
        // without it. An empty text means omitted, as the validator refuses an empty argument.
        if (!lat.empty())
            throw CLI::ValidationError("LAT LON", "no position is taken with --box or --info");
        return;
    }
    if (lat.empty())
        throw CLI::ValidationError("LAT LON", "a position is required: LAT LON, or - to read "
                                              "\"LAT LON\" lines from standard input");
    if (lat == "-" && !lon.empty())
        throw CLI::ValidationError("LAT LON", "\"-\" stands for both LAT and LON; got \"" + lon +
                                                  "\" after it");
    if (lat != "-" && lon.empty())
        throw CLI::ValidationError("LAT LON", "LON is missing after LAT " + lat);
}

// --var gives at least one name, and no empty one.
void requireVariableNames(const std::vector<std::string> &names)
{
    // The errors thrown by these checks are CLI11 parse errors, so main reports them as usage
    // errors like any other bad argument.
    if (names.empty() || std::find(names.begin(), names.end(), "") != names.end())
        throw CLI::ValidationError("--var", "empty variable name");
}

// Each --dim names a different dimension.
void requireDistinctDimensions(const std::vector<std::string> &dims)
{
    std::vector<std::string> names;
    for (const std::string &text : dims) {
        std::string name, why;
        size_t length = 0;
        parseDimension(text, name, length, why);   // checked by the option's validator
        // The name decides, not the length: "x=3" and "x=5" clash. Case matters, so "x" and "X"
        // are different dimensions.
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw CLI::ValidationError("--dim", "dimension " + name + " is given twice");
        names.push_back(name);
    }
}

// Neither argument is marked required, since "-" stands alone and --box and --info take no
// position; requirePosition settles that from the subcommand's callback. The strings are bound by
// reference and must outlive the parse.
void addPositionArguments(CLI::App *sub, std::string &lat, std::string &lon)
{
    sub->add_option("LAT", lat, "latitude in degrees north, or - to read \"LAT LON\" lines "
                                "from standard input and print one value per line")
        ->check(kNumberOrDash);
    sub->add_option("LON", lon, "longitude in degrees east")->check(kNumber);
}

const char *const kBulkFooter =
    "With -, each non-blank input line gives one output line; a line that is not two\n"
    "numbers gives nan and a message on standard error, and the exit status is then 2.";

// Builds the text CLI11 prints for a parse error, naming the subcommand reached so that the help
// hint fits: a bad option of grid suggests 'kelvane grid --help'.
std::string failureMessage(const CLI::App *app, const CLI::Error &e)
{
    std::string command = "kelvane";
    for (const CLI::App *sub : app->get_subcommands())
        command += " " + sub->get_name();
    std::string message = e.what();
    const std::vector<std::string> unparsed = app->remaining();
    // When no subcommand was recognised, a leftover word is more helpful than the general error:
    // "kelvane foo" is told that "foo" is unknown and which subcommands exist.
    if (app->get_subcommands().empty() && !unparsed.empty())
        message = "unknown argument \"" + unparsed.front() +
                  "\"; expected a subcommand: create, dump, stamp, grid or region";
    return command + ": " + message + "\nRun '" + command + " --help' for more information.\n";
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"kelvane: create, inspect, stamp and query netCDF-4 product files with "
                 "libkelvane.\nExit status: 0 success, 1 failure, 2 usage error."};
    app.name("kelvane");
    app.set_version_flag("--version", "kelvane " KELVANE_VERSION);
    // Exactly one subcommand is required; the last return of the dispatch below relies on it when
    // it takes region without testing.
    app.require_subcommand(1);
    app.failure_message(failureMessage);

    // This and the other option structures are filled through references held by app, so they have
    // to stay in place until parsing and the callbacks are done.
    CreateOptions create;
    CLI::App *createCmd = app.add_subcommand(
        "create", "Create a netCDF-4 file from a CDL template (with --dim: dimension sizes given "
                  "here, and the template's global attributes written)");
    createCmd->add_option("--template,-t", create.templatePath, "CDL template")
        ->required()
        ->check(kTemplateFile);
    // One value per --dim: an option bound to a vector would otherwise go on taking words, and in
    // "--dim x=3 OUT.nc" it would swallow the output name.
    createCmd->add_option("--dim,-d", create.dims,
                          "root dimension NAME=LEN (0: unlimited); repeat for each dimension, in "
                          "order; replaces the template's dimensions")
        ->allow_extra_args(false)
        ->check(kDimensionSpec);
    createCmd->add_option("OUT", create.output, "netCDF file to create (replaced if it exists)")
        ->required();
    // Runs within app.parse, after the values have passed their validators, so a repeated name is
    // refused before any file is created.
    createCmd->callback([&] { requireDistinctDimensions(create.dims); });

    std::string dumpPath;
    CLI::App *dumpCmd = app.add_subcommand("dump", "Print a file's group tree with dimensions, "
                                                   "variables and attributes");
    dumpCmd->add_option("FILE", dumpPath, "netCDF file")->required()->check(CLI::ExistingFile);

    StampOptions stamp;
    CLI::App *stampCmd = app.add_subcommand(
        "stamp", "Write the common global metadata ($QRDATAROOT/common/global_metadata.json, "
                 "processing version, DOI, history, date_created) on a file");
    stampCmd->add_option("FILE", stamp.path, "netCDF file to change")
        ->required()
        ->check(CLI::ExistingFile);
    CLI::Option *history = stampCmd->add_option("--history", stamp.history, "history text");
    stampCmd->add_flag("--append-history", stamp.appendHistory,
                       "history: the file's history, then this command line with a UTC time stamp")
        ->excludes(history);
    stampCmd->add_option("--doi", stamp.doi, "product DOI");
    stampCmd->add_option("--processing-version", stamp.processingVersion, "processing version");

    GridOptions grid;
    CLI::App *gridCmd = app.add_subcommand(
        "grid", "Look values up on a regular latitude/longitude grid: nearest cell, bilinear "
                "interpolation (--interp), a box (--box) or the grid description (--info)");
    gridCmd->add_option("FILE", grid.path, "netCDF grid file")->required()->check(CLI::ExistingFile);
    // Several names come from commas or repeated options, not from following words, so "--var
    // sst,chl 10 20" leaves 10 and 20 for LAT and LON.
    gridCmd->add_option("--var,-v", grid.varNames,
                        "gridded variable; with several names, the first one in the file is used")
        ->required()
        ->allow_extra_args(false)
        ->delimiter(',');
    CLI::Option *info = gridCmd->add_flag("--info", grid.info, "print the grid description");
    CLI::Option *box = gridCmd->add_option("--box", grid.box,
                                           "print the cells under a box: bounds, shape, then one "
                                           "line per row (south first), fill values as nan")
                           ->expected(4)
                           ->type_name("NORTH SOUTH EAST WEST")
                           ->excludes(info);
    gridCmd->add_flag("--interp", grid.interpolate, "bilinear interpolation instead of the nearest "
                                                    "cell")
        ->excludes(info)
        ->excludes(box);
    addPositionArguments(gridCmd, grid.lat, grid.lon);
    // A position is needed just when neither --info nor --box was given; box is empty unless the
    // option supplied its four values.
    gridCmd->callback([&] {
        requireVariableNames(grid.varNames);
        requirePosition(grid.lat, grid.lon, !grid.info && grid.box.empty());
    });
    gridCmd->footer(std::string("A position without a value prints nan: off the grid, or the cell (with\n"
                                "--interp: the interpolated value) equal to the variable's fill value.\n") +
                    kBulkFooter);

    RegionOptions region;
    CLI::App *regionCmd = app.add_subcommand("region", "Look the region code of a position up "
                                                       "in a region mask (0: outside the mask)");
    regionCmd->add_option("MASK", region.path, "netCDF region mask file")
        ->required()
        ->check(CLI::ExistingFile);
    addPositionArguments(regionCmd, region.lat, region.lon);
    regionCmd->callback([&] { requirePosition(region.lat, region.lon, true); });
    regionCmd->footer(kBulkFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests arrive here as well: app.exit prints their text and returns 0.
        // Real errors have CLI11's own codes, which are all turned into the documented status 2.
        const int status = app.exit(e);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    try {
        if (createCmd->parsed())
            return runCreate(create);
        if (dumpCmd->parsed())
            return runDump(dumpPath);
        if (stampCmd->parsed())
            return runStamp(stamp, argc, argv);
        if (gridCmd->parsed())
            return runGrid(grid);
        return runRegion(region);
    } catch (const std::exception &e) {
        // netCDF-C++4 appends its own source location on further lines: keep the first.
        const std::string what = e.what();
        // Follows the same order as the dispatch above, so the message names the file of the
        // subcommand that ran.
        const std::string subject = createCmd->parsed() ? create.output
                                    : dumpCmd->parsed() ? dumpPath
                                    : stampCmd->parsed() ? stamp.path
                                    : gridCmd->parsed()  ? grid.path
                                                         : region.path;
        std::fflush(stdout);
        // When the text has no line break, find returns npos and substr keeps the whole message.
        std::fprintf(stderr, "kelvane: %s: %s\n", subject.c_str(),
                     what.substr(0, what.find('\n')).c_str());
        return kExitFailure;
    }
}
