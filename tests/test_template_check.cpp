// The template reader's findings: each silent rule reported on a template that uses it,
// nothing on the sample template, and observing leaves what the builder writes and prints
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cdl_reference.h"
#include <kelvane/cdl_utils.h>
#include "detail/nc_types.h"
#include <kelvane/template_check.h>
#include "test_support.h"

namespace {

using kt::shellQuote;

// The path starts at the KT_SOURCE_DIR macro, so the test finds the template whatever directory it
// is run from.
const std::string kSample = std::string(KT_SOURCE_DIR) + "/../examples/data/templates/sample_product.cdl";
// The sample test expects no finding at all, so this list has to name each dimension of the
// template and nothing that its declarations leave unused; either mismatch is a finding of its
// own.
const std::vector<kelvane::DimensionSize> kSampleDims = {
    {"number_of_lines", 2}, {"pixels_per_line", 3}, {"number_of_bands", 3}};

// Every rule of the reader that drops or changes what a line says, one per line or two.
const char *const kRules = "netcdf rules {\n"                  // 1
                           "dimensions:\n"                     // 2
                           "\tx = 3 ;\n"                       // 3
                           "\ty = 4 ;\n"                       // 4
                           "\tz = 2 ;\n"                       // 5
                           "variables:\n"                      // 6
                           "\t\t:title = \"rules\" ;\n"        // 7
                           "group: g {\n"                      // 8
                           "  dimensions:\n"                   // 9
                           "\tn = 2 ;\n"                       // 10
                           "  variables:\n"                    // 11
                           "\tshort a(x, y) ;\n"               // 12
                           "\t\ta:long_name = \"A\" ;\n"       // 13
                           "\t\ta:units = \"K\" ;\n"           // 14
                           "\t\ta:standard_name = \"sst\" ;\n" // 15
                           "\t\ta:_FillValue = -1s ;\n"        // 16
                           "\tshort b(x, y) ;\n"               // 17
                           "\t\tb:valid_min = 5s ;\n"          // 18
                           "\t\tb:valid_max = 1s ;\n"          // 19
                           "\tstring c(x) ;\n"                 // 20
                           "\t\tc:long_name= \"C\" ;\n"        // 21
                           "\tfloat d(x, q) ;\n"               // 22
                           "\tfloat e(q) ;\n"                  // 23
                           "\t\tb:units = \"m\" ;\n"           // 24
                           "\tfloat f(x) ;\n"                  // 25
                           "\t\tf:flag_values = 1, 2 ;\n"      // 26
                           "} // group g\n"                    // 27
                           "\textra root line\n"               // 28
                           "}\n";

// Shared tail of the finding for an attribute outside the reader's list. It starts with a blank
// because callers put it straight after the variable's name.
const char *const kNotTaken = " is not written (the reader takes long_name, units, flag_values, flag_meanings, "
                              "_FillValue, valid_min, valid_max, _ChunkSizes)";

// The findings the rules template gives either way, after its dimension section.
std::vector<kelvane::TemplateFinding> groupFindings()
{
    return {
        {9, "line before the \"variables:\" line of group g is skipped:   dimensions:"},
        {10, "dimension line before the \"variables:\" line of group g is skipped: \tn = 2 ;"},
        {15, std::string("attribute standard_name of a") + kNotTaken},
        {17, "b inherits long_name \"A\" from the previous declaration"},
        {17, "b inherits units \"K\" from the previous declaration"},
        {17, "valid_min and valid_max of b are not written: valid_max is not above valid_min"},
        {20, "c: type \"string\" is not read; it takes the type of the previous declaration (short)"},
        {20, "c inherits long_name \"A\" from the previous declaration"},
        {20, "c inherits units \"K\" from the previous declaration"},
        {21, "attribute name \"long_nam\" is read without its last character (one space must come before "
             "\"=\"): \t\tc:long_name= \"C\" ;"},
        {21, std::string("attribute long_nam of c") + kNotTaken},
        {22, "d: \"q\" in its dimension list is no root dimension and is dropped"},
        {22, "d inherits long_name \"A\" from the previous declaration"},
        {22, "d inherits units \"K\" from the previous declaration"},
        {23, "e: \"q\" in its dimension list is no root dimension and is dropped"},
        {23, "e is not created: no name of its dimension list is a root dimension"},
        {24, "attribute b:units is taken as e:units"},
        {25, "f inherits long_name \"A\" from the previous declaration"},
        {25, "f inherits units \"m\" from the previous declaration"},
        {26, "flag_values of f has no double quotes: the whole line is its text"},
        {28, "line at the root level is skipped: \textra root line"},
    };
}

// Expected and reported findings both go through this one format, so a comparison of the texts
// covers number, wording and order together.
std::string listed(const std::vector<kelvane::TemplateFinding> &findings)
{
    std::string text;
    for (const kelvane::TemplateFinding &f : findings) text += std::to_string(f.line) + ": " + f.text + "\n";
    return text;
}

// Each test gets a fresh fixture and with it a directory of its own, which is why a directory
// listing at the end of a test can be compared exactly.
class TemplateCheck : public ::testing::Test {
protected:
    kt::TempDir dir;

