// The template reader's findings: each silent rule reported on a template that uses it,
// nothing on the sample template, and observing leaves what the builder writes and prints
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cdl_utils.h"
#include "template_check.h"
#include "test_support.h"

namespace {

using kt::shellQuote;

const std::string kSample = std::string(KT_SOURCE_DIR) + "/../examples/data/templates/sample_product.cdl";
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

std::string listed(const std::vector<kelvane::TemplateFinding> &findings)
{
    std::string text;
    for (const kelvane::TemplateFinding &f : findings) text += std::to_string(f.line) + ": " + f.text + "\n";
    return text;
}

class TemplateCheck : public ::testing::Test {
protected:
    kt::TempDir dir;

    // The findings of a dry run in a child (the builder prints its account and may end the
    // process), written one per line as "LINE: TEXT".
    kt::ChildResult check(const std::string &path, const std::vector<kelvane::DimensionSize> *dims)
    {
        return kt::runInChild([&] {
            setenv("TMPDIR", dir.path().c_str(), 1);
            const std::string text = listed(kelvane::checkTemplate(path, dims));
            std::fprintf(stderr, "%s", text.c_str());
        });
    }
};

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

    const std::vector<kelvane::DimensionSize> dims = {{"x", 3}, {"y", 4}, {"w", 5}};
    std::vector<kelvane::TemplateFinding> given = {{5, "template dimension z is not among the given dimensions"},
                                                   {6, "line that ends the dimensions is skipped: variables:"}};
    for (const kelvane::TemplateFinding &f : groupFindings()) given.push_back(f);
    given.push_back({0, "given dimension w is not used by any declaration"});
    const kt::ChildResult withDims = check(dir.file("rules.cdl"), &dims);
    EXPECT_EQ(withDims.status, 0) << withDims.err;
    EXPECT_EQ(withDims.err, listed(given));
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
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "broken.cdl\n") << "no scratch file is left";
}

// A long template of lines the builder cannot take: the run stops after 100 of them.
TEST_F(TemplateCheck, TheCheckStopsAfterAHundredLinesGivenUpAt)
{
    std::string text = "netcdf x {\ndimensions:\n\tx = 2 ;\ngroup: g {\n  variables:\n";
    for (int i = 0; i < 120; ++i) text += "\tint a" + std::to_string(i) + "(x ;\n";
    kt::writeFile(dir.file("long.cdl"), text + "} // group g\n}\n");
    const kt::ChildResult r = check(dir.file("long.cdl"), nullptr);
    EXPECT_EQ(r.status, 0);
    const std::string last = "105: the check stops here: the builder gave up at 100 lines\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101);
}

// A template that cannot be opened stays a failure that ends the process (the default
// handler), with the builder's message; the scratch file goes first.
TEST_F(TemplateCheck, AMissingTemplateEndsTheProcessLeavingNoScratchFile)
{
    const kt::ChildResult r = check(dir.file("none.cdl"), nullptr);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"" + dir.file("none.cdl") + "\" not found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kt::runCommand("ls -A " + shellQuote(dir.path())).out, "");
}

TEST_F(TemplateCheck, NothingOnTheSampleTemplate)
{
    const kt::ChildResult r = check(kSample, &kSampleDims);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Group: geophysical_data\n"), std::string::npos) << "the builder's account is printed";
}

// What a build writes and prints is the same observed or not.
TEST_F(TemplateCheck, ObservingChangesNothingTheBuilderDoes)
{
    kt::writeFile(dir.file("rules.cdl"), kRules);
    struct Count : kelvane::TemplateObserver {
        void report(const kelvane::TemplateFinding &) override { ++n; }
        int n = 0;
    };
    std::string outputs[2], dumps[2];
    for (int observed = 0; observed < 2; ++observed) {
        const std::string out = dir.file("out" + std::to_string(observed) + ".nc");
        const kt::ChildResult r = kt::runInChild([&] {
            Count count;
            ncdfFile file;
            const char *names[] = {"x", "y", "w"};
            size_t sizes[] = {3, 4, 5};
            if (observed) {
                const kelvane::TemplateObservation observation(count);
                file.cdlCreateDim(out.c_str(), dir.file("rules.cdl").c_str(), names, sizes, 3, 0);
            } else {
                file.cdlCreateDim(out.c_str(), dir.file("rules.cdl").c_str(), names, sizes, 3, 0);
            }
            std::exit(file.close() != 0 || count.n != (observed ? 24 : 0));
        });
        EXPECT_EQ(r.status, 0) << r.err;
        outputs[observed] = r.out + r.err;
        dumps[observed] = kt::runCommand(std::string(kt::ncdump) + " " + shellQuote(out)).out;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    const std::string first = dumps[0].substr(dumps[0].find('\n')); // past "netcdf NAME {"
    std::string second = dumps[1].substr(dumps[1].find('\n'));
    EXPECT_EQ(std::regex_replace(second, std::regex("out1"), "out0"), first);
}

TEST_F(TemplateCheck, TheInnermostObservationReceives)
{
    struct List : kelvane::TemplateObserver {
        void report(const kelvane::TemplateFinding &f) override { lines.push_back(f.line); }
        std::vector<size_t> lines;
    };
    kt::writeFile(dir.file("t.cdl"), "dimensions:\n\tx = 1 ;\nstray\ngroup: g {\n  variables:\n\tint v(x) ;\n"
                                     "} // group g\nstray\n}\n");
    const kt::ChildResult r = kt::runInChild([&] {
        List outer, inner;
        const kelvane::TemplateObservation a(outer);
        auto build = [&](const char *name) {
            ncdfFile file;
            file.cdlCreate(dir.file(name).c_str(), dir.file("t.cdl").c_str(), 0);
            file.close();
        };
        {
            const kelvane::TemplateObservation b(inner);
            build("1.nc");
        }
        build("2.nc");
        std::exit(inner.lines == std::vector<size_t>{3, 6, 8} && outer.lines == std::vector<size_t>{3, 6, 8} ? 0 : 1);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace
