// ncdfFile: netCDF-4 files built from CDL templates, and expandEnvVar.
#include "cdl_reference.h"
#include <kelvane/cdl_utils.h>
#include "nc_attributes.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ASSERT_EQ returns from this function and not from the test that called it: a failed netCDF call
// is recorded and the test goes on, which is why callers give their result variables a value such
// as -1 beforehand.
void ok(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// A template, the file built from it and what the build printed.
struct Build {
    // dir has to stay the first member: members are initialized in the order of their declaration,
    // and the two paths below are made from it. TempDir cannot be copied, so neither can a Build,
    // and the helpers take it by reference. The directory and both files go away with the object.
    kt::TempDir dir;
    std::string cdl = dir.file("t.cdl");
    std::string nc = dir.file("out.nc");
    kt::ChildResult r;
};

// Writes `text` as a template and runs cdlCreate on it in a child process.
void buildWithCdlCreate(Build &b, const std::string &text)
{
    kt::writeFile(b.cdl, text);
    // The builder reports a template it refuses by ending its process with status 1. In a child,
    // that ending becomes a status and two texts that the test can compare, and the test program
    // itself goes on.
    b.r = kt::runInChild([&] {
        ncdfFile file;
        file.cdlCreate(b.nc.c_str(), b.cdl.c_str(), 0);
        file.close();
    });
}

// The caller's dimensions as two parallel lists: lengths[i] belongs to names[i], and both need the
// same number of entries because just the size of names is passed on. A length of 0 makes the
// dimension unlimited.
struct CallerDims {
    std::vector<const char *> names;
    std::vector<size_t> lengths;
};

// The template is written to b.cdl in any case. A non-empty cdlArg is what the builder gets as its
// path instead, for instance one that starts with an environment variable; b.cdl is then left
// unread.
void buildWithCdlCreateDim(Build &b, const std::string &text, const CallerDims &dims, const std::string &cdlArg = "")
{
    kt::writeFile(b.cdl, text);
    const std::string cdl = cdlArg.empty() ? b.cdl : cdlArg;
    b.r = kt::runInChild([&] {
        ncdfFile file;
        // The parameter is a pointer to non-const pointers, while data() of the const list gives
        // const ones, hence the cast.
        file.cdlCreateDim(b.nc.c_str(), cdl.c_str(), const_cast<const char **>(dims.names.data()),
                          dims.lengths.data(), dims.names.size(), 0);
        file.close();
    });
}

void expectBuilt(const Build &b)
{
    // exited is checked on its own because status holds a signal number when the child was killed.
    // Standard error has to be empty, but standard output is left to the tests, since a successful
    // build prints its running account there.
    EXPECT_TRUE(b.r.exited);
    EXPECT_EQ(b.r.status, 0) << "stdout:\n" << b.r.out << "\nstderr:\n" << b.r.err;
    EXPECT_EQ(b.r.err, "");
}

std::string dumpHeader(const std::string &path)
{
    // With -h ncdump prints the dimensions, variables and attributes without the data. The first
    // line of that text carries the file's base name, so two headers compare equal only if the
    // files are named alike.
    kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -h " + kt::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool matches(const std::string &text, const std::string &pattern)
{
    // regex_match has to cover the whole text, so a pattern must account for each line and its
    // newline; extra output before or after the expected message makes the match fail.
    return std::regex_match(text, std::regex(pattern));
}

// Opens the built file; the id is closed by the Reader's destructor.
struct Reader {
    int ncid = -1;
    // A constructor cannot use the ASSERT macros, which return. After a failed open ncid keeps a
    // value that is no open file, and the checks that follow fail too.
    explicit Reader(const std::string &path) { EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR); }
    ~Reader() { nc_close(ncid); }

    int group(const char *name) const
    {
        // Looks among the direct children of the root group. If the name is absent the failure is
        // recorded and -1 goes back to the caller.
        int grp = -1;
        EXPECT_EQ(nc_inq_grp_ncid(ncid, name, &grp), NC_NOERR) << name;
        return grp;
    }
    // (netCDF answers NC_NOERR for any name when the id pointer is null.)
    static bool hasVar(int grp, const char *name)
    {
        int varid = -1;
        return nc_inq_varid(grp, name, &varid) == NC_NOERR;
    }
    static int var(int grp, const char *name)
    {
        int varid = -1;
        EXPECT_EQ(nc_inq_varid(grp, name, &varid), NC_NOERR) << name;
        return varid;
    }
    static double number(int grp, int varid, const char *name, nc_type expectedType)
    {
        // The type is compared before the value is read because nc_get_att_double converts from
        // the other numeric types: a valid_min of 0 stored as an int instead of a short would read
        // back as the same 0. The length check keeps the read to one double, as v has no room for
        // more.
        size_t len = 0;
        nc_type type = NC_NAT;
        EXPECT_EQ(nc_inq_att(grp, varid, name, &type, &len), NC_NOERR) << name;
        EXPECT_EQ(type, expectedType) << name;
        EXPECT_EQ(len, 1u) << name;
        double v = 0;
        EXPECT_EQ(nc_get_att_double(grp, varid, name, &v), NC_NOERR);
        return v;
    }
    static int rank(int grp, int varid)
    {
        int n = -1;
        EXPECT_EQ(nc_inq_varndims(grp, varid, &n), NC_NOERR);
        return n;
    }
};

// The shared template of the cdlCreate tests, with one example of many line rules: a comment among
// the dimensions, a global attribute, dimensions inside a group, sst_err without a long_name and
// units of its own, and flag values without quotes. Several tests compare output with the wording
// of these lines down to the tabs, so a change here has to be carried over to their expected
// texts.
const char *const kSimple = "netcdf simple {\n"
                            "dimensions:\n"
                            "\tnumber_of_lines = UNLIMITED ;\n"
                            "  // a comment inside the dimensions\n"
                            "\tpixels = 12 ;\n"
                            "\n"
                            "// global attributes:\n"
                            "\t\t:title = \"ignored by cdlCreate\" ;\n"
                            "group: geophysical_data {\n"
                            "  dimensions:\n"
                            "  \tignored = 3 ;\n"
                            "  variables:\n"
                            "\tshort sst(number_of_lines, pixels) ;\n"
                            "\t\tsst:long_name = \"Sea surface temperature\" ;\n"
                            "\t\tsst:standard_name = \"sea_surface_temperature\" ;\n"
                            "\t\tsst:units = \"degree_C\" ;\n"
                            "\t\tsst:_FillValue = -32767s ;\n"
                            "\t\tsst:valid_min = 0s ;\n"
                            "\t\tsst:valid_max = 1000s ;\n"
                            "\n"
                            "  // the next one inherits long_name and units\n"
                            "\tshort sst_err(number_of_lines, pixels) ;\n"
                            "\t\tsst_err:_FillValue = -1s ;\n"
                            "\tbyte flags(pixels) ;\n"
                            "\t\tflags:flag_values = 0b, 1b, 2b ;\n"
                            "\t\tflags:flag_meanings = \"land water ice\" ;\n"
                            "\t\tflags:valid_min = -1b ;\n"
                            "\t\tflags:valid_max = 2b ;\n"
                            "} // group geophysical_data\n"
                            "\n"
                            "group: navigation {\n"
                            "  variables:\n"
                            "\tfloat lat(pixels) ;\n"
                            "\t\tlat:long_name = \"Latitude\" ;\n"
                            "\t\tlat:units = \"degrees_north\" ;\n"
                            "\t\tlat:valid_min = -90.f ;\n"
                            "\t\tlat:valid_max = 90.f ;\n"
                            "\t\tlat:_FillValue = -999.f ;\n"
                            "} // group navigation\n"
                            "}\n";

// ---- cdlCreate: the running account and what is written ----------------------------------

TEST(CdlCreate, PrintsTheRunningAccount)
{
    Build b;
    buildWithCdlCreate(b, kSimple);
    expectBuilt(b);
    // Each dimension a declaration names gives one line: the declaration as written, the position
    // in its list, the name and the length, with 0 for an unlimited dimension. So sst with two
    // dimensions appears twice and flags once. Comments, attributes and the group's own dimensions
    // leave no trace.
    EXPECT_EQ(b.r.out, "Dimension Name: number_of_lines Dimension Size: 0\n"
                       "Dimension Name: pixels Dimension Size: 12\n"
                       "Group: geophysical_data\n"
                       "sname: sst\n"
                       "\tshort sst(number_of_lines, pixels) ; 0 number_of_lines 0\n"
                       "\tshort sst(number_of_lines, pixels) ; 1 pixels 12\n"
                       "sname: sst_err\n"
                       "\tshort sst_err(number_of_lines, pixels) ; 0 number_of_lines 0\n"
                       "\tshort sst_err(number_of_lines, pixels) ; 1 pixels 12\n"
                       "sname: flags\n"
                       "\tbyte flags(pixels) ; 0 pixels 12\n"
                       "Group: navigation\n"
                       "sname: lat\n"
                       "\tfloat lat(pixels) ; 0 pixels 12\n");
}

// The account goes to the stream the caller sets, or nowhere, and standard output stays
// untouched; the setting returns the one it replaces.
TEST(CdlCreate, RunningAccountGoesWhereTheCallerSetsIt)
{
    Build b;
    kt::writeFile(b.cdl, kSimple);
    b.r = kt::runInChild([&] {
        std::FILE *account = std::tmpfile();
        // Exit status 3 says that the stream in use before was not standard output, and 4 below
        // that the setting did not hand back the stream set here. Different numbers tell the two
        // apart in the parent, which sees just the status.
        if (kelvane::setRunningAccountStream(account) != stdout) std::_Exit(3);
        ncdfFile file;
        file.cdlCreate(b.nc.c_str(), b.cdl.c_str(), 0);
        file.close();
        // With no stream the second build, over the same output file, prints nowhere. Were its
        // account still sent to standard output, the check for an empty text in the parent would
        // fail.
        if (kelvane::setRunningAccountStream(nullptr) != account) std::_Exit(4);
        ncdfFile dropped;
        dropped.cdlCreate(b.nc.c_str(), b.cdl.c_str(), 0);
        dropped.close();
        // The first build left the position at the end of the account. One line of it is copied to
        // standard error, the stream the builder leaves empty on success, so the parent can see
        // that the account really arrived in the temporary file.
        std::rewind(account);
        char line[128] = "";
        std::fputs(std::fgets(line, sizeof line, account), stderr);
    });
    EXPECT_EQ(b.r.status, 0);
    EXPECT_EQ(b.r.out, "");
    EXPECT_EQ(b.r.err, "Dimension Name: number_of_lines Dimension Size: 0\n");
}

TEST(CdlCreate, WritesDimensionsGroupsVariablesAndAttributes)
{
    Build b;
    buildWithCdlCreate(b, kSimple);
    expectBuilt(b);
    Reader f(b.nc);
    // unlim has room for a single id, which is enough because number_of_lines is the one unlimited
    // dimension of kSimple; a second one in the template would need an array here.
    int nunlim = 0, unlim = -1;
    ok(nc_inq_unlimdims(f.ncid, &nunlim, &unlim));
    EXPECT_EQ(nunlim, 1);
    int natts = -1;
    ok(nc_inq_natts(f.ncid, &natts));
    // The title of kSimple is a global attribute, which cdlCreate skips; cdlCreateDim is the
    // builder that writes them.
    EXPECT_EQ(natts, 0);

    const int geo = f.group("geophysical_data");
    int ngeodims = -1;
    ok(nc_inq_ndims(geo, &ngeodims));
    EXPECT_EQ(ngeodims, 0); // group dimensions are not read

    const int sst = Reader::var(geo, "sst");
    EXPECT_EQ(kt::attText(geo, sst, "long_name"), "Sea surface temperature");
    EXPECT_EQ(kt::attText(geo, sst, "units"), "degree_C");
    // long_name and units from the same variable are written, but standard_name is left out.
    EXPECT_FALSE(kt::hasAtt(geo, sst, "standard_name"));
    EXPECT_EQ(Reader::number(geo, sst, "_FillValue", NC_SHORT), -32767);
    EXPECT_EQ(Reader::number(geo, sst, "valid_min", NC_SHORT), 0);
    EXPECT_EQ(Reader::number(geo, sst, "valid_max", NC_SHORT), 1000);

    // Inherited texts; a _FillValue line sets the fill value, with or without a range.
    const int err = Reader::var(geo, "sst_err");
    EXPECT_EQ(kt::attText(geo, err, "long_name"), "Sea surface temperature");
    EXPECT_EQ(kt::attText(geo, err, "units"), "degree_C");
    EXPECT_EQ(Reader::number(geo, err, "_FillValue", NC_SHORT), -1);
    // The valid range is not handed on from sst the way long_name and units are, even though
    // sst_err follows it directly.
    for (const char *absent : {"valid_min", "valid_max"}) EXPECT_FALSE(kt::hasAtt(geo, err, absent)) << absent;

    // Flags written without quotes keep the whole line; a byte bound of -1 is -1b.
    const int flags = Reader::var(geo, "flags");
    EXPECT_EQ(kt::attText(geo, flags, "flag_values"), "\t\tflags:flag_values = 0b, 1b, 2b ;");
    EXPECT_EQ(kt::attText(geo, flags, "flag_meanings"), "land water ice");
    EXPECT_EQ(Reader::number(geo, flags, "valid_min", NC_BYTE), -1);
    EXPECT_EQ(Reader::number(geo, flags, "valid_max", NC_BYTE), 2);
    EXPECT_FALSE(kt::hasAtt(geo, flags, "_FillValue")); // no _FillValue line: none

    const int nav = f.group("navigation");
    const int lat = Reader::var(nav, "lat");
    EXPECT_EQ(Reader::number(nav, lat, "valid_min", NC_FLOAT), -90);
    EXPECT_EQ(Reader::number(nav, lat, "_FillValue", NC_FLOAT), -999);
}

TEST(CdlCreate, IdsOfTheBuildAreHandedOut)
{
    Build b;
    kt::writeFile(b.cdl, kSimple);
    kt::ChildResult r = kt::runInChild([&] {
        ncdfFile file;
        // Statuses 20 to 22 mark where the child went wrong: an id before any build, a group id
        // that differs from netCDF's own, or a lookup that came back although the group does not
        // exist. The expected status is 1, from getGid ending the process itself.
        if (file.getNcid() != -1) std::exit(20);
        file.cdlCreate(b.nc.c_str(), b.cdl.c_str(), 0);
        int grp = -1;
        nc_inq_grp_ncid(file.getNcid(), "navigation", &grp);
        if (file.getGid("navigation") != grp) std::exit(21);
        // Shows that the first lookup returned, so the status 1 can be laid to the second one. The
        // leading newline sets the text apart from the running account before it; the buffered
        // text still reaches the file because exit runs the handler of runInChild, which flushes.
        std::printf("\nlooked up\n");
        file.getGid("no_such_group");
        std::exit(22);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nlooked up\n"), std::string::npos);
    EXPECT_TRUE(matches(r.err, "line [0-9]+ of \\S*cdl_utils\\.cpp: NetCDF: No group found\\.\n")) << r.err;
}

// Edge cases of the line rules: each template is built and its variables' ranks checked.
struct ShapeCase {
    // label also becomes the name of the test. In ranks a variable counts with the dimensions it
    // was given in the file, which may be fewer than its declaration lists. outTail is compared
    // with the end of the account alone, so a case can leave out the dimension lines before it.
    const char *label;
    const char *dims;                                // dimension section lines
    const char *variables;                           // the lines of one group's variables section
    std::vector<std::pair<const char *, int>> ranks; // variable -> rank; -1: not created
    const char *outTail;                             // expected end of the running account
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a
// parameter; without it, it would print the bytes of the object.
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.label;
}

// The fixture adds nothing but the parameter type; the cases come from the table that is
// instantiated further down.
class LineRules : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LineRules, BuildTheExpectedShapes)
{
    const ShapeCase &c = GetParam();
    Build b;
    // dims ends with a newline and the next piece begins with one, so a blank line closes the
    // dimension section even when a case does not bring one itself.
    buildWithCdlCreate(b, std::string("netcdf t {\ndimensions:\n") + c.dims + "\ngroup: g {\n  variables:\n" +
                              c.variables + "} // group g\n}\n");
    expectBuilt(b);
    const std::string tail = c.outTail;
    // Fatal, because the subtraction below would wrap around for an account shorter than the tail,
    // and substr would throw.
    ASSERT_GE(b.r.out.size(), tail.size()) << b.r.out;
    EXPECT_EQ(b.r.out.substr(b.r.out.size() - tail.size()), tail) << b.r.out;
    Reader f(b.nc);
    const int g = f.group("g");
    for (const auto &[name, rank] : c.ranks) {
        // A rank of -1 asks for the variable to be absent; the rank is read only for those that
        // should exist.
        ASSERT_EQ(Reader::hasVar(g, name), rank >= 0) << name;
        if (rank >= 0) {
            EXPECT_EQ(Reader::rank(g, Reader::var(g, name)), rank) << name;
        }
    }
}

// A dimension line needs " = ": "y =5" ends the section, so y and z are unknown and a(x, y, z)
// keeps x alone, rank 1. A variable left with no known dimension is not created, though its
// "sname:" line is still printed, as for b(nope). The word string names no type, so b gets the
// type of the declaration before it. "b(x) ;" at the start of a line has no type either, and its
// name begins at the first character.
const ShapeCase kShapeCases[] = {
    {"BlankLineEndsTheDimensions",
     "\tx = 4 ;\n\n\ty = 5 ;\n",
     "\tint a(x, y) ;\n",
     {{"a", 1}},
     "Dimension Name: x Dimension Size: 4\nGroup: g\nsname: a\n\tint a(x, y) ; 0 x 4\n"},
    {"EqualsWithoutSpacesEndsTheDimensions",
     "\tx = 4 ;\n\ty =5 ;\n\tz = 6 ;\n",
     "\tint a(x, y, z) ;\n",
     {{"a", 1}},
     "Group: g\nsname: a\n\tint a(x, y, z) ; 0 x 4\n"},
    {"UnknownDimensionIsDropped",
     "\tx = 4 ;\n",
     "\tint a(x, nope) ;\n\tint b(nope) ;\n",
     {{"a", 1}, {"b", -1}},
     "sname: a\n\tint a(x, nope) ; 0 x 4\nsname: b\n"},
    {"TrailingCommentIsIgnored",
     "\tx = 4 ;\n\ty = 5 ;\n",
     "\tint a(x, y) ; // one, two: units\n",
     {{"a", 2}},
     "sname: a\n\tint a(x, y) ; // one, two: units 0 x 4\n\tint a(x, y) ; // one, two: units 1 y 5\n"},
    {"BlanksBeforeTheParenthesisAndTabs",
     "\tx = 4 ;\n",
     "\tint a (x) ;\n\tfloat\tb\t( x ) ;\n",
     {{"a", 1}, {"b", 1}},
     "sname: a\n\tint a (x) ; 0 x 4\nsname: b\n\tfloat\tb\t( x ) ; 0 x 4\n"},
    {"TabIndentedCommentIsSkipped",
     "\tx = 4 ;\n",
     "\tint a(x) ;\n\t// a(y) is no declaration\n",
     {{"a", 1}},
     "sname: a\n\tint a(x) ; 0 x 4\n"},
    {"ANameMayRepeat", "\tx = 4 ;\n", "\tint a(x,x) ;\n", {{"a", 2}}, "\tint a(x,x) ; 0 x 4\n\tint a(x,x) ; 1 x 4\n"},
    {"StringTakesThePreviousType",
     "\tx = 4 ;\n",
     "\tdouble a(x) ;\n\tstring b(x) ;\n\tlong c(x) ;\n",
     {{"a", 1}, {"b", 1}, {"c", 1}},
     "sname: c\n\tlong c(x) ; 0 x 4\n"},
    {"CommentsAndBlankLinesAreSkipped",
     "\tx = 4 ;\n",
     "   // comment\n\r\n\n\tint a(x) ;\n   // a(y) would be a declaration with a tab\n",
     {{"a", 1}},
     "sname: a\n\tint a(x) ; 0 x 4\n"},
    {"IndentedGroupEndEndsTheGroup",
     "\tx = 4 ;\n",
     "\tint a(x) ;\n  } // group g\n\tint b(x) ;\n",
     {{"a", 1}, {"b", -1}},
     "sname: a\n\tint a(x) ; 0 x 4\n"},
    {"NoSpaceBeforeTheParenthesisNameIsTheStart",
     "\tx = 4 ;\n",
     "\tfloat a(x) ;\nb(x) ;\n",
     {{"a", 1}, {"b", 1}},
     "sname: b\nb(x) ; 0 x 4\n"},
};

// The labels become part of the test names, so within a table each has to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, LineRules, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase> &info) { return info.param.label; });

TEST(CdlCreate, TypeKeywordsMapToNetcdfTypes)
{
    // long is a 32-bit NC_INT and real a NC_FLOAT, as in CDL. string is not listed: the reader has
    // no type of its own for it.
    const std::vector<std::pair<const char *, nc_type>> keywords = {
        {"char", NC_CHAR},    {"byte", NC_BYTE},     {"short", NC_SHORT}, {"int", NC_INT},
        {"long", NC_INT},     {"float", NC_FLOAT},   {"real", NC_FLOAT},  {"double", NC_DOUBLE},
        {"ubyte", NC_UBYTE},  {"ushort", NC_USHORT}, {"uint", NC_UINT},   {"int64", NC_INT64},
        {"uint64", NC_UINT64}};
    // Variable v0 gets the first keyword, v1 the second and so on, so the loop that reads the
    // types back finds each one by its index.
    std::string vars;
    for (size_t i = 0; i < keywords.size(); ++i)
        vars += std::string("\t") + keywords[i].first + " v" + std::to_string(i) + "(x) ;\n";
    Build b;
    buildWithCdlCreate(b, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n" + vars + "} // group g\n}\n");
    expectBuilt(b);
    Reader f(b.nc);
    const int g = f.group("g");
    for (size_t i = 0; i < keywords.size(); ++i) {
        nc_type type = NC_NAT;
        ok(nc_inq_vartype(g, Reader::var(g, ("v" + std::to_string(i)).c_str()), &type));
        EXPECT_EQ(type, keywords[i].second) << keywords[i].first;
    }
}

// The attribute name is what stands before " = ", less one character, so "long_name= " yields a
// name that is not recognized and long_name reads back empty. Of two units lines the later one
// counts. A number may have an exponent before its type suffix: 1.9e1s is 19. A text with a single
// quote runs from there to the end of the line, semicolon included, and a bound that is no number
// is dropped without failing the build.
TEST(CdlCreate, AttributeLineRules)
{
    Build b;
    buildWithCdlCreate(b, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n"
                          "\tshort a(x) ;\n"
                          "\t\ta:long_name= \"lost: the name loses its last character\" ;\n"
                          "\t\ta:units = \"first\" ;\n"
                          "\t\ta:units = \"second\" ;\n"
                          "\t\ta:valid_min = 1s ;\n"
                          "\t\ta:valid_max = 1000s ;\n"
                          "\t\ta:_FillValue = 1.9e1s ;\n"
                          "\t\ta:comment = \"ignored\" ;\n"
                          "\tfloat b(x) ;\n"
                          "\t\tb:long_name = \"only one quote ;\n"
                          "\t\tb:valid_max = junk ;\n"
                          "} // group g\n}\n");
    expectBuilt(b);
    Reader f(b.nc);
    const int g = f.group("g");
    const int a = Reader::var(g, "a");
    EXPECT_EQ(kt::attText(g, a, "long_name"), "");
    EXPECT_EQ(kt::attText(g, a, "units"), "second");
    EXPECT_EQ(Reader::number(g, a, "_FillValue", NC_SHORT), 19);
    EXPECT_FALSE(kt::hasAtt(g, a, "comment"));
    const int bv = Reader::var(g, "b");
    EXPECT_EQ(kt::attText(g, bv, "long_name"), "only one quote ;");
    EXPECT_FALSE(kt::hasAtt(g, bv, "valid_max")); // junk is no number: nothing written
}

TEST(CdlCreate, ChunkSizesAreApplied)
{
    Build b;
    buildWithCdlCreate(b, "dimensions:\n\tt = UNLIMITED ;\n\tx = 100 ;\n\ngroup: g {\nvariables:\n"
                          "\tint a(t, x) ;\n\t\ta:_ChunkSizes = 16, 50 ;\n"
                          "\tint b(t, x) ;\n\t\tb:_ChunkSizes = 16 ;\n"
                          "\tint c(x) ;\n"
                          "} // group g\n}\n");
    expectBuilt(b);
    // The option -s makes ncdump show storage properties such as _ChunkSizes and _Storage, which
    // are not attributes stored in the file. Variable c has a fixed dimension and no chunk line,
    // and so stays contiguous.
    kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -s -h " + kt::shellQuote(b.nc));
    EXPECT_NE(r.out.find("a:_ChunkSizes = 16, 50 ;"), std::string::npos) << r.out;
    // One length for two dimensions leaves a zero: netCDF's default chunking.
    EXPECT_EQ(r.out.find("b:_ChunkSizes = 16, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("c:_Storage = \"contiguous\" ;"), std::string::npos) << r.out;
}

// Every numeric type takes its range in its own type; a char variable takes none, and
// keeps its other attributes.
TEST(CdlCreate, RangesOfEveryNumericTypeAndNoneForChar)
{
    Build b;
    // The bounds have no type suffix, so their type can come from the variable alone: 10 is stored
    // as NC_USHORT for a. Variable c gives no units line, and the "1" expected for it below is
    // inherited from a.
    buildWithCdlCreate(b, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n"
                          "\tushort a(x) ;\n\t\ta:units = \"1\" ;\n\t\ta:valid_min = 0 ;\n\t\ta:valid_max = 10 ;\n"
                          "\tchar c(x) ;\n\t\tc:valid_min = 0 ;\n\t\tc:valid_max = 10 ;\n"
                          "} // group g\n}\n");
    expectBuilt(b);
    Reader f(b.nc);
    const int g = f.group("g");
    const int a = Reader::var(g, "a"), c = Reader::var(g, "c");
    EXPECT_EQ(kt::attText(g, a, "units"), "1");
    EXPECT_EQ(Reader::number(g, a, "valid_max", NC_USHORT), 10);
    EXPECT_EQ(kt::attText(g, c, "units"), "1");
    EXPECT_FALSE(kt::hasAtt(g, c, "valid_max"));
}

// At the root level a line that begins with a brace closes the template, and group h after it is
// not read. The line "} // group g" begins the same way but stands inside the group, so it closes
// just that group.
TEST(CdlCreate, ARootLineBeginningWithBraceEndsTheBuild)
{
    Build b;
    buildWithCdlCreate(b, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n\tint a(x) ;\n} // group g\n"
                          "}\ngroup: h {\nvariables:\n\tint b(x) ;\n} // group h\n");
    expectBuilt(b);
    Reader f(b.nc);
    int grp = -1;
    EXPECT_EQ(nc_inq_grp_ncid(f.ncid, "h", &grp), NC_ENOGRP);
}

// The line that ends the dimensions: a "group:" line opens the first group (for
// cdlCreateDim it also ends the global attributes, which are then none); for cdlCreate a
// line beginning "}" ends the template; any other such line is discarded.
struct DimensionsEndCase {
    // withDims chooses the builder, and ending is put right after the dimension line with no blank
    // line between them, which makes it the line that closes the section. In groups each entry is
    // expected to hold a variable a of rank 1.
    const char *label;
    bool withDims;                    // cdlCreateDim with the caller's dimension x = 2
    const char *ending;               // the line right after the dimension line
    const char *rest;                 // the template after it
    std::vector<const char *> groups; // the groups built, in order
    const char *globalTitle;          // "" when the file has no title attribute
};

void PrintTo(const DimensionsEndCase &c, std::ostream *os)
{
    *os << c.label;
}

class DimensionsEnd : public ::testing::TestWithParam<DimensionsEndCase> {};

TEST_P(DimensionsEnd, LineIsReadAgainOnlyWhenItOpensAGroupOrEnds)
{
    const DimensionsEndCase &c = GetParam();
    Build b;
    // The caller's dimension x = 2 below equals the template's own, so the variable a comes out
    // with the same rank from both builders and one set of checks serves for both.
    const std::string text = std::string("dimensions:\n\tx = 2 ;\n") + c.ending + "\n" + c.rest;
    if (c.withDims)
        buildWithCdlCreateDim(b, text, {{"x"}, {2}});
    else
        buildWithCdlCreate(b, text);
    expectBuilt(b);
    Reader f(b.nc);
    int ngrps = -1;
    // A null id array asks for the count alone. The count is compared as well as the names, so a
    // group that should not have been built is noticed too.
    ok(nc_inq_grps(f.ncid, &ngrps, nullptr));
    ASSERT_EQ(static_cast<size_t>(ngrps), c.groups.size());
    for (const char *name : c.groups) {
        SCOPED_TRACE(name);
        const int grp = f.group(name);
        EXPECT_EQ(Reader::rank(grp, Reader::var(grp, "a")), 1);
    }
    // An empty globalTitle asks for no attribute at all, not for one with an empty text.
    if (*c.globalTitle == '\0')
        EXPECT_FALSE(kt::hasAtt(f.ncid, NC_GLOBAL, "title"));
    else
        EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "title"), c.globalTitle);
}

