// End-to-end tests of the kelvane program and the demo: each runs the built program through
// the shell and checks its exit status and both output streams.
#include <algorithm>
#include <charconv>
#include <gtest/gtest.h>

#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "../examples/data/sample_data.h"
#include "test_support.h"

namespace {

using kt::shellQuote;
namespace samples = kelvane_samples;

// The three program paths and the source directory come from macros that the build has to define
// as string literals. Order matters among these constants: they are initialised from top to
// bottom, and kTemplate is built from kExamplesData, so it must stay below it.
const std::string kKelvane = KT_KELVANE;
const std::string kDemo = KT_DEMO;
const std::string kMakeSamples = KT_MAKE_SAMPLES;
const std::string kExamplesData = std::string(KT_SOURCE_DIR) + "/../examples/data";
const std::string kTemplate = kExamplesData + "/templates/sample_product.cdl";

// The shortest text that reads back as `value`, as every format prints a lookup's value.
std::string shortest(double value)
{
    // Called without a format or precision, to_chars writes the fewest digits that read back as
    // the same double. The longest such text, as for "-1.7976931348623157e+308", has 24
    // characters, so 64 always suffice and the error code needs no check. No terminator is
    // written, hence the string is built from the range up to ptr.
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A value of the sample grid's float variable sst as a lookup prints it (the float widened).
std::string lookupText(double value)
{
    // The cast to float loses digits and the widening back to double keeps that loss visible. A
    // sample value of 23.19 therefore prints as 23.190000534057617, the double equal to the
    // nearest float, and not as 23.19.
    return shortest(static_cast<float>(value));
}

// A value of a float variable as the box prints it: the float's own shortest text.
std::string boxText(double value)
{
    // Passing a float picks the float overload of to_chars, which needs only enough digits to
    // identify a float: the value that lookupText gives as 23.190000534057617 is "23.19" here.
    // Mixing up the two helpers makes an expected text fail even though the value is right.
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr);
}

// The usage-error text: the subcommand's name, the message and the one-line hint.
std::string usage(const std::string &command, const std::string &message)
{
    // `command` is the full name that the program prints: "kelvane grid" once a subcommand was
    // recognised, plain "kelvane" when none was. It appears both before the message and in the
    // hint, so usage("kelvane grid", "--var is required") ends with "Run 'kelvane grid --help' for
    // more information."
    return command + ": " + message + "\nRun '" + command + " --help' for more information.\n";
}

// Fixture behind the tests here. GoogleTest builds a new object for each test, so `dir`, `grid`
// and `mask` are never shared between tests. A test usually prepares files in `dir` with
// makeSamples, ncgen or kt::writeFile, runs the program through kelvane or kelvaneWithInput, and
// then compares the whole of both streams and the exit status.
class Cli : public ::testing::Test {
protected:
    // The helpers put their files here, stdin.txt of kelvaneWithInput included. Several tests
    // compare an `ls` of this directory with an exact list to show that nothing was left behind,
    // so an extra file written by a helper or a test would make those comparisons fail.
    kt::TempDir dir;

    // Runs kelvane with `args` (already quoted), after `env` assignments, standard input
    // from `input` when given.
    kt::ChildResult kelvane(const std::string &args, const std::string &env = "", const std::string *input = nullptr)
    {
        // `env` is pasted in front of the program as raw shell text. It can thus be an assignment,
        // an `env -u NAME` prefix, or whole commands ended by ";" such as "ulimit -f 16;". Nothing
        // in `env` or `args` is quoted here, so callers must quote paths themselves.
        std::string command = env + " " + shellQuote(kKelvane) + " " + args;
        // Input is chosen by the pointer, not by its text: an empty string still gives the program
        // a file, one of zero length. Without input it reads /dev/null, so a command that reads
        // standard input sees its end at once and does not wait on the terminal of the test run.
        if (input) {
            kt::writeFile(dir.file("stdin.txt"), *input);
            command += " < " + shellQuote(dir.file("stdin.txt"));
        } else {
            command += " < /dev/null";
        }
        return kt::runCommand(command);
    }
    kt::ChildResult kelvaneWithInput(const std::string &args, const std::string &input)
    {
        return kelvane(args, "", &input);
    }

    // The generated sample grid and mask, made in this test's directory.
    void makeSamples()
    {
        // The generator takes the target directory as its argument, and the two names below have
        // to match the files it writes there. ASSERT_EQ returns from this function only: after a
        // failed run both paths stay empty, and the calling test carries on with the failure
        // recorded.
        const kt::ChildResult made = kt::runCommand(shellQuote(kMakeSamples) + " " + shellQuote(dir.path()));
        ASSERT_EQ(made.status, 0) << made.err;
        grid = dir.file("sample_grid.nc");
        mask = dir.file("sample_mask.nc");
    }
    // Both are empty until makeSamples has run. A test that names a local variable `grid` hides
    // the member and has to write this->grid to reach the path.
    std::string grid, mask;

    // A netCDF file made by ncgen from CDL text.
    std::string ncgen(const std::string &name, const std::string &cdl)
    {
        // `name` is a stem without extension, used for both the CDL text and the result: "tree"
        // gives tree.cdl and tree.nc. A second call with the same stem in one test would write
        // over the first pair.
        const std::string cdlPath = dir.file(name + ".cdl"), ncPath = dir.file(name + ".nc");
        kt::writeFile(cdlPath, cdl);
        // The option -4 asks ncgen for a netCDF-4 file, which groups, strings and 64-bit integers
        // in the CDL texts below depend on. The status is checked with EXPECT because GoogleTest's
        // fatal ASSERT macros can be used only in functions that return void.
        const kt::ChildResult made =
            kt::runCommand(std::string(kt::ncgen) + " -4 -o " + shellQuote(ncPath) + " " + shellQuote(cdlPath));
        EXPECT_EQ(made.status, 0) << made.err;
        return ncPath;
    }
    std::string ncdumpHeader(const std::string &path)
    {
        // With -h ncdump prints dimensions, variables and attributes but no data. Reading a
        // created file back through ncdump checks what is really in it, independently of what
        // kelvane says it wrote.
        const kt::ChildResult dumped = kt::runCommand(std::string(kt::ncdump) + " -h " + shellQuote(path));
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        return dumped.out;
    }
};

void expectContains(const std::string &text, const std::string &piece)
{
    // A plain substring search, so characters special to regular expressions need no escaping in
    // `piece`. The check is not fatal: a loop over several pieces reports each one that is
    // missing, together with the full text searched.
    EXPECT_NE(text.find(piece), std::string::npos) << "missing: " << piece << "\nin:\n" << text;
}

// ---- program-wide ----------------------------------------------------------------------

TEST_F(Cli, VersionAndHelp)
{
    const kt::ChildResult version = kelvane("--version");
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the whole output, so the version must be a single line with three
    // numbers, closed by a newline, and nothing before or after it.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("kelvane [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    EXPECT_EQ(version.err, "");

    const kt::ChildResult help = kelvane("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The pattern asks for the name at the start of a line, indented by exactly two spaces and
    // followed by a blank, as in a list of subcommands. A mention of "grid" within a sentence of
    // the help text does not satisfy it.
    for (const char *sub : {"create", "dump", "stamp", "grid", "region"})
        EXPECT_TRUE(std::regex_search(help.out, std::regex(std::string("\n  ") + sub + " "))) << sub;

    // The usage lines also fix which operands are optional: [OUT] and [LAT] [LON] are in brackets,
    // FILE and MASK are not. Help goes to standard output with status 0, unlike the hint of a
    // usage error, which goes to standard error with status 2.
    const struct {
        const char *sub, *usageLine;
    } subcommands[] = {
        {"create", "Usage: kelvane create [OPTIONS] [OUT]\n"},
        {"dump", "Usage: kelvane dump [OPTIONS] FILE\n"},
        {"stamp", "Usage: kelvane stamp [OPTIONS] FILE\n"},
        {"grid", "Usage: kelvane grid [OPTIONS] FILE [LAT] [LON]\n"},
        {"region", "Usage: kelvane region [OPTIONS] MASK [LAT] [LON]\n"},
    };
    for (const auto &c : subcommands) {
        const kt::ChildResult r = kelvane(std::string(c.sub) + " --help");
        EXPECT_EQ(r.status, 0) << c.sub;
        EXPECT_EQ(r.err, "") << c.sub;
        expectContains(r.out, c.usageLine);
    }
}

// Status 2 is kept for command lines that are wrong in themselves; an input that cannot be opened
// or used gives 1 in the tests further on. Scripts can tell the two apart, so a message moved from
// one kind to the other changes behaviour that is tested here.
TEST_F(Cli, UsageErrorsExitTwoWithOneLineHint)
{
    // The files named in the grid, region, stamp and dump rows really exist, so a row cannot pass
    // or fail because of an unopenable input: the arguments alone are at fault.
    makeSamples();
    const std::string g = shellQuote(grid), m = shellQuote(mask), t = shellQuote(kTemplate);
    const std::string missing = shellQuote(dir.file("missing.nc"));
    // Rows sit at the limits of each rule. 4294967296 is one more than the largest accepted
    // length, 4294967295. The box "5 5e0" has two texts for one number, so north is not above
    // south, and the message repeats both as typed. `--var ''` hands over an empty name, which is
    // reported differently from a missing --var.
    const struct {
        std::string args, command, message;
    } cases[] = {
        {"", "kelvane", "A subcommand is required"},
        {"frobnicate", "kelvane",
         "unknown argument \"frobnicate\"; expected a subcommand: create, dump, stamp, grid, region, quicklook or bin"},
        {"create -t " + t + " --dim lat out.nc", "kelvane create",
         "--dim: expected NAME=LEN, got \"lat\" (no \"=\")"},
        {"create -t " + t + " --dim =3 out.nc", "kelvane create",
         "--dim: expected NAME=LEN, got \"=3\" (empty name)"},
        {"create -t " + t + " --dim lat=-1 out.nc", "kelvane create",
         "--dim: dimension length must be a whole number (0 for unlimited), got \"lat=-1\""},
        {"create -t " + t + " --dim lat=4294967296 out.nc", "kelvane create",
         "--dim: dimension length above 4294967295 in \"lat=4294967296\""},
        {"create -t " + t + " -d x=1 -d y=2 -d x=3 out.nc", "kelvane create", "--dim: dimension x is given twice"},
        {"create -t " + t, "kelvane create", "OUT is required"},
        {"create --check -t " + t + " out.nc", "kelvane create", "OUT: --check creates no file; got \"out.nc\""},
        {"create --check --strict -t " + t, "kelvane create", "--check excludes --strict"},
        {"stamp " + g + " --history a --append-history", "kelvane stamp", "--history excludes --append-history"},
        {"grid " + g + " --var sst north 3", "kelvane grid", "LAT: expected a number or \"-\", got \"north\""},
        {"grid " + g + " --var sst 10 3e", "kelvane grid", "LON: expected a number, got \"3e\""},
        {"grid " + g + " --var sst 10", "kelvane grid", "LAT LON: LON is missing after LAT 10"},
        {"grid " + g + " --var sst - 5", "kelvane grid",
         "LAT LON: \"-\" stands for both LAT and LON; got \"5\" after it"},
        {"grid " + g + " --var sst", "kelvane grid",
         "LAT LON: a position is required: LAT LON, or - to read \"LAT LON\" lines from "
         "standard input"},
        {"grid " + g + " 0 0", "kelvane grid", "--var is required"},
        {"grid " + g + " --var '' 0 0", "kelvane grid", "--var: empty variable name"},
        {"grid " + g + " --var sst --box 1 2 3", "kelvane grid", "--box: At least 4 required but received 3"},
        {"grid " + g + " --var sst --info 10 20", "kelvane grid",
         "LAT LON: no position is taken with --box or --info"},
        {"grid " + g + " --var sst --info --box 1 2 3 4", "kelvane grid", "--info excludes --box"},
        {"grid " + g + " --var sst --interp 0 0", "kelvane grid",
         "The following argument was not expected: --interp"},
        {"grid " + g + " --var sst --method cubic 0 0", "kelvane grid",
         "--method: cubic not in {nearest,bilinear,edge}"},
        {"grid " + g + " --var sst --format xml 0 0", "kelvane grid", "--format: xml not in {text,csv,json}"},
        {"grid " + g + " --var sst --index time 0 0", "kelvane grid",
         "--index: expected DIM=N with a whole number N, got \"time\""},
        {"grid " + g + " --var sst -i t=1 -i t=2 0 0", "kelvane grid", "--index: dimension t is given twice"},
        {"grid " + g + " --var sst --box 1 2 3 4 --method edge", "kelvane grid", "--box excludes --method"},
        {"grid " + g + " --var sst --box 3 -3 east 0", "kelvane grid", "--box: expected a number, got \"east\""},
        {"grid " + g + " --var sst --box nan -3 10 0", "kelvane grid",
         "--box: expected four finite numbers NORTH SOUTH EAST WEST, got nan -3 10 0"},
        {"grid " + g + " --var sst --box 3 -3 inf 0", "kelvane grid",
         "--box: expected four finite numbers NORTH SOUTH EAST WEST, got 3 -3 inf 0"},
        {"grid " + g + " --var sst --box -10 10 20 0", "kelvane grid", "--box: north (-10) must be above south (10)"},
        {"grid " + g + " --var sst --box 5 5e0 20 0", "kelvane grid", "--box: north (5) must be above south (5e0)"},
        {"region " + m + " 91x 0", "kelvane region", "LAT: expected a number or \"-\", got \"91x\""},
        {"region " + m + " 1 2 3", "kelvane region", "The following argument was not expected: 3"},
        {"dump " + g + " --physical", "kelvane dump", "--physical requires --variables"},
    };
    // Both streams are compared in full: nothing may reach standard output, and standard error
    // holds just the message and its hint. The arguments are streamed into each check so that a
    // failure names its row.
    for (const auto &c : cases) {
        const kt::ChildResult r = kelvane(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, usage(c.command, c.message)) << c.args;
    }
}

// ---- create ------------------------------------------------------------------------------

const char *const kSmallTemplate = "netcdf small {\n"
                                   "dimensions:\n"
                                   "\tx = 3 ;\n"
                                   "\n"
                                   "\t\t:title = \"small\" ;\n"
                                   "group: g {\n"
                                   "  variables:\n"
                                   "\tfloat v(x) ;\n"
                                   "\t\tv:units = \"K\" ;\n"
                                   "} // group g\n"
                                   "}\n";

// As ncdump does: a missing or unreadable input is a failure, not a usage error.
TEST_F(Cli, MissingOrUnreadableInputsExitOne)
{
    kt::writeFile(dir.file("small.cdl"), kSmallTemplate);
    const std::string missing = dir.file("missing.nc");
    // One expected line serves all subcommands because they report a missing file in the same
    // words, under the plain "kelvane: " prefix. Usage errors differ: they begin with the
    // subcommand's name, as in "kelvane grid: ", and end with a hint.
    const std::string noFile = "kelvane: cannot open " + missing + ": No such file or directory\n";
    const struct {
        std::string args, err;
    } cases[] = {
        {"create -t " + shellQuote(missing) + " out.nc", noFile},
        {"dump " + shellQuote(missing), noFile},
        {"dump " + shellQuote(dir.path()), "kelvane: cannot open " + dir.path() + ": Is a directory\n"},
        {"stamp " + shellQuote(missing), noFile},
        {"grid " + shellQuote(missing) + " --var sst 0 0", noFile},
        {"region " + shellQuote(missing) + " - ", noFile},
    };
    // Standard output must be empty, so a command may print nothing before it has managed to open
    // its input. That holds for the region row with "-" as well: the mask is opened and refused
    // before positions matter.
    for (const auto &c : cases) {
        const kt::ChildResult r = kelvane(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, CreateFromTemplatePrintsTheAccount)
{
    kt::writeFile(dir.file("small.cdl"), kSmallTemplate);
    const std::string out = dir.file("small.nc");
    const kt::ChildResult r =
        kelvane("create --template " + shellQuote(dir.file("small.cdl")) + " " + shellQuote(out));
    EXPECT_EQ(r.status, 0) << r.err;
    // The account on standard output follows the build: dimensions, groups, then each variable
    // with its declaration, and "created" only at the end. The number after "0 x" in the line of v
    // is the length of x: 3 from the template here, 0 in the next test, where x is made unlimited.
    EXPECT_EQ(r.out, "Dimension Name: x Dimension Size: 3\n"
                     "Group: g\n"
                     "sname: v\n"
                     "\tfloat v(x) ; 0 x 3\n"
                     "created " +
                         out + "\n");
    // The title (not written without --dim) and the long_name of v (empty, it has no line).
    EXPECT_EQ(r.err, "kelvane: " + dir.file("small.cdl") +
                         ": 2 template lines not taken as written (kelvane create --check lists them)\n");
    // The created file holds a long_name for v although the template gives none: the attribute is
    // written with empty text. That is why the warning counts it among the lines not taken as
    // written.
    const std::string header = ncdumpHeader(out);
    expectContains(header, "\tx = 3 ;\n");
    expectContains(header, "group: g {\n  variables:\n  \tfloat v(x) ;\n"
                           "  \t\tv:long_name = \"\" ;\n  \t\tv:units = \"K\" ;\n");
}

TEST_F(Cli, CreateWithDimensionsWritesGlobalAttributes)
{
    kt::writeFile(dir.file("small.cdl"), kSmallTemplate);
    const std::string out = dir.file("dims.nc");
    // Dimensions given on the command line take the place of the template's: x = 3 becomes
    // unlimited through x=0, and y is created although the template never mentions it. The short
    // form -d and the long form --dim may be mixed in one command.
    const kt::ChildResult r =
        kelvane("create -t " + shellQuote(dir.file("small.cdl")) + " --dim x=0 -d y=7 " + shellQuote(out));
    EXPECT_EQ(r.status, 0) << r.err;
    // Giving dimensions also makes the global attributes appear, here title with its value. With
    // the title written, only the long_name of v is left to warn about, and the count below falls
    // from two to one, with "line" in the singular.
    EXPECT_EQ(r.out, "Dimension Name: x Dimension Size: 0\n"
                     "Dimension Name: y Dimension Size: 7\n"
                     "title\n"
                     "value = small\n"
                     "Group: g\n"
                     "sname: v\n"
                     "\tfloat v(x) ; 0 x 0\n"
                     "created " +
                         out + "\n");
    // The long_name of v; that y is not used is no template line.
    EXPECT_EQ(r.err, "kelvane: " + dir.file("small.cdl") +
                         ": 1 template line not taken as written (kelvane create --check lists them)\n");
    const std::string header = ncdumpHeader(out);
    expectContains(header, "\tx = UNLIMITED ; // (0 currently)\n\ty = 7 ;\n");
    // The piece stops before the closing quote, so it fixes how the title begins and leaves open
    // what follows "small" inside the quotes.
    expectContains(header, ":title = \"small");
}

TEST_F(Cli, CreateTheBundledTemplate)
{
    const std::string out = dir.file("product.nc");
    // Lengths are given for the three dimensions that the pieces below refer to. Standard error
    // must stay empty, which means the bundled template is taken completely as written, without
    // the warning that the small template gets.
    const kt::ChildResult r = kelvane("create -t " + shellQuote(kTemplate) +
                                      " -d number_of_lines=5 -d pixels_per_line=2 "
                                      "-d number_of_bands=3 " +
                                      shellQuote(out));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string header = ncdumpHeader(out);
    // The suffixes in ncdump's output show the type of an attribute, so these pieces check types
    // as well as values: 30000s is a short, -1b a byte, -999.f a float, and 20000 without a suffix
    // an int. An attribute stored in another type than its variable would print differently and be
    // missed.
    for (const char *piece :
         {"\tnumber_of_lines = 5 ;\n", ":orbit_number = 0 ;", ":license = \"CC0-1.0",
          "\tint wavelength(number_of_bands) ;", "wavelength:valid_max = 20000 ;",
          "\tdouble band_weight(number_of_bands) ;", "\tfloat latitude(number_of_lines, pixels_per_line) ;",
          "latitude:_FillValue = -999.f ;", "\tshort chlor_a(number_of_lines, pixels_per_line) ;",
          "chlor_a:valid_max = 30000s ;", "\tubyte l2_flags(number_of_lines, pixels_per_line) ;",
          "l2_flags:flag_meanings = \"LAND CLOUD GLINT LOWSIG\" ;",
          "\tbyte cloud_fraction(number_of_lines, pixels_per_line) ;", "cloud_fraction:_FillValue = -1b ;"})
        expectContains(header, piece);
}

TEST_F(Cli, CreateFailuresOfTheLibraryExitOne)
{
    kt::writeFile(dir.file("small.cdl"), kSmallTemplate);
    // Refused before anything is built: nothing of the account is printed.
    const struct {
        // `out` is the path asked for and `err` the part of the message after it. The three rows
        // are a parent directory that does not exist, a parent that is a regular file, and an
        // output path that is itself a directory. In the first two the message names the parent,
        // since that is where the path fails.
        std::string out, err;
    } outputs[] = {
        {dir.file("no/such/dir/out.nc"), dir.file("no/such/dir") + ": No such file or directory"},
        {dir.file("small.cdl/out.nc"), dir.file("small.cdl") + ": Not a directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto &o : outputs) {
        const kt::ChildResult r =
            kelvane("create -t " + shellQuote(dir.file("small.cdl")) + " " + shellQuote(o.out));
        EXPECT_EQ(r.status, 1) << o.out;
        EXPECT_EQ(r.out, "") << o.out;
        EXPECT_EQ(r.err, "kelvane: cannot create " + o.out + ": " + o.err + "\n");
    }

    // The single quotes stop the shell from expanding $KT_UNSET_DIR, so the program receives the
    // text with its dollar sign and does the expansion itself. `env -u` removes the variable in
    // case the test run has it. Without --quiet the message comes on standard output, and standard
    // error stays empty.
    const kt::ChildResult unset =
        kelvane("create -t '$KT_UNSET_DIR/small.cdl' " + shellQuote(dir.file("out.nc")), "env -u KT_UNSET_DIR");
    EXPECT_EQ(unset.status, 1);
    EXPECT_EQ(unset.out, "Environment variable: KT_UNSET_DIR not defined.\n");
    EXPECT_EQ(unset.err, "");

    // The same kind of template path with its variable set: it is expanded to the test's
    // directory, where small.cdl lies, and the build succeeds. The assignment stands directly
    // before the program, so it applies to this one command.
    const kt::ChildResult expanded = kelvane("create -t '$KT_TEMPLATES/small.cdl' " + shellQuote(dir.file("out.nc")),
                                             "KT_TEMPLATES=" + shellQuote(dir.path()));
    EXPECT_EQ(expanded.status, 0) << expanded.out << expanded.err;

    // A range value outside the variable's type: refused, and no file is made.
    kt::writeFile(dir.file("wraps.cdl"), "dimensions:\n\tx = 3 ;\n\ngroup: g {\n  variables:\n\tshort c(x) ;\n"
                                         "\t\tc:valid_min = 0s ;\n\t\tc:valid_max = 40000 ;\n} // group g\n}\n");
    const std::string wrapped = dir.file("wrapped.nc");
    const kt::ChildResult wraps =
        kelvane("create -t " + shellQuote(dir.file("wraps.cdl")) + " " + shellQuote(wrapped));
    EXPECT_EQ(wraps.status, 1);
    EXPECT_EQ(wraps.out, "Dimension Name: x Dimension Size: 3\nGroup: g\nsname: c\n\tshort c(x) ; 0 x 3\n");
    EXPECT_EQ(wraps.err, "-E- CDL template " + dir.file("wraps.cdl") +
                             " line 8: valid_max 40000 is outside the range of short (-32768 to 32767): "
                             "\t\tc:valid_max = 40000 ;\n");
    // `test -e` returns a status other than zero when the path does not exist, so this asserts
    // that the refused build left no file.
    EXPECT_NE(kt::runCommand("test -e " + shellQuote(wrapped)).status, 0);
}

// --check goes on past the lines at which the builder gives up, each a finding with the
// builder's message, and lists what the lines after them give; a plain create stops at the
// first with the same message, leaving nothing behind.
TEST_F(Cli, CreateCheckGoesOnPastLinesTheBuilderGivesUpAt)
{
    const std::string t = dir.file("broken.cdl");
    kt::writeFile(t, "netcdf x {\ndimensions:\n\tx = 2 ;\n\tx = 3 ;\n\ty = 4 ;\ngroup: g {\n  variables:\n"
                     "\tint b(x ;\n\tint c(q) ;\n\t\tc:frob = 1 ;\n} // group g\n}\n");
    const kt::ChildResult r = kelvane("create --check -t " + shellQuote(t));
    EXPECT_EQ(r.status, 1);
    // The message of the netCDF failure carries a line number of libkelvane's own source.
    // Replacing that part by STATUS before the comparison keeps the test independent of edits to
    // cdl_utils.cpp, while the rest of the output is still compared exactly.
    const std::regex status("line [0-9]+ of libkelvane/cdl_utils.cpp: NetCDF: String match to name in use");
    EXPECT_EQ(std::regex_replace(r.out, status, "STATUS"),
              t + ":4: the builder gives up here: STATUS\n" + t + ":8: the builder gives up here: CDL template " +
                  t + " line 8: declaration without a dimension list closed by \")\": \tint b(x ;\n" + t +
                  ":9: c: \"q\" in its dimension list is no root dimension and is dropped\n" + t +
                  ":9: c is not created: no name of its dimension list is a root dimension\n" + t +
                  ":10: attribute frob of c is not written (the reader takes long_name, units, flag_values, "
                  "flag_meanings, _FillValue, valid_min, valid_max, _ChunkSizes)\n" +
                  t + ": 5 findings\n");
    EXPECT_EQ(r.err, "");

    const std::string out = dir.file("out.nc");
    const kt::ChildResult built = kelvane("create -q -t " + shellQuote(t) + " " + shellQuote(out));
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out, "");
    EXPECT_TRUE(std::regex_match(built.err, std::regex("line [0-9]+ of libkelvane/cdl_utils.cpp: NetCDF: String "
                                                       "match to name in use\n")))
        << built.err;
    // `ls -A` also lists names that begin with a dot, so a hidden temporary file left by the
    // failed build would show up next to the template.
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "broken.cdl\n");

    kt::writeFile(dir.file("early.cdl"), "netcdf x {\n");
    const kt::ChildResult early = kelvane("create --check -t " + shellQuote(dir.file("early.cdl")));
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, dir.file("early.cdl") + ":1: the builder gives up here: CDL template " +
                             dir.file("early.cdl") + " ends before its \"dimensions:\" line\n" +
                             dir.file("early.cdl") + ": 1 finding\n");
}

// --check lists what the reader drops, with line numbers and a count, and creates nothing.
TEST_F(Cli, CreateCheckListsWhatTheReaderDrops)
{
    const std::string t = shellQuote(kTemplate);
    // A check without findings exits with 0 and says so on standard output; one with findings
    // exits with 1, so a script can rely on the status alone. In both cases standard error stays
    // empty, since findings are the result of --check.
    const kt::ChildResult clean =
        kelvane("create --check -t " + t + " -d number_of_lines=2 -d pixels_per_line=3 -d number_of_bands=3");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, kTemplate + ": no findings\n");
    EXPECT_EQ(clean.err, "");

    kt::writeFile(dir.file("lossy.cdl"), "dimensions:\n\tx = 3 ;\n\ngroup: g {\n  variables:\n"
                                         "\tshort a(x, q) ;\n\t\ta:long_name = \"A\" ;\n"
                                         "\t\ta:standard_name = \"s\" ;\n\tshort b(x) ;\n} // group g\n}\n");
    const std::string lossy = dir.file("lossy.cdl");
    // Three findings point at lines of the template: 6 for the unknown q, 8 for standard_name, and
    // 9 for b, which gives no long_name and so takes over "A" from a. The fourth concerns y from
    // the command line, has no line in the template and is therefore printed without a number.
    const kt::ChildResult r = kelvane("create --check -t " + shellQuote(lossy) + " -d x=3 -d y=2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, lossy + ":6: a: \"q\" in its dimension list is no root dimension and is dropped\n" + lossy +
                         ":8: attribute standard_name of a is not written (the reader takes long_name, units, "
                         "flag_values, flag_meanings, _FillValue, valid_min, valid_max, _ChunkSizes)\n" +
                         lossy + ":9: b inherits long_name \"A\" from the previous declaration\n" + lossy +
                         ": given dimension y is not used by any declaration\n" + lossy + ": 4 findings\n");
    EXPECT_EQ(r.err, "");
    // The directory still holds only the template, which shows that --check created no file.
    EXPECT_EQ(kt::runCommand("ls " + shellQuote(dir.path())).out, "lossy.cdl\n");

    // --strict: the same check first; the file is made only when it finds nothing.
    const std::string out = dir.file("strict.nc");
    const kt::ChildResult refused =
        kelvane("create --strict -t " + shellQuote(lossy) + " -d x=3 -d y=2 " + shellQuote(out));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // With --strict the findings go to standard error, word for word as --check prints them. The
    // expected text is therefore cut from the earlier output just before its count line, and the
    // summary, which names the output and the template, is added in its place.
    EXPECT_EQ(refused.err, r.out.substr(0, r.out.rfind(lossy + ": 4 findings")) + "kelvane: " + out +
                               " not created (--strict): 4 findings in " + lossy + "\n");
    EXPECT_NE(kt::runCommand("test -e " + shellQuote(out)).status, 0);
    // A template without findings passes the same strict check and is then built. -q removes the
    // account but leaves the "created" line, which counts as a result.
    const kt::ChildResult made = kelvane("create --strict -q -t " + t +
                                         " -d number_of_lines=2 -d pixels_per_line=3 -d number_of_bands=3 " +
                                         shellQuote(out));
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "created " + out + "\n");
}

// A file system that cannot take the file (a file-size limit, with its signal ignored so that
// writes fail instead): the definitions are written at close, that fails, and the program
// says so with the library-failure status, leaving the existing output as it was.
TEST_F(Cli, CreateThatCannotWriteTheFileExitsOne)
{
    // The attribute of 30000 characters makes the file larger than the limit set below. Shells
    // count `ulimit -f` in blocks of 512 or 1024 bytes, so 16 means 8 or 16 KiB, less than this
    // text in either case.
    kt::writeFile(dir.file("big.cdl"), "dimensions:\n\tn = 1000 ;\n\ngroup: g {\n  variables:\n\tint v(n) ;\n"
                                       "\t\tv:long_name = \"" +
                                           std::string(30000, 'y') + "\" ;\n} // group g\n}\n");
    const std::string out = dir.file("out.nc");
    const std::string good = "the product of an earlier run\n";
    // An output from an earlier run is put in place first, so the test can show that a failed
    // build does not damage or replace it.
    kt::writeFile(out, good);
    const kt::ChildResult r = kelvane("create -t " + shellQuote(dir.file("big.cdl")) + " " + shellQuote(out),
                                      "trap '' XFSZ; ulimit -f 16;");
    // By default the signal for exceeding the file-size limit ends a process. The empty trap is
    // inherited by the program, which then sees a failed write instead. Checking `exited` along
    // with the status confirms that the program reported the failure and ended by itself.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The account reached v, so defining the variable succeeded, and the failure came only when
    // the file was finished. "created" must not appear, since it would claim a file that was not
    // written.
    expectContains(r.out, "sname: v\n");
    EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kelvane: could not finish " + out + ": NetCDF: HDF error\n");
    // The build went into a temporary file beside the output, which is gone again.
    EXPECT_EQ(kt::readFile(out), good);
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "big.cdl\nout.nc\n");
}

// ---- dump --------------------------------------------------------------------------------