    // The findings of a dry run in a child (the builder prints its account and may end the
    // process), written one per line as "LINE: TEXT".
    kt::ChildResult check(const std::string &path, const std::vector<kelvane::DimensionSize> *dims)
    {
        return kt::runInChild([&] {
            // Temporary files are steered into the test's directory, where the ls checks would
            // show one that was left behind. It is set inside the child, so the test process keeps
            // its own TMPDIR.
            setenv("TMPDIR", dir.path().c_str(), 1);
            const std::string text = listed(kelvane::checkTemplate(path, dims));
            // Findings go to stderr because the builder's account is on stdout; the tests can then
            // compare err exactly. The "%s" keeps a percent sign in a template line from being
            // read as a format.
            std::fprintf(stderr, "%s", text.c_str());
        });
    }
};

// The same template is checked without and with given dimensions. What differs lies in the
// dimension section, the global attribute and the unused dimension; the findings from the group on
// are shared through groupFindings().
TEST_F(TemplateCheck, EverySilentRuleIsReported)
{
    kt::writeFile(dir.file("rules.cdl"), kRules);
    std::vector<kelvane::TemplateFinding> built = {
        {6, "line that ends the dimensions is skipped: variables:"},
        {7, "global attribute title is not written (only the builder with given dimensions writes global "
            "attributes, and only those before the first group)"}};
    for (const kelvane::TemplateFinding &f : groupFindings()) built.push_back(f);
    const kt::ChildResult plain = check(dir.file("rules.cdl"), nullptr);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, listed(built));

    // x and y match the template, z is left out and w is unknown to it, so one call covers a
    // mismatch in both directions.
    const std::vector<kelvane::DimensionSize> dims = {{"x", 3}, {"y", 4}, {"w", 5}};
    std::vector<kelvane::TemplateFinding> given = {{5, "template dimension z is not among the given dimensions"},
                                                   {6, "line that ends the dimensions is skipped: variables:"}};
    for (const kelvane::TemplateFinding &f : groupFindings()) given.push_back(f);
    given.push_back({0, "given dimension w is not used by any declaration"});
    const kt::ChildResult withDims = check(dir.file("rules.cdl"), &dims);
    EXPECT_EQ(withDims.status, 0) << withDims.err;
    EXPECT_EQ(withDims.err, listed(given));
    // Both runs are over by now, so the template being the one file left covers the two of them.
    EXPECT_EQ(kt::runCommand("ls " + shellQuote(dir.path())).out, "rules.cdl\n") << "the scratch file is left";
}

// An ncdump -h listing with root variables: they are not read; with given dimensions their
// attributes become global ones.
TEST_F(TemplateCheck, RootVariablesOfAListing)
{
    kt::writeFile(dir.file("flat.cdl"), "netcdf flat {\ndimensions:\n\tlat = 2 ;\nvariables:\n"
                                        "\tdouble lat(lat) ;\n\t\tlat:units = \"degrees_north\" ;\n"
                                        "\n// global attributes:\n\t\t:title = \"flat\" ;\n"
                                        "group: g {\n  variables:\n\tint v(lat) ;\n} // group g\n}\n");
    const kt::ChildResult plain = check(dir.file("flat.cdl"), nullptr);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err,
              "4: line that ends the dimensions is skipped: variables:\n"
              "5: root variable declaration is skipped (only variables in groups are read): "
              "\tdouble lat(lat) ;\n"
              "6: attribute lat:units of a root variable is not written (only variables in groups are read)\n"
              "9: global attribute title is not written (only the builder with given dimensions writes "
              "global attributes, and only those before the first group)\n"
              "12: v gets an empty long_name: it has no long_name line\n");
    const std::vector<kelvane::DimensionSize> dims = {{"lat", 2}};
    const kt::ChildResult given = check(dir.file("flat.cdl"), &dims);
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.err, "4: line that ends the dimensions is skipped: variables:\n"
                         "5: line among the global attributes is skipped: \tdouble lat(lat) ;\n"
                         "6: attribute lat:units of a root variable is written as the global attribute units\n"
                         "12: v gets an empty long_name: it has no long_name line\n");
}