// The title line stands inside the variables of group g. A builder that took it for a global
// attribute would give the file a title, and the two cases that use this text expect none.
const char *const kGroupFirst = "variables:\n\tint a(x) ;\n\t\ta:units = \"m\" ;\n\t\t:title = \"group g\" ;\n"
                                "} // group g\ngroup: h {\nvariables:\n\tint a(x) ;\n} // group h\n}\n";

// The discarded lines are written with =" and no blank after the sign, which keeps them from being
// read as further dimensions and so makes them end the section. The brace shows the difference
// between the builders: cdlCreate stops there and makes no group, while cdlCreateDim drops the
// line, goes on to the title and then builds g.
const DimensionsEndCase kDimensionsEnds[] = {
    {"GroupLineOpensTheFirstGroup", false, "group: g {", kGroupFirst, {"g", "h"}, ""},
    {"GroupLineOpensTheFirstGroupWithCallerDimensions", true, "group: g {", kGroupFirst, {"g", "h"}, ""},
    {"BraceEndsTheTemplate", false, "}", "group: g {\nvariables:\n\tint a(x) ;\n} // group g\n}\n", {}, ""},
    {"OtherLineIsDiscarded",
     false,
     "\t\t:title =\"ignored\" ;",
     "group: g {\nvariables:\n\tint a(x) ;\n} // group g\n}\n",
     {"g"},
     ""},
    {"OtherLineIsDiscardedWithCallerDimensions",
     true,
     "\t\t:title =\"lost\" ;",
     "group: g {\nvariables:\n\tint a(x) ;\n} // group g\n}\n",
     {"g"},
     ""},
    {"BraceIsDiscardedWithCallerDimensions",
     true,
     "}",
     "\t\t:title = \"kept\" ;\ngroup: g {\nvariables:\n\tint a(x) ;\n} // group g\n}\n",
     {"g"},
     "kept"},
};

INSTANTIATE_TEST_SUITE_P(Table, DimensionsEnd, ::testing::ValuesIn(kDimensionsEnds),
                         [](const ::testing::TestParamInfo<DimensionsEndCase> &info) { return info.param.label; });

TEST(CdlCreate, TemplatePathTakesItsDirectoryFromTheEnvironment)
{
    Build b;
    kt::writeFile(b.cdl, kSimple);
    b.r = kt::runInChild([&] {
        // Set inside the child, so the variable does not reach the test program or the tests after
        // this one.
        setenv("KT_CDL_DIR", b.dir.path().c_str(), 1);
        ncdfFile file;
        file.cdlCreate(b.nc.c_str(), "$KT_CDL_DIR/t.cdl", 0);
        file.close();
    });
    expectBuilt(b);
    Reader f(b.nc);
    // The lookup is the check itself: group() records a failure if the template behind the
    // variable was not the one built.
    f.group("navigation");
}

TEST(CdlCreate, MissingTemplateIsNamedOnStandardOutput)
{
    kt::TempDir dir;
    const std::string missing = dir.file("missing.cdl");
    // The body has no close() because cdlCreate is expected to end the process. If it came back,
    // the child would end with status 0 and the comparison with 1 would fail.
    kt::ChildResult r = kt::runInChild([&] {
        ncdfFile file;
        file.cdlCreate(dir.file("o.nc").c_str(), missing.c_str(), 0);
    });
    EXPECT_EQ(r.status, 1);
    // This message goes to standard output, unlike the "-E-" refusals of a template that was
    // opened but cannot be used.
    EXPECT_EQ(r.out, "\"" + missing + "\" not found\n");
    EXPECT_EQ(r.err, "");
}