TEST_F(Cli, DumpPrintsTheGroupTree)
{
    // The scale_factor of temp is written after the attributes of count on purpose of the listing:
    // attributes belong to their variable wherever the CDL text puts them, so the expected output
    // shows it under temp. The file also has a scalar, a list of shorts, a string array with an
    // escaped quote, and an empty group.
    const std::string file = ncgen("tree", "netcdf tree {\n"
                                           "dimensions:\n  x = 3 ;\nvariables:\n"
                                           "  float temp(x) ;\n    temp:units = \"K\" ;\n"
                                           "  short count ;\n    count:valid = 1s, -2s ;\n"
                                           "    temp:scale_factor = 1.52587890625e-05f ;\n"
                                           "// global attributes:\n    :title = \"demo\" ;\n"
                                           "    :add_offset = 1234.5678901 ;\n    :big = 5000000000LL ;\n"
                                           "    string :names = \"a\", \"b\\\"c\" ;\n"
                                           "group: sub {\n  } // group sub\n"
                                           "}\n");
    const kt::ChildResult r = kelvane("dump " + shellQuote(file));
    EXPECT_EQ(r.status, 0) << r.err;
    // print_grp_nc's listing, with every number in full and strings quoted.
    EXPECT_EQ(r.out, "\ngroup: / {\n"
                     "dimensions:\n\tx = 3 ;\n"
                     "variables:\n"
                     "\tfloat temp(x) ;\n\t\ttemp:units = \"K\" ;\n\t\ttemp:scale_factor = 1.5258789e-05f ;\n"
                     "\tshort count ;\n\t\tcount:valid = 1s, -2s ;\n"
                     "\n// attributes:\n\t\t:title = \"demo\" ;\n\t\t:add_offset = 1234.5678901 ;\n"
                     "\t\t:big = 5000000000LL ;\n\t\t:names = \"a\", \"b\\\"c\" ;\n"
                     "\ngroup: sub {\n} // group sub\n\n"
                     "} // group /\n\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, DumpOfAFileThatIsNotNetcdf)
{
    kt::writeFile(dir.file("text.nc"), "not a netCDF file\n");
    // The file exists and can be read, so the refusal comes from the netCDF library, whose message
    // follows the usual "cannot open" prefix. Nothing may be printed before it: standard output
    // holds no started listing.
    const kt::ChildResult r = kelvane("dump " + shellQuote(dir.file("text.nc")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane: cannot open " + dir.file("text.nc") + ": NetCDF: Unknown file format\n");
}

// Shared by the tests of data listing, JSON output and unknown names. "_" in CDL data stands for
// the fill value. The rest covers what is hard to print: NaN, quotes, tabs and backslashes in
// text, an empty string, the largest int64 and uint64, a variable on an unlimited dimension
// without records, and one in a group.
const char *const kDataFile =
    "netcdf data {\ndimensions:\n  x = 3 ;\n  y = 2 ;\n  len = 5 ;\n  t = UNLIMITED ;\n"
    "variables:\n  short packed(y, x) ;\n    packed:_FillValue = -1s ;\n"
    "    packed:scale_factor = 0.5 ;\n    packed:add_offset = 10. ;\n"
    "  float f(x) ;\n  double d ;\n  char name(y, len) ;\n  string words(y) ;\n"
    "  int64 big(y) ;\n  uint64 ubig ;\n  int empty(t) ;\n"
    "data:\n  packed = 1, 2, _, 4, 5, 6 ;\n  f = 0.1, NaNf, -1e+30 ;\n  d = 1.5 ;\n"
    "  name = \"ab\\\"c\", \"d\\\\e\" ;\n  words = \"one\\ttwo\", \"\" ;\n"
    "  big = -9223372036854775807, 9223372036854775807 ;\n  ubig = 18446744073709551615 ;\n"
    "group: g {\n  variables:\n    byte b(x) ;\n  data:\n    b = -1, 0, _ ;\n  } // group g\n}\n";

// The text after the listing, from its "data:" line on.
std::string dataSection(const std::string &out)
{
    // The search includes the newline before "data:", so the word must stand alone on an
    // unindented line; the + 1 then drops that newline from the result. An output without a data
    // section gives an empty string. What follows the data, such as ncdump's closing brace, stays
    // in the result.
    const size_t at = out.find("\ndata:\n");
    return at == std::string::npos ? std::string() : out.substr(at + 1);
}

// The " NAME = ... ;" block of a root variable in ncdump's or kelvane's data section.
std::string variableBlock(const std::string &data, const std::string &name)
{
    // One blank after the newline and " =" after the name make the match exact: looking for "d"
    // does not stop at "words". For kDataFile the block of f is " f = 0.1, NaNf, -1e+30 ;" with
    // its newline, since the 3 added to the end position takes in " ;" and the line end.
    const size_t at = data.find("\n " + name + " =");
    // The placeholder holds the name, so a variable that is absent from one of two listings makes
    // the comparison fail with a readable text instead of an out-of-range position.
    if (at == std::string::npos) return "(no " + name + ")";
    return data.substr(at + 1, data.find(" ;\n", at) + 3 - (at + 1));
}

// The items of a listing block: its words between " = " and the final ";", separators and
// line breaks removed (numbers, "_", NaN and infinities; not for text).
std::vector<std::string> listedItems(const std::string &block)
{
    std::vector<std::string> items;
    // The scan starts behind the first " =", and when there is none it starts at the end, which
    // gives an empty list. An item is stored when a separator follows it; the " ;" that closes a
    // block therefore delivers the last one. " f = 0.1, NaNf ;" gives "0.1" and "NaNf".
    const size_t equals = block.find(" =");
    std::string item;
    for (size_t i = equals == std::string::npos ? block.size() : equals + 2; i < block.size(); ++i) {
        const char c = block[i];
        if (c != ',' && c != ' ' && c != '\n' && c != ';') {
            item += c;
        } else if (!item.empty()) {
            items.push_back(item);
            item.clear();
        }
    }
    return items;
}

// The value a listed item of a float (`Float` float) or double variable reads back as with
// strtof or strtod ("NaNf", "-Infinityf" and "-0" included).
template <typename Float>
Float readBack(const std::string &item)
{
    // A float is read with strtof, not by narrowing the result of strtod, so its text is rounded
    // once, straight to float. Both functions stop at the first character that does not belong to
    // a number, which is why the suffix in "NaNf" and "-Infinityf" does no harm.
    if constexpr (std::is_same_v<Float, float>)
        return std::strtof(item.c_str(), nullptr);
    else
        return std::strtod(item.c_str(), nullptr);
}

// Whether two values are the same: both NaN, or equal with the same sign.
template <typename Float>
bool sameValue(Float a, Float b)
{
    // NaN is unequal to itself, so it needs its own branch; if only b is NaN, a == b is already
    // false. The sign is compared as well because -0.0 == 0.0 holds, and a listing that lost the
    // minus of "-0" would pass without it. Sign and payload of a NaN are not looked at.
    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

// Checks that two listing blocks of a float or double variable list the same values: "_"
// where the other has "_", elsewhere texts that read back as the same value.
template <typename Float>
void expectSameValues(const std::string &block, const std::string &peerBlock)
{
    const std::vector<std::string> items = listedItems(block), peers = listedItems(peerBlock);
    // The sizes have to be equal before the loop, which uses one index for both lists. A failure
    // here returns from this helper and prints both blocks.
    ASSERT_EQ(items.size(), peers.size()) << block << "\nagainst\n" << peerBlock;
    for (size_t i = 0; i < items.size(); ++i) {
        // "_" is compared as text because strtof and strtod give 0 for it: read back as a number,
        // a fill value would look the same as a stored zero.
        if (items[i] == "_" || peers[i] == "_")
            EXPECT_EQ(items[i], peers[i]) << "item " << i;
        else
            EXPECT_TRUE(sameValue(readBack<Float>(items[i]), readBack<Float>(peers[i])))
                << "item " << i << ": " << items[i] << " against " << peers[i];
    }
}

// Checks that a listing block of numbers wraps as ncdump wraps: no line is longer than 78
// columns before its ",", " ;" or the ", " that continues it on the next line; a continued
// line goes on with four spaces and the item that, with its separator, would not have fit.
void expectNcdumpWrapping(const std::string &block)
{
    std::vector<std::string> lines;
    // Each pass takes the text up to the next newline and continues behind it. Text after the last
    // newline would be left out, but a block from variableBlock ends with one.
    for (size_t at = 0, end; (end = block.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(block.substr(at, end - at));
    // Gives the part of a line that counts towards the 78 columns. The ", " of a continued line
    // counts and is kept, while " ;" and the "," at the end of a row are taken off. Lines must not
    // be empty, as line.back() is read.
    const auto body = [](const std::string &line) {
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, ", ") == 0) return line;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " ;") == 0)
            return line.substr(0, line.size() - 2);
        return line.back() == ',' ? line.substr(0, line.size() - 1) : line;
    };
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(body(lines[k]).size(), 78u) << "line " << k << ": " << lines[k];
        // Only a line that ends in ", " was broken for lack of room; one ending in a bare ","
        // closes a row and one ending in ";" closes the variable, so neither says anything about
        // the next line.
        if (lines[k].size() < 2 || lines[k].compare(lines[k].size() - 2, 2, ", ") != 0) continue;
        ASSERT_LT(k + 1, lines.size()) << block;
        const std::string &next = lines[k + 1];
        // A continuation has exactly four blanks before its first item; a fifth blank would be
        // another indentation and is refused. The size check comes first, so next[4] exists when
        // it is read.
        ASSERT_TRUE(next.size() > 4 && next.compare(0, 4, "    ") == 0 && next[4] != ' ') << next;
        const std::string rest = body(next).substr(4);
        const size_t separator = rest.find(", ");
        // `chunk` is the first item of the next line with its separator, or the whole rest when it
        // is the only item. If the broken line has 76 characters and the chunk is "1234, " with 6,
        // the sum 82 is above 78 and the break was needed. A sum of 78 or less means the item
        // should have stayed on the line above.
        const std::string chunk = separator == std::string::npos ? rest : rest.substr(0, separator + 2);
        EXPECT_GT(lines[k].size() + chunk.size(), 78u) << "line " << k << " could have taken " << chunk;
    }
}

TEST_F(Cli, DumpVariablesPrintsTheirValuesAsNcdumpDoes)
{
    const std::string file = ncgen("data", kDataFile);
    // Two -v options and the comma lists inside them are taken together as one selection. The name
    // b without a path finds the variable in group g, which is then listed as g/b.
    const kt::ChildResult r = kelvane("dump " + shellQuote(file) + " -v packed,f,d,name -v words,big,ubig,empty,b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The output with -v must begin with exactly what a plain dump prints, so asking for values
    // adds a data section and changes nothing in the listing before it.
    const std::string listing = kelvane("dump " + shellQuote(file)).out;
    EXPECT_EQ(r.out.substr(0, listing.size()), listing);
    // A variable with two dimensions, or rows of characters, starts on a new line and takes one
    // line per row; others begin right after the "=". The empty variable is listed as "empty = ;",
    // and the unfilled byte of g/b, which has no _FillValue attribute, still shows as "_".
    EXPECT_EQ(dataSection(r.out), "data:\n"
                                  "\n packed =\n  1, 2, _,\n  4, 5, 6 ;\n"
                                  "\n f = 0.1, NaNf, -1e+30 ;\n"
                                  "\n d = 1.5 ;\n"
                                  "\n name =\n  \"ab\\\"c\",\n  \"d\\\\e\" ;\n"
                                  "\n words = \"one\\ttwo\", \"\" ;\n"
                                  "\n big = -9223372036854775807, 9223372036854775807 ;\n"
                                  "\n ubig = 18446744073709551615 ;\n"
                                  "\n empty = ;\n"
                                  "\n g/b = -1, 0, _ ;\n");
    const std::string ncdump = kt::runCommand(std::string(kt::ncdump) + " " + shellQuote(file)).out;
    // These root variables must match ncdump's blocks character for character. words, empty and
    // g/b are not in the list and are checked by the literal text above.
    for (const char *name : {"packed", "f", "d", "name", "big", "ubig"})
        EXPECT_EQ(variableBlock(dataSection(r.out), name), variableBlock(dataSection(ncdump), name)) << name;

    // Physical values are the stored number times 0.5 plus 10: 1 becomes 10.5, 2 becomes 11 and 6
    // becomes 13, while the fill value stays "_". g/b has no packing attributes, so its numbers
    // are unchanged. The leading "/" of both paths does not appear in the listing.
    const kt::ChildResult physical = kelvane("dump " + shellQuote(file) + " -v /packed,/g/b --physical");
    EXPECT_EQ(physical.status, 0) << physical.err;
    EXPECT_EQ(dataSection(physical.out), "data:\n\n packed =\n  10.5, 11, _,\n  12, 12.5, 13 ;\n"
                                         "\n g/b = -1, 0, _ ;\n");
}

// --physical reads as netCDF4-python reads (each value checked against it in
// python/tests/test_physical.py): missing_value, _Unsigned, the default fill of an
// unfilled packed int, the valid range; the values in their shortest text.
TEST_F(Cli, DumpPhysicalMasksAndUnpacksAsNetCDF4PythonDoes)
{
    const std::string file = ncgen("physical", "netcdf physical {\n"
                                               "dimensions: n = 4 ;\n"
                                               "variables:\n"
                                               "  short s(n) ; s:missing_value = -32767s ; s:scale_factor = 0.01f ;\n"
                                               "  byte u(n) ; u:_Unsigned = \"true\" ; u:scale_factor = 0.5 ;\n"
                                               "  int i(n) ; i:scale_factor = 2. ;\n"
                                               "  short r(n) ; r:valid_range = 0s, 100s ;\n"
                                               "  float f(n) ; f:scale_factor = 2. ;\n"
                                               "data:\n"
                                               "  s = -32767, 100, 3141, -1 ;\n"
                                               "  u = -2, 0, -128, 127 ;\n"
                                               "  i = 0, -32767, -2147483647, 10 ;\n"
                                               "  r = -1, 0, 100, 101 ;\n"
                                               "  f = 1, 2, 3, 4 ;\n"
                                               "}\n");
    // Worked out: s has 100 x 0.01 = 1 and its missing_value masked. In u the byte -2 is read as
    // unsigned 254, times 0.5 gives 127, and -128 is 128, giving 64. For i only -2147483647, the
    // default fill of an int, is masked; -32767 is doubled to -65534. r keeps 0 and 100, so both
    // ends of its range are valid.
    const kt::ChildResult r = kelvane("dump " + shellQuote(file) + " -v s,u,i,r,f --physical");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dataSection(r.out), "data:\n"
                                  "\n s = _, 1, 31.41, -0.01 ;\n"
                                  "\n u = 127, 0, 64, 63.5 ;\n"
                                  "\n i = 0, -65534, _, 20 ;\n"
                                  "\n r = _, 0, 100, _ ;\n"
                                  "\n f = 2, 4, 6, 8 ;\n");

    // A packing that is no number is refused before the variable's listing begins.
    const std::string text = ncgen("text_scale",
                                   "netcdf t {\ndimensions: n = 2 ;\nvariables:\n"
                                   "  short t(n) ; t:scale_factor = \"2\" ;\ndata:\n  t = 1, 2 ;\n}\n");
    // In the text form the listing and the "data:" line are already out when the text scale_factor
    // is found, so the data section is just that line. The status still becomes 1.
    const kt::ChildResult refused = kelvane("dump " + shellQuote(text) + " -v t --physical");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(dataSection(refused.out), "data:\n");
    EXPECT_EQ(refused.err, "kelvane: " + text + ": t: its scale_factor is not one number\n");
    // The JSON form checks the packing before it prints anything, so a reader never receives half
    // a document. Its message names the variable by full path, "/t", where the text form has "t".
    const kt::ChildResult json = kelvane("dump " + shellQuote(text) + " --json -v t --physical");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, ""); // nothing of the document
    EXPECT_EQ(json.err, "kelvane: " + text + ": /t: its scale_factor is not one number\n");
}

// Variables larger than a block (1 MiB) are read block by block and listed as ncdump lists
// them: rows that span two blocks, text rows, one long wrapped line of floats in full.
TEST_F(Cli, DumpVariablesOfSeveralBlocksAsNcdumpDoes)
{
    const std::string file = dir.file("blocks.nc");
    int ncid, rows, columns, chars, items, grid, text, line;
    ASSERT_EQ(nc_create(file.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "rows", 700, &rows), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "columns", 450, &columns), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "chars", 1700, &chars), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "items", 300000, &items), NC_NOERR);
    const int gridDims[] = {rows, columns}, textDims[] = {rows, chars};
    ASSERT_EQ(nc_def_var(ncid, "grid", NC_INT, 2, gridDims, &grid), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "text", NC_CHAR, 2, textDims, &text), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "line", NC_FLOAT, 1, &items, &line), NC_NOERR);
    std::vector<int> cells(700 * 450);
    // The multiplication scatters the values over -50000 to 50002, so neighbours differ in sign
    // and in number of digits. Line breaks then fall at changing places, and a value lost or
    // repeated between two blocks shifts the text that follows.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int>(i * 2654435761u % 100003) - 50000;
    // One cell holds the default fill of an int, in row 2 and column 334, as 1234 = 2 x 450 + 334.
    // It has to come out the way ncdump lists it.
    cells[1234] = NC_FILL_INT;
    std::string letters(700 * 1700, '\0');
    // Row k has its first 1000 + k characters set and NULs behind them, so the rows end at
    // different places, the last one after 1699 of 1700. The literal has seven characters; index 7
    // is its terminating NUL, so NULs also occur inside the text, beside quotes, backslashes and
    // tabs.
    for (size_t i = 0; i < letters.size(); ++i)
        if (i % 1700 < 1000 + i / 1700) letters[i] = "ab\"\\ \tz"[i % 8];
    std::vector<float> values(300000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 7.0f;
    ASSERT_EQ(nc_put_var_int(ncid, grid, cells.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_text(ncid, text, letters.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_float(ncid, line, values.data()), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    const kt::ChildResult r = kelvane("dump " + shellQuote(file) + " -v grid,text,line");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string ours = dataSection(r.out);
    // ncdump with all the digits of a float: the ints and the text as ncdump writes them
    // anyway, the floats (up to nine digits each) for their values.
    const std::string ncdump =
        dataSection(kt::runCommand(std::string(kt::ncdump) + " -p 9,17 -v grid,text,line " + shellQuote(file)).out);
    // The blocks are compared inside EXPECT_TRUE, so a failure prints the name of the variable and
    // not two texts of more than a million characters.
    for (const char *name : {"grid", "text"})
        EXPECT_TRUE(variableBlock(ours, name) == variableBlock(ncdump, name)) << name;
    // With nine digits ncdump writes other texts than kelvane for the same floats, so here the
    // values are compared. As the texts differ in length, the breaks differ too, and the wrapping
    // is checked by rule instead of against ncdump's lines.
    expectSameValues<float>(variableBlock(ours, "line"), variableBlock(ncdump, "line"));
    expectNcdumpWrapping(variableBlock(ours, "line"));
    expectNcdumpWrapping(variableBlock(ours, "grid"));
}

// A stored float or double and the text kelvane dump lists it as.
template <typename Float>
struct ListedValue {
    Float value;
    // Expected text without separators, as listedItems returns it, including the "f" that CDL adds
    // to a float NaN or infinity.
    const char *text;
};

// Checks the listing of a float or double variable holding `cases` in kelvane's data
// section `ours`: each value's text, read back as the stored value; the same values as in
// ncdump's `full` data section (-p 9,17); ncdump's `usual` text wherever that reads back as
// the stored value, but for subnormal values (which need fewer digits); ncdump's wrapping.
template <typename Float>
void expectListedInFull(const std::vector<ListedValue<Float>> &cases, const std::string &name,
                        const std::string &ours, const std::string &full, const std::string &usual)
{
    const std::string block = variableBlock(ours, name);
    const std::vector<std::string> items = listedItems(block), usualItems = listedItems(variableBlock(usual, name));
    // Both size checks have to pass before the loop, which reads cases, items and usualItems with
    // one index.
    ASSERT_EQ(items.size(), cases.size()) << block;
    ASSERT_EQ(usualItems.size(), cases.size()) << usual;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(items[i], cases[i].text);
        EXPECT_TRUE(sameValue(readBack<Float>(items[i]), cases[i].value)) << items[i];
        // For 0.1f ncdump's usual text "0.1" reads back as the stored float, so kelvane has to
        // print the same. For 0.123456791f the usual text "0.1234568" is another float, and the
        // condition skips the comparison. Subnormals are left out because ncdump's digits read
        // back there too, but are more than needed.
        if (sameValue(readBack<Float>(usualItems[i]), cases[i].value) &&
            std::fpclassify(cases[i].value) != FP_SUBNORMAL) {
            EXPECT_EQ(items[i], usualItems[i]);
        }
    }
    expectSameValues<Float>(block, variableBlock(full, name));
    expectNcdumpWrapping(block);
}

// Floats and doubles are listed in the fewest digits that read back as the stored value, in
// ncdump's notation: ncdump's own text where that reads back, more digits where it does not
// (0.1234568 is not the float 0.123456791), fewer for subnormal values.
TEST_F(Cli, DumpVariablesPrintsFloatsAndDoublesInFull)
{
    using F = std::numeric_limits<float>;
    using D = std::numeric_limits<double>;
    // Values around each change of form. 1e+06 is written out as 1000000, but from 1e+07 on floats
    // use an exponent, so 16777215 becomes 1.6777215e+07; 0.0001 is plain and 1e-05 is not.
    // 1.00000012f is the next float after 1 and needs eight digits to differ from it.
    const std::vector<ListedValue<float>> floats = {{0.123456791f, "0.12345679"},
                                                    {F::max(), "3.4028235e+38"},
                                                    {1.00000012f, "1.0000001"},
                                                    {16777215.0f, "1.6777215e+07"},
                                                    {F::denorm_min(), "1e-45"},
                                                    {0.1f, "0.1"},
                                                    {-2.5f, "-2.5"},
                                                    {1e+30f, "1e+30"},
                                                    {1e+06f, "1000000"},
                                                    {1e+07f, "1e+07"},
                                                    {1e-04f, "0.0001"},
                                                    {1e-05f, "1e-05"},
                                                    {-0.0f, "-0"},
                                                    {F::quiet_NaN(), "NaNf"},
                                                    {F::infinity(), "Infinityf"},
                                                    {-F::infinity(), "-Infinityf"}};
    // Doubles change to an exponent later than floats: 1e+14 is written out and 1e+15 is not. 0.1
    // + 0.2 needs all 17 digits, because 0.3 is a different double. NaN and the infinities carry
    // no suffix here.
    const std::vector<ListedValue<double>> doubles = {{1700000000.1234567, "1700000000.1234567"},
                                                      {0.1 + 0.2, "0.30000000000000004"},
                                                      {D::max(), "1.7976931348623157e+308"},
                                                      {D::denorm_min(), "5e-324"},
                                                      {123456789012345.67, "123456789012345.67"},
                                                      {1e+14, "100000000000000"},
                                                      {1e+15, "1e+15"},
                                                      {0.1, "0.1"},
                                                      {-0.0, "-0"},
                                                      {D::quiet_NaN(), "NaN"},
                                                      {D::infinity(), "Infinity"},
                                                      {-D::infinity(), "-Infinity"}};
    // nc_put_var_* takes a plain array of numbers, so the values are copied out of the pairs. The
    // order is kept, and item i of the listing belongs to case i.
    std::vector<float> storedF;
    std::vector<double> storedD;
    for (const auto &c : floats) storedF.push_back(c.value);
    for (const auto &c : doubles) storedD.push_back(c.value);
    const std::string file = dir.file("full.nc");
    int ncid, n, m, f, d, scalar;
    ASSERT_EQ(nc_create(file.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "n", storedF.size(), &n), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "m", storedD.size(), &m), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "f", NC_FLOAT, 1, &n, &f), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "d", NC_DOUBLE, 1, &m, &d), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "scalar", NC_DOUBLE, 0, nullptr, &scalar), NC_NOERR);
    ASSERT_EQ(nc_put_var_float(ncid, f, storedF.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(ncid, d, storedD.data()), NC_NOERR);
    // The scalar, defined with no dimensions, gets the first double of the table. That ties the
    // expected text " scalar = 1700000000.1234567 ;" below to the first row of `doubles`.
    ASSERT_EQ(nc_put_var_double(ncid, scalar, &storedD[0]), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);

    const kt::ChildResult r = kelvane("dump " + shellQuote(file) + " -v f,d,scalar");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string ours = dataSection(r.out);
    EXPECT_EQ(variableBlock(ours, "scalar"), " scalar = 1700000000.1234567 ;\n");
    const std::string ncdump = std::string(kt::ncdump) + " -v f,d ", quoted = shellQuote(file);
    // Two ncdump runs: "-p 9,17" gives enough digits for every float and double to read back and
    // serves for comparing values; the default precision gives the usual text, which kelvane must
    // reproduce wherever it is exact enough.
    const std::string full = dataSection(kt::runCommand(ncdump + "-p 9,17 " + quoted).out),
                      usual = dataSection(kt::runCommand(ncdump + quoted).out);
    expectListedInFull(floats, "f", ours, full, usual);
    expectListedInFull(doubles, "d", ours, full, usual);
}

// Long rows wrap as ncdump wraps them.
TEST_F(Cli, DumpVariablesWrapLongLinesAsNcdumpDoes)
{
    makeSamples();
    const kt::ChildResult r = kelvane("dump " + shellQuote(grid) + " -v lat,lon,sst");
    EXPECT_EQ(r.status, 0) << r.err;
    // The blocks are compared as text, so line breaks, row ends and digits must all agree with
    // ncdump at its default precision. The rows of sst, with 180 values each, are much longer than
    // one line.
    const std::string ncdump = kt::runCommand(std::string(kt::ncdump) + " -v lat,lon,sst " + shellQuote(grid)).out;
    for (const char *name : {"lat", "lon", "sst"})
        EXPECT_EQ(variableBlock(dataSection(r.out), name), variableBlock(dataSection(ncdump), name)) << name;
}

TEST_F(Cli, DumpJsonFollowsItsSchema)
{
    const std::string file = ncgen("data", kDataFile);
    const kt::ChildResult r = kelvane("dump " + shellQuote(file) + " --json -v packed,name --physical");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    kt::writeFile(dir.file("data.json"), r.out);
    // The script gets the schema, the netCDF file and the JSON text, so it can check the form of
    // the document and compare it with the source. Its --physical has to match the option given to
    // dump; otherwise it would expect the packed numbers.
    const kt::ChildResult checked = kt::runCommand(
        shellQuote(kt::python3) + " " + shellQuote(std::string(KT_SOURCE_DIR) + "/python/tree_json_check.py") +
        " check " + shellQuote(std::string(KT_SOURCE_DIR) + "/../libkelvane/tree_json.schema.json") + " " +
        shellQuote(file) + " " + shellQuote(dir.file("data.json")) + " --physical");
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // JSON has no fill value, so the masked cell is null. Whole numbers keep their fraction, 11.0,
    // and the rows of the variable become nested lists.
    expectContains(r.out, "\"data\": [[10.5, 11.0, null], [12.0, 12.5, 13.0]]");
}