// The dry run of a host program, with the default failure handler: each line the builder
// gives up at is a finding, and the lines after it are read; the process goes on.
TEST_F(TemplateCheck, LinesTheBuilderGivesUpAtAreFindings)
{
    kt::writeFile(dir.file("broken.cdl"), "netcdf x {\ndimensions:\n\tx = 2 ;\ngroup: g {\n  variables:\n"
                                          "\tint a(x ;\n\tint b(x) ;\n\t\tb:frob = 1 ;\n\tint c(x ;\n");
    const kt::ChildResult r = check(dir.file("broken.cdl"), nullptr);
    EXPECT_EQ(r.status, 0);
    // The builder's own message names the template, and the finding quotes that message whole, so
    // the expected text needs the full path of this run.
    const std::string path = dir.file("broken.cdl");
    EXPECT_EQ(r.err, "6: the builder gives up here: CDL template " + path +
                         " line 6: declaration without a dimension list closed by \")\": \tint a(x ;\n"
                         "8: attribute frob of b" +
                         kNotTaken +
                         "\n"
                         "9: the builder gives up here: CDL template " +
                         path + " line 9: declaration without a dimension list closed by \")\": \tint c(x ;\n" +
                         "9: the builder gives up here: CDL template " + path +
                         " ends inside the variables section of group \"g\"\n");
    // The -A option lists names with a leading dot too, so a hidden scratch file would also show.
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "broken.cdl\n") << "no scratch file is left";
}

// A long template of lines the builder cannot take: the run stops after 100 of them.
TEST_F(TemplateCheck, TheCheckStopsAfterAHundredLinesGivenUpAt)
{
    std::string text = "netcdf x {\ndimensions:\n\tx = 2 ;\ngroup: g {\n  variables:\n";
    // The list is never closed by ")", which the builder gives up at. There are 120 of them so
    // that the limit of 100 is reached with lines to spare.
    for (int i = 0; i < 120; ++i) text += "\tint a" + std::to_string(i) + "(x ;\n";
    kt::writeFile(dir.file("long.cdl"), text + "} // group g\n}\n");
    const kt::ChildResult r = check(dir.file("long.cdl"), nullptr);
    EXPECT_EQ(r.status, 0);
    const std::string last = "105: the check stops here: the builder gave up at 100 lines\n";
    // This has to stop the test: with a shorter text the unsigned subtraction in the next line
    // would wrap round and substr would throw.
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    // One hundred findings for the lines given up at, and the closing one.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101);
}

// A template that cannot be opened stays a failure that ends the process (the default
// handler), with the builder's message; the scratch file goes first.
TEST_F(TemplateCheck, AMissingTemplateEndsTheProcessLeavingNoScratchFile)
{
    // The file is never created. The process ends inside checkTemplate, before the child gets to
    // print findings, so err stays empty and the builder's message is what stdout holds.
    const kt::ChildResult r = check(dir.file("none.cdl"), nullptr);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"" + dir.file("none.cdl") + "\" not found\n");
    EXPECT_EQ(r.err, "");
    // Nothing at all may be in the directory here, as this test writes no template into it.
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "");
}

// Counterpart of the rules template: a clean template has to stay silent, or a user of the check
// could not tell a real finding from noise.
TEST_F(TemplateCheck, NothingOnTheSampleTemplate)
{
    const kt::ChildResult r = check(kSample, &kSampleDims);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // An empty err would also come from a run that read nothing. The group's line in the account
    // shows that the builder really went through the template.
    EXPECT_NE(r.out.find("Group: geophysical_data\n"), std::string::npos) << "the builder's account is printed";
}