// In the table of shapes a string variable takes the type of the declaration before it. Here it is
// the first one, with no type to take over, so netCDF rejects the definition with NC_EBADTYPE. By
// then the account has already printed the variable's lines, which is why they come before the
// error.
TEST(CdlCreate, UnknownTypeOnTheFirstDeclarationFailsInCreateNCDF)
{
    Build b;
    buildWithCdlCreate(b, "dimensions:\n\tx = 2 ;\n\ngroup: g {\nvariables:\n\tstring s(x) ;\n} // group g\n}\n");
    EXPECT_EQ(b.r.status, 1);
    // The text of nc_strerror is put into a pattern, so its brackets, dots and underscores are
    // turned into dots that match any character. The path and line number of the source are
    // matched loosely, since both change with the build and with edits.
    EXPECT_TRUE(matches(b.r.out, "Dimension Name: x Dimension Size: 2\nGroup: g\nsname: s\n"
                                 "\tstring s\\(x\\) ; 0 x 2\n"
                                 "-E- \\S*createNCDF\\.cpp [0-9]+: " +
                                     std::regex_replace(nc_strerror(NC_EBADTYPE), std::regex("[()._]"), ".") +
                                     " for s\n"))
        << b.r.out;
}

// ---- templates the reader refuses ----------------------------------------------------------

std::string manyDimensions(int n)
{
    // Names run from d0 to d(n-1), so with n = 1025 the first dimension past the limit of 1024 is
    // d1024, the one the message has to name.
    std::string s = "dimensions:\n";
    for (int i = 0; i < n; ++i) s += "\td" + std::to_string(i) + " = 1 ;\n";
    return s;
}

std::string manyGroups(int n)
{
    // Groups g0 to g(n-1) with empty variables sections: with n = 11 the last one, g10, is the one
    // past the limit of 10.
    std::string s = "dimensions:\n\tx = 1 ;\n\n";
    for (int i = 0; i < n; ++i) s += "group: g" + std::to_string(i) + " {\nvariables:\n} // group\n";
    return s + "}\n";
}

std::string longDimensionList(int entries)
{
    // The list already holds one x, so the loop starts at 1 to reach the wanted number of entries.
    // A name may repeat, so 1025 entries need just one defined dimension and the limit on root
    // dimensions stays out of the way.
    std::string list = "x";
    for (int i = 1; i < entries; ++i) list += ",x";
    return "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tint a(" + list + ") ;\n} // group g\n}\n";
}

// text is a std::string and not a pointer because some templates contain a NUL byte, at which a C
// string would end.
struct RefusalCase {
    const char *label;
    std::string text;     // the template
    std::string errRegex; // all of standard error; "<cdl>" stands for the template path
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.label;
}

class Refused : public ::testing::TestWithParam<RefusalCase> {};

std::string withPath(std::string pattern, const std::string &path)
{
    // The path goes into a regular expression, so its special characters are escaped first:
    // /tmp/a.b becomes /tmp/a\.b and matches that dot alone. In the replacement text $& stands for
    // the character found. The first "<cdl>" is replaced, and a pattern without one comes back
    // unchanged.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    const std::string escaped = std::regex_replace(path, special, R"(\$&)");
    const size_t at = pattern.find("<cdl>");
    if (at != std::string::npos) pattern.replace(at, 5, escaped);
    return pattern;
}

TEST_P(Refused, WithAMessageOnStandardError)
{
    const RefusalCase &c = GetParam();
    Build b;
    buildWithCdlCreate(b, c.text);
    EXPECT_TRUE(b.r.exited);
    EXPECT_EQ(b.r.status, 1);
    // Standard error has to hold this one message and nothing else, so the child stops at the
    // first fault it finds.
    EXPECT_TRUE(matches(b.r.err, withPath(c.errRegex, b.cdl))) << b.r.err;
}

const RefusalCase kRefusals[] = {
    {"TooManyRootDimensions", manyDimensions(1025) + "}\n",
     "-E- more than 1024 root dimensions: cannot define \"d1024\"\n"},
    {"MoreThanTenGroups", manyGroups(11), "-E- more than 10 groups: cannot define \"g10\"\n"},
    {"MoreThan1024DimensionEntries", longDimensionList(1025), "-E- dimension list names more than 1024 dimensions\n"},
    {"EndBeforeDimensions", "netcdf t {\n", "-E- CDL template <cdl> ends before its \"dimensions:\" line\n"},
    {"EndBeforeVariables", "dimensions:\n\tx = 1 ;\n\ngroup: g {\n",
     "-E- CDL template <cdl> ends before the \"variables:\" line of group \"g\"\n"},
    {"EndInsideVariables", "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tint a(x) ;\n",
     "-E- CDL template <cdl> ends inside the variables section of group \"g\"\n"},
    {"EndWithoutClosingBrace", "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n} // group g\n",
     "-E- CDL template <cdl> ends at the root level without a closing \"\\}\"\n"},
    {"EndInsideDimensions", "dimensions:\n\tx = 1 ;\n",
     "-E- CDL template <cdl> ends at the root level without a closing \"\\}\"\n"},
    {"DeclarationWithoutClosingParenthesis", "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tint a(x ;\n",
     "-E- CDL template <cdl> line 6: declaration without a dimension list closed by \"\\)\": \tint a\\(x ;\n"},
    {"ScalarDeclaration", "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tint a ;\n",
     "-E- CDL template <cdl> line 6: declaration without a dimension list closed by \"\\)\": \tint a ;\n"},
    // ncdump -h lists a nested group inside its parent's variables: its lines would land there.
    {"NestedGroup",
     "dimensions:\n\tx = 1 ;\n\ngroup: g {\n  variables:\n  \tint a(x) ;\n\n  group: inner {\n  variables:\n"
     "  \tint b(x) ;\n  } // group inner\n  } // group g\n}\n",
     "-E- CDL template <cdl> line 8: a group inside group \"g\" \\(the groups of a template are not nested\\): "
     "  group: inner \\{\n"},
    // Lengths that would wrap to another one or silently become UNLIMITED.
    {"DimensionLengthPast32Bits", "dimensions:\n\tx = 4294967296 ;\n",
     "-E- dimension length outside 0 to 4294967295: \tx = 4294967296 ;\n"},
    {"DimensionLengthFarPast32Bits", "dimensions:\n\tx = 99999999999999999999999 ;\n",
     "-E- dimension length outside 0 to 4294967295: \tx = 99999999999999999999999 ;\n"},
    {"NegativeDimensionLength", "dimensions:\n\tx = -1 ;\n",
     "-E- dimension length outside 0 to 4294967295: \tx = -1 ;\n"},
    // A line past the cap is refused without being held whole, and echoed cut short.
    {"LineLongerThanOneMebibyte", "dimensions:\n\tx = 1 ;\n" + std::string(3 << 20, 'a') + "\n",
     "-E- CDL template <cdl> line 3 is longer than 1048576 bytes: a{200}\u2026\n"},
    {"LongLineEchoedCutShort", "dimensions:\n\tx = -" + std::string(300, '7') + " ;\n",
     "-E- dimension length outside 0 to 4294967295: \tx = -7{194}\u2026\n"},
    // Lengths that are no plain decimal number, which would be read as another length.
    {"HexadecimalDimensionLength", "dimensions:\n\tx = 0x10 ;\n",
     "-E- dimension length is not a decimal whole number: \tx = 0x10 ;\n"},
    {"NegativeZeroDimensionLength", "dimensions:\n\tx = -0 ;\n",
     "-E- dimension length is not a decimal whole number: \tx = -0 ;\n"},
    {"ExponentDimensionLength", "dimensions:\n\tx = 1e3 ;\n",
     "-E- dimension length is not a decimal whole number: \tx = 1e3 ;\n"},
    {"FractionalDimensionLength", "dimensions:\n\tx = 4.7 ;\n",
     "-E- dimension length is not a decimal whole number: \tx = 4.7 ;\n"},
    {"DimensionLengthWithLetters", "dimensions:\n\tx = 4abc ;\n",
     "-E- dimension length is not a decimal whole number: \tx = 4abc ;\n"},
    {"SignWithoutDigits", "dimensions:\n\tx = + ;\n",
     "-E- dimension length is not a decimal whole number: \tx = \\+ ;\n"},
    // A NUL byte would cut the name or text that netCDF receives; the message shows it as \0.
    {"NulInADimensionName", "dimensions:\n\tx\0y = 1 ;\n"s,
     "-E- NUL byte inside a dimension name: \tx\\\\0y = 1 ;\n"},
    {"NulInAGroupName", "dimensions:\n\tx = 1 ;\n\ngroup: g\0hidden {\n"s,
     "-E- NUL byte inside a group name: group: g\\\\0hidden \\{\n"},
    {"NulInAVariableName", "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tshort v\0w(x) ;\n"s,
     "-E- NUL byte inside a variable name: \tshort v\\\\0w\\(x\\) ;\n"},
    {"NulInAnAttributeText",
     "dimensions:\n\tx = 1 ;\n\ngroup: g {\nvariables:\n\tshort v(x) ;\n\t\tv:units = \"m\0s\" ;\n"s,
     "-E- NUL byte inside an attribute text: \t\tv:units = \"m\\\\0s\" ;\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.label; });

// A template must be a regular file: a FIFO would block the build for ever, a device never
// end. Nothing is created.
TEST(CdlCreate, OnlyARegularFileIsATemplate)
{
    kt::TempDir dir;
    const std::string fifo = dir.file("t.cdl");
    // Nobody opens the other end of this FIFO, so a builder that simply opened it for reading
    // would wait without end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const kt::ChildResult r = kt::runInChild([&] {
            // Limits the damage if the builder does read on: after ten seconds SIGALRM kills the
            // child, exited is false, and the test fails instead of hanging.
            alarm(10);
            ncdfFile file;
            file.cdlCreate(dir.file("out.nc").c_str(), path.c_str(), 0);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "-E- CDL template " + path + " is not a regular file\n");
        // The refusal has to come before the output is created, so no file may exist under that
        // name.
        EXPECT_NE(access(dir.file("out.nc").c_str(), F_OK), 0);
    }
}

// Lengths within 32 bits are taken as they are, a plus sign included; 0 and a word are
// unlimited.
TEST(CdlCreate, DimensionLengthsWithinThirtyTwoBits)
{
    Build b;
    // 4294967295 is the largest value of 32 bits. The line for d has no blank before its
    // semicolon, which must not disturb the number.
    buildWithCdlCreate(b, "dimensions:\n\ta = 4294967295 ;\n\tb = +7 ;\n\tc = UNLIMITED ;\n\td = 0;\n\n}\n");
    expectBuilt(b);
    Reader f(b.nc);
    const std::pair<const char *, size_t> expected[] = {{"a", 4294967295u}, {"b", 7}, {"c", 0}, {"d", 0}};
    for (const auto &[name, length] : expected) {
        int dimid = -1;
        // Starts at 1 so that the 0 expected for c and d has to come from netCDF. For an unlimited
        // dimension the call gives the current length, which is 0 while no record is written.
        size_t len = 1;
        ok(nc_inq_dimid(f.ncid, name, &dimid));
        ok(nc_inq_dimlen(f.ncid, dimid, &len));
        EXPECT_EQ(len, length) << name;
    }
    int nunlim = -1;
    ok(nc_inq_unlimdims(f.ncid, &nunlim, nullptr));
    // c by its word and d by its 0; that a and b are not among them shows that a large length and
    // a signed one stay fixed.
    EXPECT_EQ(nunlim, 2);
}

// ---- a build that cannot start leaves an existing output as it was -----------------------------

struct UnusableTemplateCase {
    const char *label;
    // A function rather than a text, since the path lies in the temporary directory of the Build,
    // which exists only once the test runs. It may also create files there before it returns the
    // argument.
    std::function<std::string(Build &)> templateArg; // prepares the template, gives the argument
    const char *out;                                 // regex of standard output
    const char *err;                                 // regex of standard error; "<cdl>": the argument
};

void PrintTo(const UnusableTemplateCase &c, std::ostream *os)
{
    *os << c.label;
}

class UnusableTemplate : public ::testing::TestWithParam<UnusableTemplateCase> {};

// Both builders open the template and read it up to "dimensions:" before they create the
// output; a template that is the output itself (by a link too) is refused.
TEST_P(UnusableTemplate, LeavesTheOutputUntouched)
{
    const UnusableTemplateCase &c = GetParam();
    Build b;
    // Any text will do, as the file is not meant to be opened as netCDF; it is compared byte for
    // byte after each run.
    const std::string good = "a good product, not to be truncated";
    kt::writeFile(b.nc, good);
    const std::string cdl = c.templateArg(b);
    // Both builders run against the same output, so the second one also relies on the first having
    // left the file alone.
    for (const bool withDims : {false, true}) {
        SCOPED_TRACE(withDims ? "cdlCreateDim" : "cdlCreate");
        const char *names[] = {"x"};
        const size_t lengths[] = {2};
        // Neither call is followed by close(), since both are expected to end the child with
        // status 1.
        kt::ChildResult r = kt::runInChild([&] {
            ncdfFile file;
            if (withDims)
                file.cdlCreateDim(b.nc.c_str(), cdl.c_str(), names, lengths, 1, 0);
            else
                file.cdlCreate(b.nc.c_str(), cdl.c_str(), 0);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(matches(r.out, withPath(c.out, cdl))) << r.out;
        EXPECT_TRUE(matches(r.err, withPath(c.err, cdl))) << r.err;
        EXPECT_EQ(kt::readFile(b.nc), good);
    }
}

// A missing file and an unset variable are reported on standard output, the other cases on
// standard error. A symbolic link leads back to the output when it is resolved, but a hard link is
// a second name of equal standing: its path differs from the output's, and only the identity of
// the file itself shows that they are one. Creating the output would in each of these cases
// destroy the template.
const UnusableTemplateCase kUnusableTemplates[] = {
    {"EndsBeforeDimensions",
     [](Build &b) {
         kt::writeFile(b.cdl, "netcdf t {\n");
         return b.cdl;
     },
     "", "-E- CDL template <cdl> ends before its \"dimensions:\" line\n"},
    {"Missing", [](Build &b) { return b.dir.file("missing.cdl"); }, "\"<cdl>\" not found\n", ""},
    {"UnsetVariable", [](Build &) { return std::string("$KT_SURELY_UNSET_VARIABLE/t.cdl"); },
     "Environment variable: KT_SURELY_UNSET_VARIABLE not defined.\n", ""},
    {"IsTheOutput", [](Build &b) { return b.nc; }, "", "-E- CDL template <cdl> is the output file .*/out\\.nc\n"},
    {"LinksToTheOutput",
     [](Build &b) {
         const std::string link = b.dir.file("link.cdl");
         EXPECT_EQ(symlink(b.nc.c_str(), link.c_str()), 0);
         return link;
     },
     "", "-E- CDL template <cdl> is the output file .*/out\\.nc\n"},
    {"HardLinkOfTheOutput",
     [](Build &b) {
         const std::string link = b.dir.file("hard.cdl");
         EXPECT_EQ(::link(b.nc.c_str(), link.c_str()), 0);
         return link;
     },
     "", "-E- CDL template <cdl> is the output file .*/out\\.nc\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, UnusableTemplate, ::testing::ValuesIn(kUnusableTemplates),
                         [](const ::testing::TestParamInfo<UnusableTemplateCase> &info) { return info.param.label; });

TEST(Refused, NullTemplatePath)
{
    kt::TempDir dir;
    // Builder 0 is cdlCreate and 1 is cdlCreateDim. The latter gets null lists with a count of 0,
    // so there is no caller dimension to complain about and the missing path is what gets
    // reported.
    for (int builder = 0; builder < 2; ++builder) {
        kt::ChildResult r = kt::runInChild([&] {
            ncdfFile file;
            if (builder == 0)
                file.cdlCreate(dir.file("o.nc").c_str(), nullptr, 0);
            else
                file.cdlCreateDim(dir.file("o.nc").c_str(), nullptr, nullptr, nullptr, 0, 0);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "-E- no CDL template path given\n");
    }
}

TEST(Refused, ParseDimsWithoutClosingParenthesis)
{
    kt::ChildResult r = kt::runInChild([] {
        ncdfFile file;
        // The array has kMaxVarDims entries, the space parseDims may fill. No file is opened
        // beforehand: the missing parenthesis has to be noticed in the text alone.
        int rank = 0, ids[ncdfFile::kMaxVarDims];
        file.parseDims("x, y", &rank, ids);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-E- dimension list without \")\": x, y\n");
}

// ---- expandEnvVar -------------------------------------------------------------------------------

TEST(ExpandEnvVar, ReplacesALeadingReference)
{
    // Set in the test program itself, because these calls are expected to return; the ones that
    // end the process are in the next test and run in a child.
    setenv("KT_EXPAND_DIR", "/data/root", 1);
    // The name reaches from the leading $ to the first slash and is replaced once, so a second
    // reference further on stays as written. A text with a $ but no slash has no end of the name
    // and is left alone, as are a path without $ and an empty one; the result is 0 for each of
    // them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$KT_EXPAND_DIR/cdl/a.cdl", "/data/root/cdl/a.cdl"},
        {"$KT_EXPAND_DIR/x/$KT_EXPAND_DIR/y", "/data/root/x/$KT_EXPAND_DIR/y"},
        {"plain/path.cdl", "plain/path.cdl"},
        {"$NO_SLASH_HERE", "$NO_SLASH_HERE"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) {
        std::string path = in;
        EXPECT_EQ(expandEnvVar(&path), 0);
        EXPECT_EQ(path, out) << in;
    }
}

TEST(ExpandEnvVar, UnsetVariableEndsTheProcess)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$KT_SURELY_UNSET/a.cdl", "KT_SURELY_UNSET"},
        {"/abs/$HOME", "abs/$HOME"}, // "/" first: the name is all after the first character
    };
    for (const auto &[in, name] : cases) {
        kt::ChildResult r = kt::runInChild([&] {
            // Makes sure that the variable is missing even if the environment of the test run
            // defines it. This happens in the child, so the parent's environment is not touched.
            unsetenv("KT_SURELY_UNSET");
            std::string path = in;
            expandEnvVar(&path);
        });
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.out, "Environment variable: " + name + " not defined.\n");
        EXPECT_EQ(r.err, "");
    }
}

// ---- cdlCreateDim ---------------------------------------------------------------------------------

const char *const kWithGlobals = "netcdf t {\n"
                                 "dimensions:\n"
                                 "\tx = 99 ;\n"
                                 "\tunused = 7 ;\n"
                                 "\n"
                                 "// global attributes:\n"
                                 "\t\t:title = \"Ocean colour\" ;\n"
                                 "\t\t:product_name = \"placeholder\" ;\n"
                                 "\t\t:date_created = \"\" ;\n"
                                 "\t\t:license = \"free to use\" ;\n"
                                 "\t\t:creator_url = \"https://example.org\" ;\n"
                                 "\t\t:orbit_number = 12345 ;\n"
                                 "\t\t:history = \"\" ;\n"
                                 "\t\t:title = \"Ocean colour, twice\" ;\n"
                                 "\r\n"
                                 "group: g {\n"
                                 "variables:\n"
                                 "\tfloat a(t, x) ;\n"
                                 "\t\ta:long_name = \"A\" ;\n"
                                 "\tfloat b(unused) ;\n"
                                 "} // group g\n"
                                 "\t\t:late = \"not written\" ;\n"
                                 "}\n";

// The caller's t and x replace the template's dimensions: x has length 5 and not 99, and unused is
// not defined, so b loses its one dimension and is not created. Some attributes are not copied:
// product_name becomes the output path, history names the template, date_created is filled in, and
// orbit_number is an int 0 in spite of the 12345. The second title replaces the first. The length
// printed for license (7) and creator_url (11) is that of the name, not of the text.
TEST(CdlCreateDim, PrintsTheAccountAndWritesGlobalAttributes)
{
    Build b;
    buildWithCdlCreateDim(b, kWithGlobals, {{"t", "x"}, {0, 5}});
    expectBuilt(b);
    EXPECT_EQ(b.r.out, "Dimension Name: t Dimension Size: 0\n"
                       "Dimension Name: x Dimension Size: 5\n"
                       "title\nvalue = Ocean colour\n"
                       "product_name\n"
                       "date_created\n"
                       "license\nlength of name=7\n"
                       "creator_url\nlength of name=11\n"
                       "orbit_number\n"
                       "history\n"
                       "title\nvalue = Ocean colour, twice\n"
                       "Group: g\n"
                       "sname: a\n"
                       "\tfloat a(t, x) ; 0 t 0\n"
                       "\tfloat a(t, x) ; 1 x 5\n"
                       "sname: b\n");

    Reader f(b.nc);
    EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "title"), "Ocean colour, twice");
    EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "product_name"), b.nc);
    EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "license"), "free to use");
    EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "history"), "Generated by cubeport; cdlfile=" + b.cdl);
    // The value depends on the clock, so its form is checked and not its content.
    EXPECT_TRUE(matches(kt::attText(f.ncid, NC_GLOBAL, "date_created"),
                        "[0-9]{4}-[0-9]{3}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    EXPECT_EQ(Reader::number(f.ncid, NC_GLOBAL, "orbit_number", NC_INT), 0);
    // The line stands after group g. Global attributes are read up to the first group, so this one
    // comes too late.
    EXPECT_FALSE(kt::hasAtt(f.ncid, NC_GLOBAL, "late"));

    int ndims = -1, nunlim = -1;
    ok(nc_inq_ndims(f.ncid, &ndims));
    ok(nc_inq_unlimdims(f.ncid, &nunlim, nullptr));
    // Just t and x from the caller; the template's unused would have made it three.
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(nunlim, 1);
    const int g = f.group("g");
    EXPECT_EQ(Reader::rank(g, Reader::var(g, "a")), 2);
    EXPECT_FALSE(Reader::hasVar(g, "b")); // the template's own dimension is not defined
}

// The template's own dimensions do not stand in for the caller's: with none given, neither a nor b
// has a known dimension, and group g ends up without variables. The group and the global
// attributes are written all the same.
TEST(CdlCreateDim, NoCallerDimensionsMeansNoVariables)
{
    Build b;
    buildWithCdlCreateDim(b, kWithGlobals, {});
    expectBuilt(b);
    Reader f(b.nc);
    int nvars = -1;
    ok(nc_inq_nvars(f.group("g"), &nvars));
    EXPECT_EQ(nvars, 0);
    EXPECT_TRUE(kt::hasAtt(f.ncid, NC_GLOBAL, "title"));
}

TEST(CdlCreateDim, HistoryKeepsALongUnexpandedPathInFull)
{
    Build b;
    std::string sub = b.dir.path();
    // Thirty levels of "/directory_N" add 380 characters, well past the 256 that the assertion
    // below asks for.
    for (int i = 0; i < 30; ++i) sub += "/directory_" + std::to_string(i);
    ASSERT_EQ(kt::runCommand("mkdir -p " + kt::shellQuote(sub)).status, 0);
    kt::writeFile(sub + "/t.cdl", kWithGlobals);
    // The part of the path below the temporary directory, still with its leading slash, so it can
    // follow the variable name directly.
    const std::string rel = sub.substr(b.dir.path().size());
    const std::string arg = "$KT_LONG_ROOT" + rel + "/t.cdl";
    ASSERT_GT(arg.size(), 256u);
    // Set in the parent and inherited by the child through fork. It can be removed as soon as the
    // build has returned, since the file is only read back after that.
    setenv("KT_LONG_ROOT", b.dir.path().c_str(), 1);
    buildWithCdlCreateDim(b, "unused", {{"x"}, {3}}, arg);
    unsetenv("KT_LONG_ROOT");
    expectBuilt(b);
    Reader f(b.nc);
    // The history holds the argument as the caller gave it, variable name included, and not the
    // expanded path that was opened.
    EXPECT_EQ(kt::attText(f.ncid, NC_GLOBAL, "history"), "Generated by cubeport; cdlfile=" + arg);
}

// After the dimensions cdlCreateDim takes a root line with a colon for a global attribute.
// "variables:" has no name after its colon, so an empty name is printed, then the whole line as
// the value, and netCDF rejects the name. This error is printed on standard output, following the
// account, and standard error stays empty.
TEST(CdlCreateDim, RootLineWithAColonBecomesANamelessAttribute)
{
    Build b;
    buildWithCdlCreateDim(b, "dimensions:\n\tx = 1 ;\n\nvariables:\ngroup: g {\nvariables:\n} // group g\n}\n",
                          {{"x"}, {1}});
    EXPECT_EQ(b.r.status, 1);
    EXPECT_TRUE(matches(b.r.out, "Dimension Name: x Dimension Size: 1\n\n"
                                 "value = variables:\n"
                                 "-E- \\S*cdl_utils\\.cpp [0-9]+: NetCDF: Name contains illegal characters for \n"))
        << b.r.out;
    EXPECT_EQ(b.r.err, "");
}

// A group has to follow the global attributes here, so the message speaks of the missing group,
// where cdlCreate would report the missing closing brace.
TEST(CdlCreateDim, TemplateEndingBeforeAnyGroupIsRefused)
{
    Build b;
    buildWithCdlCreateDim(b, "dimensions:\n\tx = 1 ;\n\n\t\t:title = \"t\" ;\n", {{"x"}, {1}});
    EXPECT_EQ(b.r.status, 1);
    EXPECT_EQ(b.r.err, "-E- CDL template " + b.cdl + " ends before any group\n");
}

TEST(CdlCreateDim, NulInAGlobalAttributeNameIsRefused)
{
    Build b;
    buildWithCdlCreateDim(b, "dimensions:\n\tx = 1 ;\n\n\t\t:ti\0tle = \"t\" ;\n"s, {{"x"}, {1}});
    EXPECT_EQ(b.r.status, 1);
    // Compared as plain text and not as a pattern, so one escaped backslash before the 0 is
    // enough, unlike in the table of refusals.
    EXPECT_EQ(b.r.err, "-E- NUL byte inside an attribute name: \t\t:ti\\0tle = \"t\" ;\n");
}

TEST(Refused, CallerDimensionsMissing)
{
    Build b;
    kt::writeFile(b.cdl, kWithGlobals);
    // The count passed below is 2, so the null in second place is within the list and is reported
    // by its index, 1. The first case passes no list at all, which is refused because the count is
    // not 0.
    const char *names[] = {"x", nullptr};
    const size_t lengths[] = {1, 2};
    const std::vector<std::pair<const char **, const char *>> cases = {
        {nullptr, "-E- cdlCreateDim: dimension names or lengths missing\n"},
        {names, "-E- cdlCreateDim: dimension name 1 is null\n"}};
    for (const auto &[dimNames, message] : cases) {
        kt::ChildResult r = kt::runInChild([&] {
            ncdfFile file;
            file.cdlCreateDim(b.nc.c_str(), b.cdl.c_str(), dimNames, lengths, 2, 0);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
    }
}

// ---- cross-check with ncgen ----------------------------------------------------------------

class NcgenCrossCheck : public ::testing::TestWithParam<const char *> {};

TEST_P(NcgenCrossCheck, SameStructureAsNcgen)
{
    const std::string name = GetParam();
    const std::string cdlText = kt::readFile(std::string(KT_SOURCE_DIR) + "/cdl/" + name + ".cdl");
    // Two directories let both results be called x.nc. ncdump starts its output with the name of
    // the file, and different names would make the headers differ.
    kt::TempDir ours, theirs;
    const std::string cdl = ours.file("x.cdl");
    // Both builders read the same copy of the template, so a difference between the headers comes
    // from the builders alone.
    kt::writeFile(cdl, cdlText);
    const std::string oursNc = ours.file("x.nc"), theirsNc = theirs.file("x.nc");
    kt::ChildResult built = kt::runInChild([&] {
        ncdfFile file;
        file.cdlCreate(oursNc.c_str(), cdl.c_str(), 0);
        file.close();
    });
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    kt::ChildResult gen = kt::runCommand(std::string(kt::ncgen) + " -k nc4 -o " + kt::shellQuote(theirsNc) + " " +
                                         kt::shellQuote(cdl));
    ASSERT_EQ(gen.status, 0) << gen.err;
    // Attributes are sorted on both sides, so the order in which a builder writes them does not
    // count as a difference.
    EXPECT_EQ(kt::withSortedAttributes(dumpHeader(oursNc)), kt::withSortedAttributes(dumpHeader(theirsNc)));
}

INSTANTIATE_TEST_SUITE_P(Templates, NcgenCrossCheck, ::testing::Values("cross_ocean", "cross_types"));

// ---- what a template says is what the file holds, ncgen's file being the reference ----------

// A template of root dimensions y = 4 and x = 5, the global attribute lines `globals` and
// one group "data" with the lines `variables`.
std::string product(const std::string &globals, const std::string &variables)
{
    return "netcdf product {\ndimensions:\n\ty = 4 ;\n\tx = 5 ;\n\n// global attributes:\n" + globals +
           "group: data {\n  variables:\n" + variables + "} // group data\n}\n";
}

// cdl has to be acceptable to ncgen unless refusal is set, since an accepted build is compared
// with ncgen's file. refusal is plain text and not a pattern, unlike errRegex above, so brackets
// in it need no escape.
struct ReferenceCase {
    const char *label;
    std::string cdl;     // a template that ncgen -4 builds
    bool withDims;       // built by cdlCreateDim with y = 4 and x = 5, else by cdlCreate
    std::string refusal; // "": the file is ncgen's, with no finding; else all of standard error
                         // of a refused build, "<cdl>" standing for the template path
};

void PrintTo(const ReferenceCase &c, std::ostream *os)
{
    *os << c.label;
}

class AsNcgenBuildsIt : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AsNcgenBuildsIt, SameFileOrRefused)
{
    const ReferenceCase &c = GetParam();
    kt::TempDir dir;
    const std::string cdl = dir.file("t.cdl"), ours = dir.file("ours.nc"), theirs = dir.file("theirs.nc");
    kt::writeFile(cdl, c.cdl);
    // The lengths repeat those of product(), because ncgen takes its dimensions from the template:
    // other numbers would make the two files differ.
    const std::vector<kelvane::DimensionSize> dims = c.withDims
                                                         ? std::vector<kelvane::DimensionSize>{{"y", 4}, {"x", 5}}
                                                         : std::vector<kelvane::DimensionSize>{};
    const kt::ChildResult built = kt::buildObserved(cdl, ours, dims, dir.file("findings"));
    if (!c.refusal.empty()) {
        EXPECT_EQ(built.status, 1);
        EXPECT_EQ(built.err, std::regex_replace(c.refusal, std::regex("<cdl>"), cdl));
        // A refused build has no file to compare, so ncgen is not run for it.
        return;
    }
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    // An accepted case has to be free of findings as well as of errors; an empty file says so.
    EXPECT_EQ(kt::readFile(dir.file("findings")), "");
    const kt::ChildResult gen = kt::buildWithNcgen(cdl, theirs);
    ASSERT_EQ(gen.status, 0) << gen.err;
    EXPECT_EQ(kt::referenceHeader(ours), kt::referenceHeader(theirs));
}

// The cases with global attributes set withDims, since cdlCreate skips these lines and its file
// would lack what ncgen writes. 3000000000 has no suffix but is past 2147483647, the largest int,
// so its type has to be wider. The refused 40000 would wrap in a short to 40000 - 65536 = -25536.
// The listing case holds attributes in the order in which ncdump prints them and closes its groups
// with an indented brace, so it also covers a template with two groups.
const ReferenceCase kReferenceCases[] = {
    // A range without a _FillValue line: no fill value (it was 0, masking every depth of 0 m).
    {"NoInventedFillValue",
     product("", "\tfloat depth(y, x) ;\n\t\tdepth:long_name = \"Depth\" ;\n\t\tdepth:units = \"m\" ;\n"
                 "\t\tdepth:valid_min = -11000.f ;\n\t\tdepth:valid_max = 9000.f ;\n"),
     false, ""},
    // A fill value equal to valid_min, and NaN, are written (they were dropped).
    {"FillValueEqualToValidMin",
     product("", "\tbyte cloud(y, x) ;\n\t\tcloud:long_name = \"Cloud fraction\" ;\n\t\tcloud:_FillValue = 0b ;\n"
                 "\t\tcloud:valid_min = 0b ;\n\t\tcloud:valid_max = 100b ;\n"),
     false, ""},
    {"NaNFillValue",
     product("", "\tfloat chl(y, x) ;\n\t\tchl:long_name = \"Chlorophyll\" ;\n\t\tchl:_FillValue = NaNf ;\n"
                 "\t\tchl:valid_min = 0.f ;\n\t\tchl:valid_max = 100.f ;\n\tdouble d(y) ;\n"
                 "\t\td:long_name = \"D\" ;\n\t\td:_FillValue = NaN ;\n"),
     false, ""},
    // Escaped quotes, backslashes, tabs and newlines are decoded (the text was cut at "\").
    {"EscapesInTexts",
     product("\t\t:title = \"SST \\\"L3\\\" product\\\\ta\\tb\\nc\" ;\n",
             "\tfloat chl(y, x) ;\n\t\tchl:long_name = \"Chlorophyll \\\"a\\\" concentration\" ;\n"
             "\t\tchl:units = \"mg m-3 // not a comment\" ;\n"),
     true, ""},
    // Global numbers are typed as CDL types them (they were the text of the whole line).
    {"TypedGlobalAttributes",
     product("\t\t:product_version = 2 ;\n\t\t:geospatial_lat_resolution = 0.25f ;\n\t\t:scale = 2.5 ;\n"
             "\t\t:s = -3s ;\n\t\t:u = 7UB ;\n\t\t:bands = 412, 443, 490 ;\n\t\t:weights = 0.5f, 1.5f ;\n"
             "\t\t:count = 3000000000 ;\n\t\t:big = -5000000000LL ;\n\t\t:n = NaN ;\n",
             "\tfloat a(y, x) ;\n\t\ta:long_name = \"A\" ;\n"),
     true, ""},
    // Unsigned and 64-bit variables get their fill value and range in their own type (they
    // lost them, and their units, with exit status 0).
    {"UnsignedAnd64BitTypes",
     product("",
             "\tushort counts(y, x) ;\n\t\tcounts:long_name = \"Counts\" ;\n\t\tcounts:units = \"1\" ;\n"
             "\t\tcounts:_FillValue = 65535US ;\n\t\tcounts:valid_min = 0US ;\n\t\tcounts:valid_max = 65000US ;\n"
             "\tuint n(y) ;\n\t\tn:long_name = \"N\" ;\n\t\tn:units = \"s\" ;\n\t\tn:_FillValue = 4294967295U ;\n"
             "\t\tn:valid_max = 4000000000U ;\n"
             "\tint64 t(x) ;\n\t\tt:long_name = \"T\" ;\n\t\tt:units = \"ns\" ;\n\t\tt:_FillValue = -9223372036854775806LL ;\n"
             "\t\tt:valid_min = -9223372036854775807LL ;\n\t\tt:valid_max = 9223372036854775807LL ;\n"
             "\tuint64 v(x) ;\n\t\tv:long_name = \"V\" ;\n\t\tv:units = \"B\" ;\n\t\tv:_FillValue = 18446744073709551614ULL ;\n"
             "\t\tv:valid_min = 0ULL ;\n\t\tv:valid_max = 18446744073709551615ULL ;\n"),
     false, ""},
    // A value outside the variable's type is refused (40000 was stored as -25536).
    {"RangeValueOutsideTheType",
     product("", "\tshort c(y, x) ;\n\t\tc:long_name = \"c\" ;\n\t\tc:valid_min = 0s ;\n\t\tc:valid_max = 40000 ;\n"),
     false,
     "-E- CDL template <cdl> line 12: valid_max 40000 is outside the range of short (-32768 to 32767): "
     "\t\tc:valid_max = 40000 ;\n"},
    {"FillValueOutsideTheType",
     product("", "\tubyte u(y, x) ;\n\t\tu:long_name = \"u\" ;\n\t\tu:_FillValue = -1 ;\n"), false,
     "-E- CDL template <cdl> line 11: _FillValue -1 is outside the range of ubyte (0 to 255): "
     "\t\tu:_FillValue = -1 ;\n"},
    // Global texts are stored with their own length (they had a terminating NUL).
    {"GlobalTextsWithoutNul",
     product("\t\t:title = \"Kelvane sample ocean product\" ;\n\t\t:license = \"CC0-1.0\" ;\n",
             "\tfloat a(y, x) ;\n\t\ta:long_name = \"A\" ;\n"),
     true, ""},
    // CDL's spacing and comments (the declarations were lost or refused).
    {"TrailingCommentAfterADeclaration",
     product("", "\tfloat sst(y, x) ; // units: K\n\t\tsst:long_name = \"SST\" ; // as in the product\n"
                 "\t\tsst:units = \"K\" ;\n"),
     false, ""},
    {"BlankBeforeTheParenthesis", product("", "\tfloat sst (y, x) ;\n\t\tsst:long_name = \"SST\" ;\n"), false, ""},
    {"TabsAfterTheType",
     product("", "\tfloat\tsst(y, x) ;\n\t\tsst:long_name = \"SST\" ;\n\tint\t\tn ( y ) ;\n"
                 "\t\tn:long_name = \"N\" ;\n\t// a comment after a tab\n"),
     false, ""},
    // ncdump -h of a product builds that product again: it indents "} // group".
    {"NcdumpListing",
     "netcdf product {\ndimensions:\n\ty = 4 ;\n\tx = 5 ;\n\n// global attributes:\n"
     "\t\t:title = \"listing\" ;\n\t\t:version = 2 ;\n\ngroup: data {\n  variables:\n"
     "  \tfloat a(y, x) ;\n  \t\ta:_FillValue = -999.f ;\n  \t\ta:long_name = \"A\" ;\n"
     "  \t\ta:valid_min = -1.f ;\n  \t\ta:valid_max = 1.f ;\n  \t\ta:units = \"1\" ;\n"
     "  } // group data\n\ngroup: more {\n  variables:\n  \tshort b(x) ;\n  \t\tb:long_name = \"B\" ;\n"
     "  } // group more\n}\n",
     true, ""},
};

INSTANTIATE_TEST_SUITE_P(Faults, AsNcgenBuildsIt, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase> &info) { return info.param.label; });

} // namespace