TEST_F(Cli, DumpOfAVariableTheFileDoesNotHave)
{
    const std::string file = ncgen("data", kDataFile);
    for (const char *args : {" -v f,nope", " --json -v /b"}) {
        // One unknown name refuses the whole command: f exists, yet nothing is printed for it.
        // "/b" fails although g has a b, because a leading "/" means the root group.
        const kt::ChildResult r = kelvane("dump " + shellQuote(file) + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, "") << args;
        // args[2] is the character after the first blank and hyphen: "v" in " -v f,nope", a second
        // hyphen in " --json -v /b". It selects the name expected in the message.
        EXPECT_EQ(r.err, "kelvane: " + file + ": no variable named " + (args[2] == 'v' ? "nope" : "/b") + "\n");
    }
}

// The values of every variable in a data section, in the order printed: "3, 4" for "t = 3, 4 ;".
std::vector<std::string> dataValues(const std::string &out)
{
    const std::string data = dataSection(out);
    // The group captures everything between " = " and the next " ;", across line breaks. The text
    // must hold no ";" inside a value, and no dimension or attribute may follow the root's "data:"
    // line, as their " = ... ;" would match too. The nested file below is written that way.
    const std::regex value(" = ([^;]*) ;");
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(data.begin(), data.end(), value); it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1]);
    return values;
}

// -v chooses by path as ncdump -v does (a name without "/" in every group, a path with one
// variable, a leading "/" optional), except that "/t" is the root's t, which ncdump refuses.
TEST_F(Cli, DumpVariablesChosenByPathAsNcdumpChoosesThem)
{
    // t exists in the root, in obs and in obs/sub, each with its own numbers, so the printed
    // values show which of the three was chosen.
    const std::string file = ncgen("nested", "netcdf nested {\ndimensions:\n  x = 2 ;\n"
                                             "variables:\n  int t(x) ;\ndata:\n  t = 1, 2 ;\n"
                                             "group: obs {\n  variables:\n    int t(x) ;\n    int u(x) ;\n"
                                             "  data:\n    t = 3, 4 ;\n    u = 5, 6 ;\n"
                                             "  group: sub {\n    variables:\n      int t(x) ;\n"
                                             "    data:\n      t = 7, 8 ;\n  }\n}\n}\n");
    // Values come in the order of the file, not of the request: "obs/u,t" lists the root's t first
    // and u after the t of obs. A variable chosen twice is listed once, as obs/sub/t is in the
    // last row.
    const struct {
        const char *names;
        std::vector<std::string> values;
    } chosen[] = {
        {"t", {"1, 2", "3, 4", "7, 8"}},
        {"obs/t", {"3, 4"}},
        {"/obs/t", {"3, 4"}},
        {"obs/sub/t", {"7, 8"}},
        {"u", {"5, 6"}},
        {"obs/u,t", {"1, 2", "3, 4", "5, 6", "7, 8"}},
        {"obs/sub/t,t", {"1, 2", "3, 4", "7, 8"}},
    };
    for (const auto &c : chosen) {
        const kt::ChildResult ours = kelvane("dump " + shellQuote(file) + " -v " + c.names);
        // ncdump is run with the same selection and must yield the same values, so the expected
        // lists are known to describe its behaviour as well as kelvane's.
        const kt::ChildResult theirs =
            kt::runCommand(std::string(kt::ncdump) + " -v " + c.names + " " + shellQuote(file));
        EXPECT_EQ(ours.status, 0) << c.names << ": " << ours.err;
        EXPECT_EQ(ours.err, "") << c.names;
        EXPECT_EQ(dataValues(ours.out), c.values) << c.names;
        EXPECT_EQ(dataValues(theirs.out), c.values) << c.names;
    }
    const kt::ChildResult root = kelvane("dump " + shellQuote(file) + " -v /t");
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(dataValues(root.out), std::vector<std::string>{"1, 2"});

    // A path that is badly formed gets a message saying what is wrong with it, while a well-formed
    // one that leads nowhere is "no variable named". The group name obs falls under the second
    // kind, since a group is not a variable.
    const struct {
        const char *names, *err;
    } refused[] = {
        {"/u", "no variable named /u"},
        {"obs/nosuch/t", "no variable named obs/nosuch/t"},
        {"obs", "no variable named obs"},
        {"obs//t", "no variable at the path \"obs//t\": it has an empty name (a doubled \"/\")"},
        {"obs/t/", "no variable at the path \"obs/t/\": it ends with \"/\" (a variable path ends with a name)"},
    };
    for (const auto &c : refused) {
        const kt::ChildResult ours = kelvane("dump " + shellQuote(file) + " -v " + shellQuote(c.names));
        EXPECT_EQ(ours.status, 1) << c.names;
        EXPECT_EQ(ours.out, "") << c.names;
        EXPECT_EQ(ours.err, "kelvane: " + file + ": " + c.err + "\n") << c.names;
        const kt::ChildResult theirs =
            kt::runCommand(std::string(kt::ncdump) + " -v " + shellQuote(c.names) + " " + shellQuote(file));
        // Only ncdump's refusal matters here. Its wording is its own and is not compared.
        EXPECT_NE(theirs.status, 0) << c.names;
    }
}

// ---- stamp -------------------------------------------------------------------------------

class CliStamp : public Cli {
protected:
    // Runs before each stamp test and lays out the directory that QRDATAROOT points to, with
    // common/global_metadata.json holding the attributes to add. If the assertion on mkdir fails,
    // GoogleTest does not run the test body.
    void SetUp() override
    {
        const std::string common = dir.file("root/common");
        ASSERT_EQ(kt::runCommand("mkdir -p " + shellQuote(common)).status, 0);
        kt::writeFile(common + "/global_metadata.json", "{\"title\": \"A\", \"institution\": \"B\"}\n");
        // The starting file has a history and nothing else, so the attributes in a stamped listing
        // can be told apart: history was there before, the rest came from the metadata or the
        // options.
        file = ncgen("stamped", "netcdf stamped {\n// global attributes:\n"
                                "    :history = \"made\" ;\n}\n");
        root = "QRDATAROOT=" + shellQuote(dir.file("root"));
    }
    // `file` is the path of the file to stamp. `root` is not a path but a complete shell
    // assignment, made to be passed as the `env` argument of kelvane.
    std::string file, root;
};

TEST_F(CliStamp, AppendHistoryDoiAndVersion)
{
    // history is an attribute of the file already and stays first in the list; the metadata, the
    // version, the DOI pair and date_created follow. --append-history keeps the old text "made"
    // and adds the command line behind "; ".
    const kt::ChildResult r = kelvane("stamp " + shellQuote(file) +
                                          " --append-history --doi 10.1234/abc "
                                          "--processing-version 2.1",
                                      root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The time of the run cannot be known beforehand, so its form is checked and not its value. It
    // occurs twice: followed directly by Z in the history, and with an optional fraction of a
    // second in date_created.
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";
    // call_sequence keeps the last path component of every argument.
    const std::string expected = "stamped " + file +
                                 "; its global attributes now:\n"
                                 "\t\t:history = \"made; " +
                                 stamp +
                                 "Z: kelvane stamp stamped.nc --append-history --doi "
                                 "abc --processing-version 2.1\" ;\n"
                                 "\t\t:title = \"A\" ;\n"
                                 "\t\t:institution = \"B\" ;\n"
                                 "\t\t:processing_version = \"2.1\" ;\n"
                                 "\t\t:identifier_product_doi_authority = \"https://doi.org\" ;\n"
                                 "\t\t:identifier_product_doi = \"10.1234/abc\" ;\n"
                                 "\t\t:date_created = \"" +
                                 stamp + "(\\.[0-9]+)?Z\" ;\n";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
    // The history shortens the DOI to "abc", but the attribute must hold all of "10.1234/abc".
    // Reading the file through ncdump shows that it was stored and not merely listed.
    expectContains(ncdumpHeader(file), ":identifier_product_doi = \"10.1234/abc\" ;");
}

TEST_F(CliStamp, HistoryTextReplacesTheHistory)
{
    // The pieces checked include both quotes around the new text, so nothing of the former history
    // "made" can remain in the attribute.
    const kt::ChildResult r = kelvane("stamp " + shellQuote(file) + " --history 'reprocessed'", root);
    EXPECT_EQ(r.status, 0) << r.err;
    expectContains(r.out, "\t\t:history = \"reprocessed\" ;\n");
    expectContains(ncdumpHeader(file), ":history = \"reprocessed\" ;");
}

TEST_F(CliStamp, FailuresExitOne)
{
    // `env -u` takes the variable away even if the test run has it set. The command then fails
    // before it lists anything, with the message that the library prints.
    const kt::ChildResult noRoot = kelvane("stamp " + shellQuote(file), "env -u QRDATAROOT");
    EXPECT_EQ(noRoot.status, 1);
    EXPECT_EQ(noRoot.out, "");
    EXPECT_EQ(noRoot.err, "-E- QRDATAROOT environment variable is not defined.\n");

    kt::writeFile(dir.file("text.nc"), "not a netCDF file\n");
    const kt::ChildResult notNetcdf = kelvane("stamp " + shellQuote(dir.file("text.nc")), root);
    // With the metadata in place the failure is due to the input: a text file is refused with
    // status 1 and the netCDF library's message, and no list of attributes is started.
    EXPECT_EQ(notNetcdf.status, 1);
    EXPECT_EQ(notNetcdf.out, "");
    EXPECT_EQ(notNetcdf.err, "kelvane: " + dir.file("text.nc") + ": NetCDF: Unknown file format\n");
}

// A file system that cannot take the stamped attributes (a file-size limit, its signal
// ignored so that the writes fail instead): writing them out fails, the program says so
// with the library-failure status and lists nothing, and the file stays as it was.
TEST_F(CliStamp, StampThatCannotBeWrittenOutExitsOne)
{
    // 2000 members with 100 characters each come to more than 200000 bytes. The limit of 64 blocks
    // is 32 or 64 KiB, depending on the shell, so the attributes cannot fit. The comma goes in
    // front of each member but the first, which keeps the JSON valid.
    std::string members = "{";
    for (int i = 0; i < 2000; ++i)
        members += (i ? ", \"member_" : "\"member_") + std::to_string(i) + "\": \"" + std::string(100, 'x') + "\"";
    kt::writeFile(dir.file("root/common/global_metadata.json"), members + "}\n");
    const std::string before = kt::readFile(file);
    // `root` has to come last in this text: an assignment counts for the program only when it
    // stands directly before it, behind the ";" of the two shell commands.
    const kt::ChildResult r = kelvane("stamp " + shellQuote(file), "trap '' XFSZ; ulimit -f 64; " + root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane: could not finish " + file + ": NetCDF: HDF error\n");
    EXPECT_EQ(kt::readFile(file), before);
    // Counts the entries with "kelvane-" in their name, hidden ones included; "0" means no
    // temporary file was left. grep exits with 1 when it counts nothing, so the printed number is
    // compared and not the status.
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path()) + " | grep -c kelvane-").out, "0\n");
}

// Values are listed in full, as `kelvane dump` shows them: strings, floats by their shortest
// text, int64 exactly (they were the unknown-type text and "%g").
TEST_F(CliStamp, ListsValuesInFull)
{
    // 9007199254740993 is 2^53 + 1, which no double can hold: a value passed through a double
    // would end in 992. The CDL escapes \303\251 are the two UTF-8 bytes of one letter, and the
    // list must show those bytes as they are, not as escapes.
    const std::string typed = ncgen("typed", "netcdf typed {\n// global attributes:\n"
                                             "\tstring :note = \"\\303\\251 unicode\", \"two\" ;\n"
                                             "\t:scale = 0.1f ;\n\t:big = 9007199254740993LL ;\n}\n");
    const kt::ChildResult r = kelvane("stamp " + shellQuote(typed) + " --history h", root);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string listed = "stamped " + typed +
                               "; its global attributes now:\n"
                               "\t\t:note = \"\xc3\xa9 unicode\", \"two\" ;\n"
                               "\t\t:scale = 0.1f ;\n"
                               "\t\t:big = 9007199254740993LL ;\n"
                               "\t\t:title = \"A\" ;\n"
                               "\t\t:institution = \"B\" ;\n"
                               "\t\t:history = \"h\" ;\n"
                               "\t\t:date_created = \"";
    // Compared only up to the opening quote of date_created, whose value is the time of the run.
    // history follows the metadata here because this file had none before.
    EXPECT_EQ(r.out.substr(0, listed.size()), listed);
    // Eight lines are the heading and seven attributes: three from the file, two from the
    // metadata, history and date_created. An attribute listed twice or left out changes the count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;
}

// The global attribute lines of `ncdump -h`: what `stamp` lists after its first line.
std::string globalAttributeLines(const std::string &header)
{
    const std::string heading = "// global attributes:\n";
    // Takes the lines between the heading and the last closing brace; a brace inside an
    // attribute's text does no harm, since rfind looks from the end. The file must have no groups,
    // which ncdump prints after the global attributes. Without the heading the result is empty.
    const size_t start = header.find(heading);
    if (start == std::string::npos) return "";
    const size_t from = start + heading.size();
    return header.substr(from, header.rfind("}\n") - from);
}

// A netCDF-4 file whose root group does not track the creation order of its attributes
// (as h5py writes them), with the given text attributes.
void writeWithoutAttributeOrder(const std::string &path, const std::vector<std::string> &names)
{
    int ncid = -1;
    // NC_NOATTCREORD is what makes the file untracked. The function returns void so that ASSERT_EQ
    // can be used; a failure leaves this function, and the caller goes on to the next file.
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_NOATTCREORD | NC_CLOBBER, &ncid), NC_NOERR);
    for (const std::string &name : names)
        ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), 3, "old"), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// The list after a stamp is the file's, attribute for attribute as ncdump shows it, in every
// format. Rewritten attributes may move: HDF5 makes one anew when its size changes, and a
// file that does not track creation order lists them in an order of HDF5's own.
TEST_F(CliStamp, ListsTheAttributesAsTheFileHoldsThem)
{
    kt::writeFile(dir.file("root/common/global_metadata.json"),
                  "{\"title\": \"A longer title\", \"institution\": \"B\", \"alpha\": \"new\"}\n");
    // The new title is longer than "old", alpha gets a text of the same length, and institution is
    // not in the files at all. One run thus rewrites an attribute with a new size, rewrites one
    // without, and adds others.
    const std::vector<std::string> names = {"zeta",  "title", "history", "alpha", "mid",
                                            "omega", "beta",  "gamma",   "delta"};
    std::string cdl = "netcdf order {\n// global attributes:\n";
    for (const std::string &name : names) cdl += "\t:" + name + " = \"old\" ;\n";
    kt::writeFile(dir.file("order.cdl"), cdl + "}\n");
    std::vector<std::string> files;
    for (const char *kind : {"1", "2", "5", "3", "4"}) { // classic, 64-bit offset and data, netCDF-4, its classic model
        files.push_back(dir.file(std::string("order_") + kind + ".nc"));
        const kt::ChildResult made = kt::runCommand(std::string(kt::ncgen) + " -k " + kind + " -o " +
                                                    shellQuote(files.back()) + " " +
                                                    shellQuote(dir.file("order.cdl")));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    files.push_back(dir.file("untracked_compact.nc"));
    // By default HDF5 keeps up to eight attributes of an object in its header and moves them to
    // separate storage beyond that. Three names stay below that limit and the full list of nine is
    // above it, so both kinds of storage are listed.
    writeWithoutAttributeOrder(files.back(), {"zeta", "title", "history"});
    files.push_back(dir.file("untracked_dense.nc"));
    writeWithoutAttributeOrder(files.back(), names);
    // The loop variable hides the fixture's `file`, which is not used here. SCOPED_TRACE adds the
    // current path to each failure message, as the checks are the same for all files.
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const kt::ChildResult r = kelvane("stamp " + shellQuote(file) + " --history h", root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The expected list is read from the file after the stamp, so no order has to be written
        // down here: whatever order ncdump finds is the one that kelvane must have printed.
        EXPECT_EQ(r.out,
                  "stamped " + file + "; its global attributes now:\n" + globalAttributeLines(ncdumpHeader(file)));
    }
}

// A metadata name in another Unicode form than the file's (NFD é, where the file has NFC)
// rewrites the file's attribute, which netCDF-C stores in NFC: the list shows it once, with
// its new text, as ncdump does.
TEST_F(CliStamp, ListsANameGivenInAnotherUnicodeFormOnce)
{
    kt::writeFile(dir.file("root/common/global_metadata.json"), "{\"cafe\\u0301\": \"new\"}\n");
    const std::string named = ncgen("named", "netcdf named {\n// global attributes:\n"
                                             "\t:caf\xc3\xa9 = \"older\" ;\n\t:kept = \"old\" ;\n}\n");
    const kt::ChildResult r = kelvane("stamp " + shellQuote(named) + " --history h", root);
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing with ncdump's list catches a name shown twice, once in each form. The check below
    // adds that the attribute has the new text under the composed name, so it was rewritten and
    // not merely kept.
    EXPECT_EQ(r.out,
              "stamped " + named + "; its global attributes now:\n" + globalAttributeLines(ncdumpHeader(named)));
    expectContains(r.out, "\t\t:caf\xc3\xa9 = \"new\" ;\n");
}

// ---- grid --------------------------------------------------------------------------------

// Centre of the sample grid cell that holds a position.
double cellCentre(double degrees, double firstEdge)
{
    // Counts whole cells from the outer edge and adds half a cell. With 2-degree cells, latitude
    // 10.3 from -90 gives floor(50.15) = 50, so the centre is -90 + 2 x 50.5 = 11. A position on
    // an edge belongs to the cell beyond it: latitude 0 has its centre at 1.
    return firstEdge + samples::kGridStep * (std::floor((degrees - firstEdge) / samples::kGridStep) + 0.5);
}

double gridValueAt(double lat, double lon)
{
    // The edges -90 and -180 are those of the sample grid, so a longitude must be given between
    // -180 and 180. For input 190 a test has to pass -170, since nothing is wrapped here.
    return samples::sampleSst(cellCentre(lat, -90.0), cellCentre(lon, -180.0));
}

TEST_F(Cli, GridNearestCell)
{
    makeSamples();
    // No --method is given, so the default, nearest, answers with the stored value of the cell
    // around the position. 10.3 -150.2 lies in the cell centred on 11, -151.
    const kt::ChildResult r = kelvane("grid " + shellQuote(grid) + " --var sst 10.3 -150.2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lookupText(gridValueAt(10.3, -150.2)) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, GridBulkLookupsGiveOneLinePerPosition)
{
    makeSamples();
    // 40 -95 is a land cell (fill value); a NaN and 95 (beyond the pole) are off the grid;
    // 190 is -170 east.
    const std::string input = "0 0\n10.3 -150.2\n\n40 -95\nnan 0\n95 0\n-89.9 179.9\n0 190\n";
    // Each position gives one line and the blank line gives none: seven lines for eight lines of
    // input. Positions without a value print nan and keep the status at 0, since they are answers
    // and not bad input. --var holds two alternatives, and the values printed are those of sst.
    const kt::ChildResult r = kelvaneWithInput("grid " + shellQuote(grid) + " --var analysed_sst,sst -", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lookupText(gridValueAt(0, 0)) + "\n" + lookupText(gridValueAt(10.3, -150.2)) + "\n" +
                         "nan\nnan\nnan\n" + lookupText(gridValueAt(-89.9, 179.9)) + "\n" +
                         lookupText(gridValueAt(0, -170)) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, GridBulkInputWithABadLine)
{
    makeSamples();
    // A bad line prints nan in its place, so output lines stay matched to positions, and the
    // lookups after it still run; only the final status becomes 2. In "1 2 3" the 3 is an extra
    // field, carried behind the value. A line with just a comma counts as blank.
    const kt::ChildResult r =
        kelvaneWithInput("grid " + shellQuote(grid) + " --var sst -", "0 0\n12 east\n1 2 3\n,\n0 0\n");
    EXPECT_EQ(r.status, 2);
    const std::string value = lookupText(gridValueAt(0, 0)) + "\n";
    EXPECT_EQ(r.out, value + "nan\n" + lookupText(gridValueAt(1, 2)) + " 3\n" + value);
    EXPECT_EQ(r.err, "kelvane: standard input line 2: expected \"LAT LON [ID...]\", got \"12 east\"\n");
}

// Positions are decimal numbers: hexadecimal and other forms strtod would take are bad input.
TEST_F(Cli, GridPositionsAreDecimalNumbers)
{
    makeSamples();
    const std::string input = "0x10 20\n20 0x1p4\n+16 20\n1.6e1 2e1\n 16 , 20 \n0X10 20\n++16 20\n+-16 20\n";
    const kt::ChildResult r = kelvaneWithInput("grid " + shellQuote(grid) + " --var sst -", input);
    const std::string value = lookupText(gridValueAt(16, 20)) + "\n";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "nan\nnan\n" + value + value + value + "nan\nnan\nnan\n");
    std::string err;
    // The messages are joined in the order of the input lines, as the program reports them, and
    // each one repeats its line as it was given.
    for (const char *bad :
         {"1: expected \"LAT LON [ID...]\", got \"0x10 20\"", "2: expected \"LAT LON [ID...]\", got \"20 0x1p4\"",
          "6: expected \"LAT LON [ID...]\", got \"0X10 20\"", "7: expected \"LAT LON [ID...]\", got \"++16 20\"",
          "8: expected \"LAT LON [ID...]\", got \"+-16 20\""})
        err += std::string("kelvane: standard input line ") + bad + "\n";
    EXPECT_EQ(r.err, err);
    const kt::ChildResult region = kelvaneWithInput("region " + shellQuote(mask) + " -", "0x2d -30\n");
    EXPECT_EQ(region.status, 2);
    EXPECT_EQ(region.out, "nan\n");
    EXPECT_EQ(region.err, "kelvane: standard input line 1: expected \"LAT LON [ID...]\", got \"0x2d -30\"\n");
    // On the command line the same text is a usage error: the hint follows, and no nan is printed.
    // In bulk input it costs only its own line.
    const kt::ChildResult given = kelvane("grid " + shellQuote(grid) + " --var sst 0x10 20");
    EXPECT_EQ(given.status, 2);
    EXPECT_EQ(given.out, "");
    EXPECT_EQ(given.err, usage("kelvane grid", "LAT: expected a number or \"-\", got \"0x10\""));
}

// Whitespace- or comma-separated lines with extra fields, in each output format.
TEST_F(Cli, GridFormatsCarryPositionsAndExtraFields)
{
    makeSamples();
    const std::string input = "10.3,-150.2,buoy 7\n40 -95 land x\nnorth 3\n0 0 one\n0 0 a b c\n";
    const std::string sea = lookupText(gridValueAt(10.3, -150.2));
    const std::string eq = lookupText(gridValueAt(0, 0));
    const std::string eqCsv = shortest(gridValueAt(0, 0));
    // CSV takes its id columns from the first line, id1 and id2; a row with fewer is padded and
    // one with more runs on. A bad line keeps its raw text in CSV but is null in JSON. JSON has no
    // NaN, so null stands for a missing value and "status" says why it is missing.
    const struct {
        const char *format;
        std::string out;
    } cases[] = {
        {"text", sea + " buoy 7\nnan land x\nnan\n" + eq + " one\n" + eq + " a b c\n"},
        // The value stays in the third column when a line has fewer or more extra fields.
        {"csv", "lat,lon,value,id1,id2\n10.3,-150.2,23.190000534057617,buoy,7\n40,-95,nan,land,x\nnorth,3,nan,,\n"
                "0,0," +
                    eqCsv + ",one,\n0,0," + eqCsv + ",a,b,c\n"},
        {"json", "[\n{\"lat\": 10.3, \"lon\": -150.2, \"extra\": [\"buoy\", \"7\"], \"value\": 23.190000534057617, "
                 "\"status\": \"value\"},\n{\"lat\": 40, \"lon\": -95, \"extra\": [\"land\", \"x\"], \"value\": null, "
                 "\"status\": \"no_value\"},\n{\"lat\": null, \"lon\": null, \"value\": null, \"status\": "
                 "\"bad_input\"},\n{\"lat\": 0, \"lon\": 0, \"extra\": [\"one\"], \"value\": " +
                     eqCsv +
                     ", \"status\": \"value\"},\n{\"lat\": 0, \"lon\": 0, \"extra\": [\"a\", \"b\", \"c\"], "
                     "\"value\": " +
                     eqCsv + ", \"status\": \"value\"}\n]\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult r =
            kelvaneWithInput("grid " + shellQuote(grid) + " --var sst --format " + c.format + " -", input);
        // One bad line is enough for status 2 in each format, and the message on standard error is
        // the same whatever the format of the results.
        EXPECT_EQ(r.status, 2) << c.format;
        EXPECT_EQ(r.out, c.out) << c.format;
        EXPECT_EQ(r.err, "kelvane: standard input line 3: expected \"LAT LON [ID...]\", got \"north 3\"\n");
    }
    // A single position still gives an array, so a reader needs only one form. "off_grid" marks a
    // position outside the grid, as distinct from "no_value" on land and "bad_input" for an
    // unreadable line.
    const kt::ChildResult json = kelvane("grid " + shellQuote(grid) + " --var sst --format json 95 0");
    EXPECT_EQ(json.out, "[\n{\"lat\": 95, \"lon\": 0, \"value\": null, \"status\": \"off_grid\"}\n]\n");
}

TEST_F(Cli, GridEdgeInterpolationAsInterpGridvar)
{
    makeSamples();
    // Weights are measured from the south-west edges of the cell holding the position.
    const double lat = 11.0, lon = -149.5;
    // For 11, -149.5 this gives fy = 50.5 and fx = 15.25, so i0 = 50, dy = 0.5, j0 = 15 and dx =
    // 0.25. The values are taken at latitudes 11 and 13 and longitudes -149 and -147, weighted
    // 0.375, 0.125, 0.375 and 0.125 for a, b, c and d, which add up to 1.
    const double fy = (lat + 90.0) / 2.0, fx = (lon + 180.0) / 2.0;
    const double i0 = std::floor(fy), j0 = std::floor(fx), dy = fy - i0, dx = fx - j0;
    auto centre = [](double index, double edge) { return edge + 2.0 * (index + 0.5); };
    const double a = samples::sampleSst(centre(i0, -90), centre(j0, -180));
    const double b = samples::sampleSst(centre(i0, -90), centre(j0 + 1, -180));
    const double c = samples::sampleSst(centre(i0 + 1, -90), centre(j0, -180));
    const double d = samples::sampleSst(centre(i0 + 1, -90), centre(j0 + 1, -180));
    const double expected = a * (1 - dx) * (1 - dy) + (1 - dy) * (b * dx) + ((1 - dx) * c) * dy + (dx * d) * dy;
    const std::string input = "11 -149.5\n40 -95\n";
    const kt::ChildResult r = kelvaneWithInput("grid " + shellQuote(grid) + " --var sst --method edge -", input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The exact digits of the result are not predicted. The first line is parsed and printed
    // again, which must give the same text, so it is known to be the shortest form; the next check
    // covers its value. The land position must print nan.
    EXPECT_EQ(r.out, shortest(std::stod(r.out)) + "\nnan\n");
    EXPECT_NEAR(std::stod(r.out), expected, 1e-5); // the grid holds floats
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, GridBilinearBetweenCentres)
{
    makeSamples();
    // Halfway between the centres (10, -150) and (12, -148) of the 2-degree cells.
    const double expected = (samples::sampleSst(11, -149) + samples::sampleSst(11, -147) +
                             samples::sampleSst(13, -149) + samples::sampleSst(13, -147)) /
                            4;
    // The centres around 12, -148 are at latitudes 11 and 13 and longitudes -149 and -147, each
    // one degree away along both axes. All four weights are therefore 1/4, and the plain mean
    // above is the expected result.
    const kt::ChildResult r = kelvane("grid " + shellQuote(grid) + " --var sst --method bilinear 12 -148");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shortest(std::stod(r.out)) + "\n");
    EXPECT_NEAR(std::stod(r.out), expected, 1e-5); // the grid holds floats
}

// A packed variable in a group with a time dimension: physical values of the chosen time.
TEST_F(Cli, GridVariableInAGroupWithAFixedIndex)
{
    const std::string file = ncgen("packed", "netcdf packed {\ndimensions:\n  time = 2 ;\n  lat = 2 ;\n  lon = 2 ;\n"
                                             "variables:\n  double lat(lat) ;\n    lat:units = \"degrees_north\" ;\n"
                                             "  double lon(lon) ;\n    lon:units = \"degrees_east\" ;\n"
                                             "data:\n  lat = 0.5, 1.5 ;\n  lon = 0.5, 1.5 ;\n"
                                             "group: geophysical_data {\n  variables:\n"
                                             "    short sst(time, lat, lon) ;\n      sst:scale_factor = 0.5 ;\n"
                                             "      sst:_FillValue = -1s ;\n"
                                             "  data:\n    sst = 900, 902, 904, -1, 100, 102, 104, 106 ;\n}\n}\n");
    // The eight numbers run through time, then latitude, then longitude. Time 0 has 900 at 0.5,
    // 0.5, and 900 x 0.5 = 450; its last cell is the fill value -1 and gives nan. Time 1 has 106
    // at 1.5, 1.5, which gives 53.
    const std::string base = "grid " + shellQuote(file) + " --var geophysical_data/sst";
    const kt::ChildResult first = kelvaneWithInput(base + " --index time=0 -", "0.5 0.5\n1.5 1.5\n");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "450\nnan\n");
    const kt::ChildResult second = kelvane(base + " -i time=1 1.5 1.5");
    EXPECT_EQ(second.out, "53\n");
    // The command line is well formed, and only the file shows that a third dimension needs an
    // index. The failure therefore has status 1 and no usage hint.
    const kt::ChildResult missing = kelvane(base + " 0.5 0.5");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kelvane: " + file +
                               ": geophysical_data/sst has dimension time of length 2 besides "
                               "latitude and longitude: it needs a fixed index (time=N)\n");
}

TEST_F(Cli, GridBoxAcrossTheDateLine)
{
    makeSamples();
    // The order is north, south, east, west. East at -175 is less than west at 175, which means
    // the box runs eastward across 180 degrees. The printed longitudes do not jump back: the far
    // edge, -174, is given as 186.
    const kt::ChildResult r = kelvane("grid " + shellQuote(grid) + " --var sst --box 3 -3 -175 175");
    EXPECT_EQ(r.status, 0) << r.err;
    // Rows -4..4 (cells -4..-2 up to 2..4), columns 174..180 then -180..-174.
    std::string expected = "lat_bounds = -4, 4 (rows from south to north)\n"
                           "lon_bounds = 174, 186 (columns from west to east)\nshape = 4 rows x 6 columns\n";
    // The expected rows are computed from the south upward and the columns from the west eastward,
    // at the cell centres: four rows from -3 to 3 and six columns. boxText is needed because a box
    // prints floats in their own shortest text, not widened as lookups do.
    for (double lat = -3; lat < 4; lat += 2) {
        std::string row;
        for (double lon : {175.0, 177.0, 179.0, -179.0, -177.0, -175.0})
            row += (row.empty() ? "" : " ") + boxText(samples::sampleSst(lat, lon));
        expected += row + "\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, GridBoxWithFillValuesAndOffTheGrid)
{
    makeSamples();
    // The edges at 33 and 31 lie inside two rows of cells, and whole cells are returned, so the
    // bounds widen to 30 and 34, and likewise in longitude. All four cells are land; a box of
    // nothing but fill values is still a result, with status 0.
    const kt::ChildResult land = kelvane("grid " + shellQuote(grid) + " --var sst --box 33 31 -107 -109");
    EXPECT_EQ(land.status, 0) << land.err;
    EXPECT_EQ(land.out, "lat_bounds = 30, 34 (rows from south to north)\n"
                        "lon_bounds = -110, -106 (columns from west to east)\nshape = 2 rows x 2 columns\n"
                        "nan nan\nnan nan\n");
}

TEST_F(Cli, GridInfo)
{
    makeSamples();
    // The derived lines follow from the coordinates: the first centre -89 and step 2 put the lower
    // edge at -89 - 1 = -90, and 90 cells of 2 degrees reach up to 90. Both axes cover their full
    // range and are reported as global. No position may be given with --info.
    const kt::ChildResult r = kelvane("grid " + shellQuote(grid) + " --var sst --info");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file = " + grid +
                         "\nvariable = sst\nkind = grid\ndimensions = lat 90, lon 180\nfixed_indices = none\n"
                         "axes = latitude, longitude\n"
                         "latitude = dimension lat, coordinate lat\nlatitude_cells = 90\nlatitude_first = -89\n"
                         "latitude_step = 2\nlatitude_edges = -90, 90\nlatitude_global = yes\n"
                         "longitude = dimension lon, coordinate lon\nlongitude_cells = 180\n"
                         "longitude_first = -179\nlongitude_step = 2\nlongitude_edges = -180, 180\n"
                         "longitude_global = yes\nlongitude_convention = -180 to 180\n"
                         "methods = nearest, bilinear, edge\n"
                         "stored_type = float\nunsigned = no\nscale_factor = 1\nadd_offset = 0\nfill = -999\n"
                         "missing_value = none\nvalid_min = none\nvalid_max = none\nvalues = float\n"
                         "long_name = Sea surface temperature (sample formula)\nunits = degree_Celsius\n"
                         "memory = whole\n");
    EXPECT_EQ(r.err, "");
}

// A packed variable in a group, (time, lon, lat), on a regional grid of 0..360 longitudes
// described by the grid module's attributes, and a swath: what each one is sampled by.
TEST_F(Cli, GridInfoOfAGroupedPackedGridAndOfASwath)
{
    const std::string file =
        ncgen("grouped", "netcdf grouped {\ndimensions:\n  time = 2 ;\n  x = 3 ;\n  y = 2 ;\n"
                         "variables:\n  float y(y) ;\n    y:units = \"degrees_north\" ;\n"
                         "data:\n  y = 10.25, 10.75 ;\n"
                         "group: geo {\n  variables:\n    short t(time, x, y) ;\n"
                         "      t:scale_factor = 0.5f ;\n      t:add_offset = 20.f ;\n      t:_FillValue = -9s ;\n"
                         "      t:valid_range = -100s, 100s ;\n      t:missing_value = -8s ;\n"
                         "      t:units = \"K\" ;\n  }\n"
                         "// global attributes:\n  :left_lon = 350.f ;\n  :right_lon = 352.f ;\n}\n");
    // Latitude comes from the coordinate y: step 0.5, so its edges lie 0.25 outside 10.25 and
    // 10.75. Longitude has no coordinate; left_lon and right_lon are the centres of the outer
    // cells, so three cells from 350 to 352 have step 1 and edges 349.5 and 352.5. valid_range
    // appears split into valid_min and valid_max.
    const kt::ChildResult r = kelvane("grid " + shellQuote(file) + " --var /geo/t -i time=1 --info");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file = " + file +
                         "\nvariable = geo/t\nkind = grid\ndimensions = time 2, x 3, y 2\nfixed_indices = time=1\n"
                         "axes = longitude, latitude\n"
                         "latitude = dimension y, coordinate y\nlatitude_cells = 2\nlatitude_first = 10.25\n"
                         "latitude_step = 0.5\nlatitude_edges = 10, 11\nlatitude_global = no\n"
                         "longitude = dimension x, left_lon/right_lon attributes\nlongitude_cells = 3\n"
                         "longitude_first = 350\nlongitude_step = 1\nlongitude_edges = 349.5, 352.5\n"
                         "longitude_global = no\nlongitude_convention = 0 to 360\n"
                         "methods = nearest, bilinear, edge\n"
                         "stored_type = short\nunsigned = no\nscale_factor = 0.5\nadd_offset = 20\nfill = -9\n"
                         "missing_value = -8\nvalid_min = -100\nvalid_max = 100\nvalues = float\nunits = K\n"
                         "memory = whole\n");
    EXPECT_EQ(r.err, "");

    const std::string swath = dir.file("swath.nc");
    const kt::ChildResult made = kt::runCommand(shellQuote(kt::python3) + " " +
                                                shellQuote(std::string(KT_SOURCE_DIR) + "/python/make_swath.py") +
                                                " " + shellQuote(swath) + " 10 20 30 40 20 5");
    ASSERT_EQ(made.status, 0) << made.err;
    const kt::ChildResult s = kelvane("grid " + shellQuote(swath) + " --var geophysical_data/sst --info");
    EXPECT_EQ(s.status, 0) << s.err;
    // A regular expression because the four extents are fixed to one decimal only, with further
    // digits left open. The literal dots of these numbers are escaped, and the rest of the listing
    // has to match completely.
    EXPECT_TRUE(std::regex_match(
        s.out, std::regex("file = " + swath +
                          "\nvariable = geophysical_data/sst\nkind = swath\n"
                          "dimensions = number_of_lines 40, pixels_per_line 20\nfixed_indices = none\n"
                          "swath_latitude = navigation_data/latitude\nswath_longitude = navigation_data/longitude\n"
                          "swath_found_by = navigation_data\n"
                          "swath_lines = dimension number_of_lines, 40 lines\n"
                          "swath_pixels = dimension pixels_per_line, 20 pixels\n"
                          "swath_extent = north 11\\.7[0-9]*, south 9\\.7[0-9]*, east 21\\.2[0-9]*, west 19\\.6[0-9]*\n"
                          "methods = nearest, bilinear\n"
                          "stored_type = short\nunsigned = no\nscale_factor = 0\\.005\nadd_offset = 0\n"
                          "fill = -32767\nmissing_value = none\nvalid_min = none\nvalid_max = none\n"
                          "values = double\nlong_name = Sea surface temperature\nunits = degree_Celsius\n"
                          "memory = whole\n")))
        << s.out;
    EXPECT_EQ(s.err, "");
    // The box itself is correct; what rules it out is the kind of variable, known only once the
    // file is open. Hence status 1, no output, and a message that names two other ways to get at
    // the data.
    const kt::ChildResult box =
        kelvane("grid " + shellQuote(swath) + " --var geophysical_data/sst --box 11 10 21 20");
    EXPECT_EQ(box.status, 1);
    EXPECT_EQ(box.out, "");
    EXPECT_EQ(box.err, "kelvane: " + swath +
                           ": --box takes the cells of a latitude/longitude grid; geophysical_data/sst is a swath "
                           "(look its positions up, or draw it with kelvane quicklook --box)\n");
}

TEST_F(Cli, GridFailuresExitOne)
{
    makeSamples();
    kt::writeFile(dir.file("text.nc"), "not a netCDF file\n");
    // Each failure depends on what is in the file, so the status is 1. Of a list of alternatives
    // the message repeats the whole text "nope,other". lat is reported in the same words with a
    // position and with --info, as both need a variable with two horizontal dimensions.
    const struct {
        std::string args, err;
    } cases[] = {
        {"grid " + shellQuote(grid) + " --var nope,other 0 0",
         "kelvane: " + grid + ": no variable named nope,other\n"},
        {"grid " + shellQuote(grid) + " --var lat 0 0",
         "kelvane: " + grid + ": lat has 1 dimension: a grid needs a latitude and a longitude dimension\n"},
        {"grid " + shellQuote(grid) + " --var lat --info",
         "kelvane: " + grid + ": lat has 1 dimension: a grid needs a latitude and a longitude dimension\n"},
        {"grid " + shellQuote(grid) + " --var geophysical_data/sst --box 3 -3 -175 175",
         "kelvane: " + grid + ": no variable named geophysical_data/sst\n"},
        {"grid " + shellQuote(dir.file("text.nc")) + " --var sst --info",
         "kelvane: cannot open " + dir.file("text.nc") + ": NetCDF: Unknown file format\n"},
        {"grid " + shellQuote(dir.file("text.nc")) + " --var sst 0 0",
         "kelvane: cannot open " + dir.file("text.nc") + ": NetCDF: Unknown file format\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult r = kelvane(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, GridBoxOnARegionalGrid)
{
    // v counts its cells row by row, value = 4 x row + column, so the numbers printed identify the
    // cells chosen. Centres half a degree off whole numbers put the cell edges at 0 to 4 in
    // latitude and 10 to 14 in longitude.
    const std::string file = ncgen("regional", "netcdf regional {\ndimensions:\n  lat = 4 ;\n  lon = 4 ;\n"
                                               "variables:\n  float v(lat, lon) ;\n"
                                               "  double lat(lat) ;\n  double lon(lon) ;\n"
                                               "data:\n  lat = 0.5, 1.5, 2.5, 3.5 ;\n"
                                               "  lon = 10.5, 11.5, 12.5, 13.5 ;\n"
                                               "  v = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 ;\n}\n");
    // Boxes on cell edges take the cells inside; one inside a cell takes that cell.
    const struct {
        // The box "2.5 1.5 12.5 11.5" cuts through rows 1 and 2 and columns 1 and 2 and returns
        // them whole: 5, 6, 9, 10. West -348.9 is 11.1 after adding 360, so column 1 is found, but
        // its bounds are printed in the turn that was asked for. Equal east and west mean the full
        // circle.
        const char *box, *out;
    } boxes[] = {
        {"2.5 1.5 12.5 11.5",
         "lat_bounds = 1, 3 (rows from south to north)\n"
         "lon_bounds = 11, 13 (columns from west to east)\nshape = 2 rows x 2 columns\n5 6\n9 10\n"},
        {"1 0 11 10", "lat_bounds = 0, 1 (rows from south to north)\n"
                      "lon_bounds = 10, 11 (columns from west to east)\nshape = 1 rows x 1 columns\n0\n"},
        {"3 1 14 12", "lat_bounds = 1, 3 (rows from south to north)\n"
                      "lon_bounds = 12, 14 (columns from west to east)\nshape = 2 rows x 2 columns\n6 7\n10 11\n"},
        {"1.7 1.2 -348.1 -348.9",
         "lat_bounds = 1, 2 (rows from south to north)\n"
         "lon_bounds = -349, -348 (columns from west to east)\nshape = 1 rows x 1 columns\n5\n"},
        {"90 -90 0 0", "lat_bounds = 0, 4 (rows from south to north)\n"
                       "lon_bounds = 10, 14 (columns from west to east)\nshape = 4 rows x 4 columns\n"
                       "0 1 2 3\n4 5 6 7\n8 9 10 11\n12 13 14 15\n"},
    };
    for (const auto &b : boxes) {
        const kt::ChildResult inside = kelvane("grid " + shellQuote(file) + " --var v --box " + b.box);
        EXPECT_EQ(inside.status, 0) << b.box << inside.err;
        EXPECT_EQ(inside.out, b.out) << b.box;
        EXPECT_EQ(inside.err, "") << b.box;
    }
    // A box that meets it on both sides of the rest of the globe.
    const kt::ChildResult both = kelvane("grid " + shellQuote(file) + " --var v --box 3 1 11 13");
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, "kelvane: " + file +
                            ": --box 3 1 11 13: the box meets the grid in two separate ranges of longitude (the grid "
                            "does not go round the globe): ask for each one\n");
    // A box without a single cell of the grid is a failure with status 1, not an empty table, and
    // the message repeats its numbers with their order spelled out.
    const kt::ChildResult off = kelvane("grid " + shellQuote(file) + " --var v --box 50 40 60 50");
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err, "kelvane: " + file +
                           ": the box 50 40 60 50 (north south east west) is not "
                           "within the grid\n");
}

// The cells and values of boxes on grids written by netCDF4-python, as it finds and reads
// them (tests/python/grid_box_reference.py): a 1-degree float grid with fill values,
// descending latitudes in doubles, packed shorts on 0..360 longitudes, and a (time, lon, lat)
// variable in a group on a regional grid across 180 degrees.
TEST_F(Cli, GridBoxAgreesWithNetCDF4Python)
{
    const std::string reference = shellQuote(kt::python3) + " " +
                                  shellQuote(std::string(KT_SOURCE_DIR) + "/python/grid_box_reference.py");
    const kt::ChildResult made = kt::runCommand(reference + " make " + shellQuote(dir.path()));
    ASSERT_EQ(made.status, 0) << made.err;
    // The cases include boxes across 180 degrees, one that reaches beyond the pole at 95, ones
    // with equal east and west, and the same kind of box on grids with descending latitudes and
    // with longitudes from 0 to 360. `index` is empty for variables without a further dimension.
    const struct {
        const char *file, *var, *index, *box;
    } cases[] = {
        {"regular.nc", "v", "", "1 0 11 10"},
        {"regular.nc", "v", "", "10.7 10.2 20.9 20.1"},
        {"regular.nc", "v", "", "10 -10 -170 170"},
        {"regular.nc", "v", "", "10 5 -165 -175"},
        {"regular.nc", "v", "", "95 80 10 -10"},
        {"regular.nc", "v", "", "5 -5 30 30"},
        {"descending.nc", "v", "", "1 0 11 10"},
        {"descending.nc", "v", "", "45.3 30.1 -100.5 -120.2"},
        {"descending.nc", "v", "", "3 -3 -178 178"},
        {"east360.nc", "v", "", "3 -3 -178 178"},
        {"east360.nc", "v", "", "3 -3 2 -2"},
        {"east360.nc", "v", "", "1 -1 -1 -1"},
        {"grouped.nc", "geo/sst", "time=2", "10 -10 -170 170"},
        {"grouped.nc", "geo/sst", "time=1", "10 -10 190 170"},
        {"grouped.nc", "geo/sst", "time=0", "31 25 125 119"},
        {"grouped.nc", "geo/sst", "time=0", "5 -5 -120 -125"},
    };
    std::string lines, out;
    for (const auto &c : cases) {
        const std::string path = dir.file(c.file);
        // One input line of the reference script: path, variable, the four numbers of the box, and
        // the index. The index stands last because it may be empty, and the fields before it then
        // keep their places.
        lines += path + " " + c.var + " " + c.box + " " + c.index + "\n";
        // `*c.index` is the first character, which is the terminating NUL for an empty text; in
        // that case the option is left out altogether.
        const std::string index = *c.index ? std::string(" --index ") + c.index : "";
        const kt::ChildResult r =
            kelvane("grid " + shellQuote(path) + " --var " + c.var + index + " --box " + c.box);
        EXPECT_EQ(r.status, 0) << c.file << " " << c.box << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.file << " " << c.box;
        // The line "--" closes each result in the form the script uses, so the joined outputs can
        // be compared in one step. The script reads its boxes in the same order as the loop ran
        // them.
        out += r.out + "--\n";
    }
    kt::writeFile(dir.file("boxes.txt"), lines);
    const kt::ChildResult expected = kt::runCommand(reference + " boxes < " + shellQuote(dir.file("boxes.txt")));
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(out, expected.out);
}

TEST_F(Cli, GridWithoutCoordinatesSaysWhy)
{
    const std::string file = ncgen("nocoords", "netcdf nocoords {\ndimensions:\n  r = 2 ;\n  c = 3 ;\n"
                                               "variables:\n  float v(r, c) ;\n}\n");
    // Nothing in the file tells where its rows lie: no coordinate variable and none of the bounds
    // attributes. A lookup, --info and --box must all refuse it with the same text, so the message
    // of the lookup is used again as the expected one below.
    const kt::ChildResult lookup = kelvane("grid " + shellQuote(file) + " --var v 0 0");
    EXPECT_EQ(lookup.status, 1);
    EXPECT_EQ(lookup.out, "");
    EXPECT_EQ(lookup.err, "kelvane: " + file +
                              ": the latitude dimension r has no coordinate variable, and the "
                              "file no lower_lat/upper_lat attributes\n");
    for (const char *mode : {" --info", " --box 1 0 1 0"}) {
        const kt::ChildResult r = kelvane("grid " + shellQuote(file) + " --var v" + mode);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, lookup.err) << mode;
    }
}

// ---- region ------------------------------------------------------------------------------

TEST_F(Cli, RegionSingleAndBulkLookups)
{
    makeSamples();
    const kt::ChildResult one = kelvane("region " + shellQuote(mask) + " 45 -30");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "4\n");
    EXPECT_EQ(one.err, "");

    // 89.7 lies beyond the last row centre (89.5), inside the mask's geospatial bounds: the
    // edge cell answers.
    const kt::ChildResult bulk = kelvaneWithInput("region " + shellQuote(mask) + " -", "0 0\n45 -30\n80 0\n-80 10\n"
                                                                                       "40 100\n89.7 0\n");
    EXPECT_EQ(bulk.status, 0) << bulk.err;
    EXPECT_EQ(bulk.out, "1\n4\n2\n3\n0\n2\n");
    EXPECT_EQ(bulk.err, "");
}

// Region takes the lines grid takes: blanks or commas between fields, extra fields (IDs)
// after the position carried to the output after the code, bad lines refused alike.
TEST_F(Cli, RegionAndGridTakeTheSameLines)
{
    makeSamples();
    // Blank lines count in the numbering but give no output: the third line is empty, so the bad
    // lines are reported as 5 and 8. A bad line still carries its extra field, as in "nan x".
    // Fields given with tabs or commas come out joined by single blanks, "4 A B".
    const std::string input = "45,-30,buoy 7\n 0 , 0 \n\n45\t-30\tA\tB\n12 east x\n,\n80 0\n0x10 0 y\n";
    const kt::ChildResult region = kelvaneWithInput("region " + shellQuote(mask) + " -", input);
    EXPECT_EQ(region.status, 2);
    EXPECT_EQ(region.out, "4 buoy 7\n1\n4 A B\nnan x\n2\nnan y\n");
    const std::string bad = "kelvane: standard input line 5: expected \"LAT LON [ID...]\", got \"12 east x\"\n"
                            "kelvane: standard input line 8: expected \"LAT LON [ID...]\", got \"0x10 0 y\"\n";
    EXPECT_EQ(region.err, bad);
    // The local result hides the member of the same name, hence this->grid for the path. Its
    // messages must equal those of region exactly, which shows that both commands treat the same
    // lines as bad and count them alike.
    const kt::ChildResult grid = kelvaneWithInput("grid " + shellQuote(this->grid) + " --var sst -", input);
    EXPECT_EQ(grid.status, 2);
    EXPECT_EQ(grid.err, bad);
    // The same records, the grid's values in place of the codes.
    const std::string north = lookupText(gridValueAt(45, -30));
    EXPECT_EQ(grid.out, north + " buoy 7\n" + lookupText(gridValueAt(0, 0)) + "\n" + north + " A B\nnan x\n" +
                            lookupText(gridValueAt(80, 0)) + "\nnan y\n");
    const kt::ChildResult one = kelvane("region " + shellQuote(mask) + " 45 -30");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "4\n");
    EXPECT_EQ(one.err, "");
}