// What a build writes and prints is the same observed or not.
TEST_F(TemplateCheck, ObservingChangesNothingTheBuilderDoes)
{
    // The rules template is used because it makes the observer busy: were there no findings, the
    // two runs would hardly differ in what they execute.
    kt::writeFile(dir.file("rules.cdl"), kRules);
    // Counts the findings and drops their texts; the exact texts are compared in
    // EverySilentRuleIsReported.
    struct Count : kelvane::TemplateObserver {
        void report(const kelvane::TemplateFinding &) override { ++n; }
        int n = 0;
    };
    // Index 0 holds the run without an observer, index 1 the observed one.
    std::string outputs[2], dumps[2];
    for (int observed = 0; observed < 2; ++observed) {
        // Each run writes its own file, so the second cannot overwrite or reuse the first. The
        // price is a differing name, which is evened out before the dumps are compared.
        const std::string out = dir.file("out" + std::to_string(observed) + ".nc");
        const kt::ChildResult r = kt::runInChild([&] {
            Count count;
            ncdfFile file;
            const char *names[] = {"x", "y", "w"};
            size_t sizes[] = {3, 4, 5};
            if (observed) {
                // The observation lasts as long as this object, so it has to be a named local in
                // the block of the call; a temporary would be gone before the build starts.
                const kelvane::TemplateObservation observation(count);
                file.cdlCreateDim(out.c_str(), dir.file("rules.cdl").c_str(), names, sizes, 3, 0);
            } else {
                file.cdlCreateDim(out.c_str(), dir.file("rules.cdl").c_str(), names, sizes, 3, 0);
            }
            // The exit status is how the child hands its result to the test, so both conditions
            // are folded into it. With x, y and w given, the template yields 3 findings outside
            // groupFindings() and 21 from it, 24 together. Unobserved, the counter must still be
            // 0.
            std::exit(file.close() != 0 || count.n != (observed ? 24 : 0));
        });
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared below with no replacement, so the printed account must not depend on the name
        // of the output file.
        outputs[observed] = r.out + r.err;
        dumps[observed] = kt::runCommand(std::string(kt::ncdump) + " " + shellQuote(out)).out;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    const std::string first = dumps[0].substr(dumps[0].find('\n')); // past "netcdf NAME {"
    std::string second = dumps[1].substr(dumps[1].find('\n'));
    // The output name may also occur inside the dump, so out1 is turned into out0 before the texts
    // are compared.
    EXPECT_EQ(std::regex_replace(second, std::regex("out1"), "out0"), first);
}

// Observations nest: the latest one gets the findings, and once it is destroyed the one before it
// gets them again.
TEST_F(TemplateCheck, TheInnermostObservationReceives)
{
    // Line numbers are enough here, as the question is who receives a finding and not what it
    // says.
    struct List : kelvane::TemplateObserver {
        void report(const kelvane::TemplateFinding &f) override { lines.push_back(f.line); }
        std::vector<size_t> lines;
    };
    // Three lines give a finding: 3 ends the dimensions, 6 declares v without a long_name, and 8
    // is a stray line at the root level.
    kt::writeFile(dir.file("t.cdl"), "dimensions:\n\tx = 1 ;\nstray\ngroup: g {\n  variables:\n\tint v(x) ;\n"
                                     "} // group g\nstray\n}\n");
    const kt::ChildResult r = kt::runInChild([&] {
        List outer, inner;
        // Declared before the inner one and alive until the child exits, so it is in place during
        // both builds.
        const kelvane::TemplateObservation a(outer);
        // Each build uses a new ncdfFile and an output name of its own, so the two have nothing
        // but the template in common.
        auto build = [&](const char *name) {
            ncdfFile file;
            file.cdlCreate(dir.file(name).c_str(), dir.file("t.cdl").c_str(), 0);
            file.close();
        };
        {
            // Covers the first build only. Its end at the closing brace must hand reception back
            // to the outer observer before the second build starts.
            const kelvane::TemplateObservation b(inner);
            build("1.nc");
        }
        build("2.nc");
        // Each list must hold one build's lines exactly. If the inner observation passed its
        // findings on as well, outer would hold six numbers; if the outer one were not restored,
        // it would hold none.
        std::exit(inner.lines == std::vector<size_t>{3, 6, 8} && outer.lines == std::vector<size_t>{3, 6, 8} ? 0
                                                                                                             : 1);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace

// ---- what --check says where the builder writes otherwise than ncgen -------------------------

struct FindingCase {
    // Used as the name of the test instance, so it must be unique in the table and made of letters
    // and digits.
    const char *label;
    const char *dims;      // the lines after "dimensions:" (x = 3 given with --dim)
    // Must always be two lines, "\n\n" when there are none, or the line numbers in the findings no
    // longer fit.
    const char *globals;   // global attribute lines (read with --dim only)
    // Each line brings its own newline, since the line that closes the group follows directly.
    const char *variables; // the variables section of group g, from line 9 on
    // In the order of reporting, each with its newline, as the whole text is compared at once.
    const char *findings;  // "LINE: TEXT" each
};

// GoogleTest finds this overload by the type's namespace and prints the label for a parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const FindingCase &c, std::ostream *os)
{
    *os << c.label;
}

// Takes its parameter through WithParamInterface because TemplateCheck already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class FindingsAgainstCdl : public TemplateCheck, public ::testing::WithParamInterface<FindingCase> {};

// Template lines: 1 netcdf, 2 dimensions:, 3 the dimension line, 4 blank, 5 and 6 the
// globals (or blank lines), 7 group, 8 variables:, 9 on the variables.
TEST_P(FindingsAgainstCdl, ListsWhatIsWrittenOtherwise)
{
    // Dimensions are given in every case, since the global lines of the table are read in that
    // mode only.
    const FindingCase &c = GetParam();
    kt::writeFile(dir.file("t.cdl"), std::string("netcdf t {\ndimensions:\n") + c.dims + "\n\n" + c.globals +
                                         "group: g {\n  variables:\n" + c.variables + "} // group g\n}\n");
    const std::vector<kelvane::DimensionSize> dims = {{"x", 3}};
    const kt::ChildResult r = check(dir.file("t.cdl"), &dims);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.findings);
}

const FindingCase kFindingCases[] = {
    {"TwoDimensionsOnALine", "\tx = 3, y = 4 ;", "\n\n", "\tint a(x) ;\n\t\ta:long_name = \"A\" ;\n",
     "3: dimension line is not read as CDL reads it (one name, \"=\", a length or UNLIMITED, \";\"): "
     "\tx = 3, y = 4 ;\n"},
    {"RangeOfAnotherType", "\tx = 3 ;", "\n\n",
     "\tshort c(x) ;\n\t\tc:long_name = \"c\" ;\n\t\tc:valid_min = 0 ;\n\t\tc:valid_max = 100s ;\n"
     "\t\tc:_FillValue = -1 ;\n",
     "11: valid_min of c is written as short, the type of c (the line gives int)\n"},
    {"ListAndTextForNumbers", "\tx = 3 ;", "\n\n",
     "\tfloat f(x) ;\n\t\tf:long_name = \"f\" ;\n\t\tf:valid_min = 0.f, 1.f ;\n\t\tf:valid_max = \"9\" ;\n"
     "\t\tf:_FillValue = junk ;\n",
     "11: valid_min of f takes only the first of its 2 values\n"
     "12: valid_max of f is not written: it is no number (it is text)\n"
     "13: _FillValue of f is not written: it is no number (\"junk\" is no CDL constant)\n"},
    {"TextsCdlReadsOtherwise", "\tx = 3 ;", "\n\n",
     "\tint a(x) ;\n\t\ta:long_name = \"A\\q\" ;\n\t\ta:units = \"\" ;\n\t\t:flag_meanings = \"m\" ;\n"
     "\t\t:title = \"t\" ;\n"
     "\tint b (x) junk ;\n\t\tb:long_name = \"B\" ;\n\t\tb:units = \"m\" ; b:x = 1 ;\n",
     "10: long_name of a is not read as CDL reads it (the escape \\q is not read): its text is \"A\\q\"\n"
     "11: units of a is not written: its text is empty\n"
     "12: group attribute flag_meanings is taken as a:flag_meanings\n"
     "13: group attribute title is not written (group attributes are not read)\n"
     "14: declaration of b is not read as CDL reads it (\"junk ;\" follows its dimension list): \tint b (x) junk ;\n"
     "16: units of b is not read as CDL reads it (\"b:x = 1 ;\" follows its \";\"): its text is \"m\"\n"},
    {"GlobalsCdlReadsOtherwise", "\tx = 3 ;", "\t\t:a = 1s, 2 ;\n\t\t:b = \"open ;\n",
     "\tint a(x) ;\n\t\ta:long_name = \"A\" ;\n",
     "5: global attribute a is not read as CDL reads it (its numbers are of different types (short, int)): it is "
     "written as the text \"\t\t:a = 1s, 2 ;\"\n"
     "6: global attribute b is not read as CDL reads it (its text has no closing double quote): it is written as the "
     "text \"open ;\"\n"},
};

// The labels become the instance names, so a failing row can be picked by name with a test filter.
INSTANTIATE_TEST_SUITE_P(Table, FindingsAgainstCdl, ::testing::ValuesIn(kFindingCases),
                         [](const ::testing::TestParamInfo<FindingCase> &info) { return info.param.label; });

// ---- the check against ncgen: seeded random templates within the subset and just outside -----

namespace differential {

// Random pieces of templates; every choice from one seeded generator, so that a failing
// template comes back with the same seed.
class TemplateMaker {
public:
    // Takes the seed once; all templates of a maker come from one running sequence, so a given
    // template depends on those made before it.
    explicit TemplateMaker(unsigned seed) : rng_(seed) {}

    // One template, and its root dimensions as --dim gives them.
    std::string make(bool withDims, std::vector<kelvane::DimensionSize> &dims)
    {
        // The list is an output, filled on every call, even when the caller does not mean to pass
        // the dimensions on.
        dims.clear();
        // Decided before anything else is drawn, as oops() asks it at each later step. About half
        // of the templates keep within the subset, which gives the comparison with ncgen enough
        // that pass.
        within_ = chance(50);
        std::string t = "netcdf random {\ndimensions:\n";
        const char *names[] = {"x", "y", "t"};
        const size_t ndims = 1 + pick(3);
        for (size_t i = 0; i < ndims; ++i) {
            const bool unlimited = chance(10);
            const size_t length = 1 + pick(6);
            t += std::string("\t") + names[i] + " = " + (unlimited ? "UNLIMITED" : std::to_string(length)) + " ;\n";
            // An unlimited dimension is handed over as length 0. The length drawn for it is then
            // not used.
            dims.push_back({names[i], unlimited ? 0 : length});
            // Replaces the names of the template before, so a declaration cannot pick a dimension
            // this template does not have.
            rootDims_.assign(names, names + ndims);
        }
        t += "\n// global attributes:\n";
        // Without given dimensions a global attribute is reported as not written, so a template
        // within the subset gets none in that mode. Otherwise there are 0 to 3.
        for (size_t i = within_ && !withDims ? 0 : pick(4); i > 0; --i) t += globalLine();
        // Set again for each template, since the first declaration has to use the dimensions of
        // its own template.
        firstDeclaration_ = true;
        for (size_t g = 0, groups = 1 + pick(2); g < groups; ++g) t += group("g" + std::to_string(g));
        return t + "}\n";
    }

private:
    // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest size_t. The standard
    // leaves open how this distribution maps the generator's numbers, so a seed repeats its
    // templates with the same standard library.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // Compares a number from 0 to 99 with the percentage: 0 never happens, 100 always does.
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    // A step just outside the subset: never in a template made to lie within it.
    bool oops(int percent) { return !within_ && chance(percent); }
    // An entry listed several times is drawn that much more often; the tables below use this to
    // favour the usual spelling.
    template <typename T, size_t N>
    const T &oneOf(const T (&items)[N])
    {
        return items[pick(N)];
    }

    // A text constant: letters, blanks, CDL escapes, and pieces that look like syntax.
    std::string text()
    {
        // The pieces are written with C++ escapes on top of the CDL ones, so "\\t" puts a
        // backslash and a t into the template and no tab.
        static const char *const pieces[] = {"SST", " ", "a",   "\\\"", "\\\\", "\\t", "\\n",   "L3",
                                             "//",  ":", " = ", ";",    "(x)",  "é",   "m s-1", "%"};
        std::string s = "\"";
        // Within the subset there is at least one piece, because an empty text is a finding (units
        // with an empty text is not written). Outside it, none may be drawn.
        for (size_t i = within_ ? 1 + pick(5) : pick(6); i > 0; --i) s += oneOf(pieces);
        if (oops(3)) s += "\\q";       // an escape CDL does not take
        return oops(2) ? s : s + "\""; // now and then no closing quote
    }

    // A number literal of CDL type `type`, within its range unless `outside`.
    std::string literal(nc_type type, bool outside = false)
    {
        // The floating types return from their case; everything after the switch is for integer
        // types, so type must be one of those by then.
        switch (type) {
        case NC_FLOAT:
        case NC_DOUBLE: {
            static const char *const reals[] = {"0.", "-1.5", "2.25", "1e3", "-999.", ".5", "3.4e38", "1e-3"};
            static const char *const specials[] = {"NaN", "Infinity", "-Infinity"};
            std::string v = chance(12) ? oneOf(specials) : oneOf(reals);
            // Above the largest float, about 3.4e38. A double can hold it, so for NC_DOUBLE the
            // flag changes nothing.
            if (outside && type == NC_FLOAT) v = "1e39";
            return v + (type == NC_FLOAT ? (chance(50) ? "f" : "F") : (chance(10) ? "d" : ""));
        }
        default: break;
        }
        // The table is indexed by the netCDF type code itself.
        const kelvane::detail::NcTypeRow &row = kelvane::detail::kNcTypes[type];
        std::string value;
        // The ends of the range and zero get one draw in five each, a number from 0 to 99 the
        // other two. That range fits every integer type, the signed byte with its 127 included.
        switch (pick(5)) {
        case 0: value = integerText(row.lowest, type); break;
        case 1: value = integerText(row.highest, type); break;
        case 2: value = "0"; break;
        default: value = std::to_string(pick(100)); break;
        }
        // Replaces what was drawn. 18446744073709551616 is one more than the largest uint64, and
        // 4294967296 one more than the largest uint32, so it is too large for the smaller types
        // too.
        if (outside) value = type == NC_UINT64 || type == NC_INT64 ? "18446744073709551616" : "4294967296";
        return withSuffix(value, type);
    }

    // An integer's text with the CDL suffix of integer type `type`.
    static std::string withSuffix(const std::string &value, nc_type type)
    {
        // The suffix is what gives a CDL integer its type, so it has to agree with the type the
        // literal was made for.
        static const std::pair<nc_type, const char *> suffixes[] = {
            {NC_BYTE, "b"}, {NC_UBYTE, "UB"}, {NC_SHORT, "s"},  {NC_USHORT, "US"},
            {NC_INT, ""},   {NC_UINT, "U"},   {NC_INT64, "LL"}, {NC_UINT64, "ULL"},
        };
        for (const auto &[code, suffix] : suffixes)
            if (code == type) return value + suffix;
        return value;
    }

    static std::string integerText(double end, nc_type type)
    {
        // A double cannot hold the upper ends of the 64-bit types: 18446744073709551615 rounds up
        // to the next power of two, and converting that to long long is undefined. These ends are
        // therefore spelled out. The other integer ends are exact in a double and fit a long long.
        if (type == NC_UINT64 && end > 0) return "18446744073709551615";
        if (type == NC_INT64) return end < 0 ? "-9223372036854775808" : "9223372036854775807";
        return std::to_string(static_cast<long long>(end));
    }

    // Leaves out char and string, whose values are made by text().
    nc_type numericType()
    {
        static const nc_type types[] = {NC_BYTE, NC_UBYTE, NC_SHORT,  NC_USHORT, NC_INT,
                                        NC_UINT, NC_INT64, NC_UINT64, NC_FLOAT,  NC_DOUBLE};
        return oneOf(types);
    }

    // The values of an attribute line: one or more numbers of one type (sometimes of two),
    // or a text (sometimes two strings, sometimes broken).
    std::string values(nc_type type)
    {
        // A second string is allowed within the subset too, as this asks chance() and not oops().
        if (type == NC_CHAR) return text() + (chance(5) ? ", " + text() : "");
        std::string v = literal(type, oops(3));
        // About one line in seven gets 1 to 3 further values. Within the subset they share the
        // type of the first, because a list of mixed types is a finding.
        for (size_t i = chance(15) ? 1 + pick(3) : 0; i > 0; --i)
            v += ", " + literal(oops(10) ? numericType() : type);
        return v;
    }

    // " = VALUES ;" with CDL's spacing, or just outside it.
    std::string assignment(const std::string &vals)
    {
        // Four of the seven entries are the regular form, so even when the step outside is taken,
        // the spacing changes in three cases out of seven.
        static const char *const before[] = {" = ", " = ", " = ", " = ", "= ", "  = ", "\t= "};
        std::string line = (oops(15) ? oneOf(before) : " = ") + vals;
        if (!oops(4)) line += " ;";
        // Comes after the semicolon and is allowed within the subset. When " junk" follows it
        // below, the junk is part of the comment and says nothing to either reader.
        if (chance(10)) line += " // note: a comment";
        if (oops(2)) line += " junk";
        return line;
    }

    std::string globalLine()
    {
        // Few names, so that with up to three lines the same attribute can be set twice in one
        // template.
        static const char *const names[] = {"title", "product_version", "resolution", "license",
                                            "bands", "instrument",      "creator_url"};
        const nc_type type = chance(50) ? NC_CHAR : numericType();
        return std::string("\t\t:") + oneOf(names) + assignment(values(type)) + "\n";
    }

    std::string group(const std::string &name)
    {
        // One to four variables. The group's name is part of theirs, so no two variables of a
        // template share a name.
        std::string g = "group: " + name + " {\n  variables:\n";
        for (size_t v = 0, n = 1 + pick(4); v < n; ++v) g += variable(name + "_v" + std::to_string(v));
        // The closing line with differing indentation counts as within the subset, so it is drawn
        // in every template.
        static const char *const ends[] = {"} // group ", "  } // group ", "\t} // group "};
        return g + oneOf(ends) + name + "\n";
    }

    std::string declaration(const char *keyword, const std::string &name)
    {
        static const char *const gaps[] = {" ", " ", "\t", "\t\t", " \t"};
        static const char *const opens[] = {"(", "(", " (", "( "};
        // Within the subset the first declaration uses every root dimension: none is unused.
        std::string dimsText;
        // A given dimension that no declaration uses is a finding. With x, y and t as root
        // dimensions the first declaration becomes (x, y, t), which rules that out for the rest of
        // the template.
        const bool all = within_ && firstDeclaration_;
        firstDeclaration_ = false;
        // Later declarations pick 1 to as many names as there are dimensions, with repeats, so (x,
        // x) can occur. The name q is no root dimension and is slipped in outside the subset.
        for (size_t i = 0, n = all ? rootDims_.size() : 1 + pick(rootDims_.size()); i < n; ++i)
            dimsText += (i ? ", " : "") + (oops(5) ? std::string("q") : rootDims_[all ? i : pick(rootDims_.size())]);
        std::string line = std::string("\t") + keyword + oneOf(gaps) + name + oneOf(opens) + dimsText + ") ;";
        // The comment holds a colon and a comma on purpose: it looks like an attribute line to a
        // reader that does not cut comments off first.
        if (chance(15)) line += " // units: K, or m";
        return line + "\n";
    }

    std::string variable(const std::string &name)
    {
        static const char *const keywords[] = {"byte",  "ubyte",  "short", "ushort", "int",    "long", "uint",
                                               "int64", "uint64", "float", "real",   "double", "char", "string"};
        // Runs parallel to keywords, entry by entry: long stands for int and real for float. Add
        // or move an entry in both tables at once.
        static const nc_type keywordTypes[] = {NC_BYTE,  NC_UBYTE,  NC_SHORT, NC_USHORT, NC_INT,
                                               NC_INT,   NC_UINT,   NC_INT64, NC_UINT64, NC_FLOAT,
                                               NC_FLOAT, NC_DOUBLE, NC_CHAR,  NC_STRING};
        // Within the subset the last two entries are cut off the range, so char and string must
        // stay at the end of the table.
        const size_t k = pick(sizeof keywords / sizeof keywords[0] - (within_ ? 2 : 0)); // char, string last
        std::string v = declaration(keywords[k], name);
        // The attributes of a char or string variable are given int values, since the range code
        // below needs a numeric type.
        const nc_type type = keywordTypes[k] == NC_CHAR || keywordTypes[k] == NC_STRING ? NC_INT : keywordTypes[k];
        // Appends to v, so the declaration must already be there. Outside the subset the line may
        // name another variable, which the reader takes as an attribute of the current one.
        auto att = [&](const char *item, const std::string &vals) {
            v += "\t\t" + (oops(3) ? std::string("other") : name) + ":" + item + assignment(vals) + "\n";
        };
        // Always present within the subset: a variable without its own long_name or units inherits
        // them from the declaration before it or, for the first, gets an empty long_name, and both
        // are findings.
        if (!oops(10)) att("long_name", values(NC_CHAR));
        if (!oops(30)) att("units", values(NC_CHAR));
        const bool fill = chance(60), min = chance(60), max = chance(60);
        // Within the subset valid_min lies below valid_max (the builder drops an inverted range).
        const kelvane::detail::NcTypeRow &row = kelvane::detail::kNcTypes[type];
        const bool real = !row.isInteger;
        const std::string suffix = type == NC_FLOAT ? "f" : "";
        // Within the subset low is at most 0 and high at least 100 for integers, -1.5 against 2.25
        // for floats, so any pairing is in order. 100 still fits a signed byte.
        const std::string low = !within_ ? literal(oops(15) ? numericType() : type)
                                : real   ? "-1.5" + suffix
                                         : withSuffix(chance(50) ? "0" : integerText(row.lowest, type), type);
        const std::string high = !within_ ? literal(oops(15) ? numericType() : type, oops(3))
                                 : real   ? "2.25" + suffix
                                          : withSuffix(chance(50) ? "100" : integerText(row.highest, type), type);
        // Now and then the fill value equals low, so that it coincides with valid_min when both
        // are written.
        if (fill) att("_FillValue", chance(30) ? low : literal(oops(20) ? numericType() : type, oops(3)));
        if (min) att("valid_min", low);
        if (max) att("valid_max", high);
        if (chance(10)) att("flag_meanings", values(NC_CHAR));
        // Within the subset this is text: flag_values without double quotes would have the whole
        // line taken as its text, which is a finding.
        if (chance(5)) att("flag_values", oops(50) ? values(type) : values(NC_CHAR));
        static const char *const others[] = {"standard_name", "comment", "scale_factor"};
        // Names the reader does not take, so such a line is a finding and stays outside the
        // subset.
        if (oops(5)) att(oneOf(others), values(NC_CHAR));
        return v;
    }

    std::mt19937 rng_;
    // True until the first declaration of the current template has been made.
    bool firstDeclaration_ = true;
    std::vector<std::string> rootDims_;
    bool within_ = false; // this template is made within the subset
};

} // namespace differential

// Several hundred templates from one seed: each is built as kelvane create does it, observed
// as kelvane create --check observes it. For every one the check passes (no finding, built),
// ncgen -4 builds the same file: the same ncdump -h lines, each variable's attributes in any
// order (the first line and the generated global attributes aside; the generator makes
// none), and the same global attribute types and lengths.
TEST(CheckAgainstNcgen, RandomTemplatesSeed20261221)
{
    // Changing the seed, the number of templates or any draw in the maker changes the templates
    // that follow; the bounds at the end must still hold then.
    constexpr unsigned kSeed = 20261221;
    constexpr int kTemplates = 300;
    // One maker serves the whole loop, so template i can be made again only by making those before
    // it.
    differential::TemplateMaker maker(kSeed);
    kt::TempDir dir;
    int passed = 0, refused = 0;
    for (int i = 0; i < kTemplates; ++i) {
        std::vector<kelvane::DimensionSize> dims;
        // Even numbers are built with their dimensions given, odd ones from the template alone.
        const bool withDims = i % 2 == 0;
        const std::string text = maker.make(withDims, dims);
        // An empty list stands for no given dimensions. make() has filled it in either mode, so it
        // has to be emptied here.
        if (!withDims) dims.clear();
        // The same paths serve each round. The comparison is reached only after both builds of the
        // round have succeeded, so it does not see files of an earlier one.
        const std::string cdl = dir.file("t.cdl"), ours = dir.file("ours.nc"), theirs = dir.file("theirs.nc");
        kt::writeFile(cdl, text);
        const kt::ChildResult built = kt::buildObserved(cdl, ours, dims, dir.file("findings"));
        // The builder gave up or failed, so there is no file to compare and the template counts as
        // not passed.
        if (built.status != 0) {
            ++refused;
            continue;
        }
        // With a finding the check makes no promise that ncgen agrees, so the comparison is left
        // out.
        if (!kt::readFile(dir.file("findings")).empty()) continue;
        ++passed;
        // Puts the whole template into a failure message, which spares running the sequence again
        // to see it.
        SCOPED_TRACE("template " + std::to_string(i) + (withDims ? " with its dimensions given" : "") + ":\n" + text);
        const kt::ChildResult gen = kt::buildWithNcgen(cdl, theirs);
        // A template that passes the check must be valid CDL for ncgen as well. The first that is
        // not ends the test, as the trace already shows it.
        ASSERT_EQ(gen.status, 0) << "--check passes a template ncgen refuses: " << gen.err;
        ASSERT_EQ(kt::referenceHeader(ours), kt::referenceHeader(theirs));
    }
    // The templates must exercise both sides: many pass the check, and many do not.
    EXPECT_GE(passed, kTemplates / 4) << "passed " << passed << ", refused " << refused;
    // Of 300 templates, 75 to 270 must pass. Below that the comparison would prove little, and
    // above it the steps outside the subset would hardly be tried.
    EXPECT_LE(passed, kTemplates * 9 / 10) << "passed " << passed << ", refused " << refused;
}