// A mask variable of another name, in a group, on dimensions of other names; a mask without
// bounds attributes reaches its cells' outer edges.
TEST_F(Cli, RegionOfAnyMaskVariable)
{
    const std::string file = ncgen("basins", "netcdf basins {\ndimensions:\n  latitude = 2 ;\n  longitude = 2 ;\n"
                                             "variables:\n  double latitude(latitude) ;\n"
                                             "  double longitude(longitude) ;\n"
                                             "data:\n  latitude = 10, 20 ;\n  longitude = 100, 110 ;\n"
                                             "group: masks {\nvariables:\n  byte basins(latitude, longitude) ;\n"
                                             "data:\n  basins = 1, 2, -3, 4 ;\n}\n}\n");
    const kt::ChildResult r =
        kelvaneWithInput("region " + shellQuote(file) + " --var masks/basins -", "11 101\n24.9 114.9\n25.1 100\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n4\n0\n");
    EXPECT_EQ(r.err, "");
    // Without --var the command looks for a variable named georegion. It does not try other
    // variables, so a mask with another name has to be named, and leaving that out gives status 1.
    const kt::ChildResult absent = kelvane("region " + shellQuote(file) + " 11 101");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err, "kelvane: " + file + " has no variable georegion\n");
}

TEST_F(Cli, RegionOfAFileThatIsNotNetcdf)
{
    const std::string file = dir.file("text.nc");
    kt::writeFile(file, "not a netCDF file\n");
    // region reports an unreadable mask in the same words as dump and grid do for their inputs,
    // and prints no code for the position.
    const kt::ChildResult r = kelvane("region " + shellQuote(file) + " 0 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane: cannot open " + file + ": NetCDF: Unknown file format\n");
}

TEST_F(Cli, RegionOfAMalformedMaskExitsOne)
{
    // The variable has the expected name, dimensions and coordinates, so its type short is the
    // only thing left to refuse. Its values would fit in a byte, which shows that the stored type
    // decides and not the numbers.
    const std::string file = ncgen("badmask", "netcdf badmask {\ndimensions:\n  lat = 2 ;\n  lon = 2 ;\n"
                                              "variables:\n  short georegion(lat, lon) ;\n"
                                              "  double lat(lat) ;\n  double lon(lon) ;\n"
                                              "data:\n  lat = 0, 1 ;\n  lon = 0, 1 ;\n"
                                              "  georegion = 1, 2, 3, 4 ;\n}\n");
    const kt::ChildResult r = kelvane("region " + shellQuote(file) + " 0 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane: " + file + ": georegion is of type short; a region mask holds signed bytes\n");
}

// ---- --quiet ---------------------------------------------------------------------------

// --quiet drops the library's account and progress lines; results and errors stay.
TEST_F(Cli, QuietSilencesTheLibraryNotResultsOrErrors)
{
    // The option has to appear in the help of each of these subcommands, in both its short and its
    // long form.
    for (const char *sub : {"create", "dump", "stamp", "grid", "region"})
        expectContains(kelvane(std::string(sub) + " --help").out, "  -q,--quiet ");

    makeSamples();
    kt::writeFile(dir.file("small.cdl"), kSmallTemplate);
    const std::string out = dir.file("small.nc");
    // The rows depend on their order: the first creates small.nc, and the stamp and region rows
    // use that file as their input. The warning about template lines remains under -q, and so do
    // "created", the codes and the table of the box, as they are results.
    const struct {
        std::string args, env;
        int status;
        std::string out, err;
    } cases[] = {
        {"create -q -t " + shellQuote(dir.file("small.cdl")) + " " + shellQuote(out), "", 0, "created " + out + "\n",
         "kelvane: " + dir.file("small.cdl") +
             ": 2 template lines not taken as written (kelvane create --check lists them)\n"},
        {"region --quiet " + shellQuote(mask) + " 45 -30", "", 0, "4\n", ""},
        {"grid -q " + shellQuote(grid) + " --var sst --box 1 -1 1 -1", "", 0,
         "lat_bounds = -2, 2 (rows from south to north)\nlon_bounds = -2, 2 (columns from west to east)\n"
         "shape = 2 rows x 2 columns\n" +
             boxText(samples::sampleSst(-1, -1)) + " " + boxText(samples::sampleSst(-1, 1)) + "\n" +
             boxText(samples::sampleSst(1, -1)) + " " + boxText(samples::sampleSst(1, 1)) + "\n",
         ""},
        // When the library ends the process, its message still reaches standard error.
        {"create -q -t '$KT_UNSET_DIR/small.cdl' " + shellQuote(out), "env -u KT_UNSET_DIR", 1, "",
         "Environment variable: KT_UNSET_DIR not defined.\n"},
        {"stamp -q " + shellQuote(out), "env -u QRDATAROOT", 1, "",
         "-E- QRDATAROOT environment variable is not defined.\n"},
        {"region -q " + shellQuote(out) + " 0 0", "", 1, "", "kelvane: " + out + " has no variable georegion\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult r = kelvane(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// ---- the installed program ---------------------------------------------------------------

TEST_F(Cli, InstalledProgramFindsItsLibraries)
{
    makeSamples();
    const std::string prefix = dir.file("prefix");
    // `cmake --install` copies from the build directory, which must already be built, into a
    // prefix inside the test's own directory, so nothing outside it is changed.
    const kt::ChildResult installed = kt::runCommand(shellQuote(KT_CMAKE) + " --install " +
                                                     shellQuote(KT_BUILD_DIR) + " --prefix " + shellQuote(prefix));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string program = shellQuote(prefix + "/bin/kelvane");
    // LD_LIBRARY_PATH is removed so that it cannot help: the installed program has to find its
    // libraries by itself. A real lookup is run because the program can start only when they are
    // loaded, and 0 0 must give code 1, as with the program in the build directory.
    const kt::ChildResult r =
        kt::runCommand("env -u LD_LIBRARY_PATH " + program + " region " + shellQuote(mask) + " 0 0 < /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
}

// ---- the demo ----------------------------------------------------------------------------

TEST_F(Cli, DemoRunsTheMainJob)
{
    // Both variables are removed so that settings of the test run cannot influence the demo. Its
    // argument is the directory for its output, where the product is looked for below.
    const kt::ChildResult r = kt::runCommand("env -u QRDATAROOT -u TARROW_CATALOGUE " + shellQuote(kDemo) + " " +
                                             shellQuote(dir.path()) + " < /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The demo announces its steps as "[1] " to "[7] ", each at the start of a line. The search
    // does not check their order.
    for (int step = 1; step <= 7; ++step) expectContains(r.out, "\n[" + std::to_string(step) + "] ");
    expectContains(r.out, "    sst: type short, scale_factor 0.005, add_offset 0, _FillValue -32767\n");
    expectContains(r.out, "    sst storage: chunked, chunks 3 x 4, shuffle on, deflate level 5\n");
    // Packing rounds to the nearest 0.005 step, so the written values come back; the NaN
    // went to the file as the fill value.
    expectContains(r.out, "    read        18.0000   17.7900   17.5800   17.3700\n"
                          "                18.3700   18.1600 -999.0000   17.7400\n"
                          "                18.7400   18.5300   18.3200   18.1100\n"
                          "    stored          3600      3558      3516      3474  (first line)\n");
    expectContains(r.out, "    (40.00, -95.00): status 1, value -999 (the fill value: a land cell)\n");
    expectContains(r.out, "Loading the georegion file: ");
    expectContains(r.out, "    pixel (30.00, -40.00): region 4\n");
    expectContains(r.out, "\ndone: the product is " + dir.file("sample_product.nc") + "\n");

    // The demo's own output is not taken as proof: the product is read again with ncdump, which
    // shows the packed type, the fill value with its short suffix, and the global attributes that
    // were stamped on the file.
    const std::string header = ncdumpHeader(dir.file("sample_product.nc"));
    for (const char *piece :
         {"\tshort sst(number_of_lines, pixels_per_line) ;", "sst:scale_factor = 0.005 ;",
          "sst:_FillValue = -32767s ;", "sst:standard_name = \"sea_surface_temperature\" ;",
          ":institution = \"Kelvane Sample Processing Centre\" ;",
          ":identifier_product_doi = \"10.5067/KELVANE/SAMPLE.V1\" ;", ":processing_version = \"1.0\" ;"})
        expectContains(header, piece);
}

} // namespace
