// Variable definition with standard attributes, and the netCDF status reporters.
#include <kelvane/createNCDF.h>
#include <kelvane/nc4utils.h>
#include "nc_attributes.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using kt::attDouble;
using kt::attText;
using kt::attType;
using kt::hasAtt;

namespace {

// As a bound, NaN compares false with everything, and the tables expect it to request neither a
// range nor a fill. As a fill it can be stored in a floating type and is refused for an integer
// one.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ASSERT_EQ leaves only the function it stands in, so after a failure here the calling test still
// goes on to its next line.
void ok(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// A fresh netCDF-4 file with dimensions x (10) and y (20); returns its id.
int createFile(const std::string &path, int dims[2])
{
    // Starts as an invalid id, so that after a failed create the calls below fail too instead of
    // reaching some other file. The checks are EXPECT because ASSERT needs a function that returns
    // void.
    int ncid = -1;
    EXPECT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    EXPECT_EQ(nc_def_dim(ncid, "x", 10, &dims[0]), NC_NOERR);
    EXPECT_EQ(nc_def_dim(ncid, "y", 20, &dims[1]), NC_NOERR);
    return ncid;
}

int openFile(const std::string &path)
{
    int ncid = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    return ncid;
}

int varId(int ncid, const char *name)
{
    int varid = -1;
    EXPECT_EQ(nc_inq_varid(ncid, name, &varid), NC_NOERR);
    return varid;
}

// Matches a whole message; `pattern` is a regular expression.
void expectMatches(const std::string &text, const std::string &pattern)
{
    // regex_match must consume the whole text, so stray output before or after the message fails
    // the test, and a final line feed has to be part of the pattern.
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "text: [" << text << "]\npattern: " << pattern;
}

// Puts a backslash before each character that has a meaning in a regular expression, so that
// netCDF's own error text is matched literally: "a.b(c)" becomes "a\.b\(c\)". In the replacement,
// $& stands for the character found.
std::string escaped(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// ---- reporters ----------------------------------------------------------------

TEST(Reporters, ZeroStatusPrintsNothingAndReturns)
{
    // Runs in a child so that a reporter which ended the process would show as a missing
    // "returned" line, not as the end of the whole test program.
    kt::ChildResult r = kt::runInChild([] {
        check_err(NC_NOERR, 12, "a.c");
        report_err(NC_NOERR, 13, "b.c");
        std::printf("returned\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "returned\n");
    EXPECT_EQ(r.err, "");
}

TEST(Reporters, CheckErrPrintsTheLineAndExits)
{
    kt::ChildResult r = kt::runInChild([] {
        check_err(NC_EBADID, 42, "src/some_file.c");
        std::printf("not reached\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // Empty output shows that the printf after check_err did not run: the call ended the process
    // instead of returning.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "line 42 of src/some_file.c: NetCDF: Not a valid ID\n");
}

TEST(Reporters, ReportErrPrintsTheSameLineAndReturns)
{
    kt::ChildResult r = kt::runInChild([] {
        report_err(NC_ENOTVAR, 7, "x.cpp");
        std::printf("returned\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "returned\n");
    EXPECT_EQ(r.err, std::string("line 7 of x.cpp: ") + nc_strerror(NC_ENOTVAR) + "\n");
}

// ---- fill value and valid range ------------------------------------------------

struct RangeCase {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique in the table
    // and made of letters, digits or underscores.
    const char *label;
    int type;
    // The arguments of createNCDF. They are doubles whatever the variable's type; the conversion
    // to that type is what the table examines.
    double validMin, validMax, fill;
    bool fillSet;
    // Read only when fillSet is true; rows without a fill hold 0 here.
    double fillStored;
    // One flag for both attributes: valid_min and valid_max are expected together or not at all.
    // The two stored values are read only when it is true.
    bool rangeWritten;
    double minStored, maxStored;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as RangeCase. Failures then show the label and not the bytes of the struct.
void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.label;
}

class RangeAndFill : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeAndFill, StoresValuesInTheVariablesType)
{
    const RangeCase &c = GetParam();
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    int dims[2];
    int ncid = createFile(path, dims);
    // The rank is 1, so only dims[0] is used. The empty texts leave long_name as the one text
    // attribute checked, and the null last argument requests no chunking.
    EXPECT_EQ(createNCDF(ncid, "v", "a variable", "", "", &c.fill, c.validMin, c.validMax, "", "", c.type, 1, dims,
                         nullptr),
              0);
    // Closing and opening again makes the checks below read what is stored in the file, not what
    // the library still holds in memory.
    ok(nc_close(ncid));

    ncid = openFile(path);
    const int varid = varId(ncid, "v");
    EXPECT_EQ(attText(ncid, varid, "long_name"), "a variable");
    // An assertion and not an expectation, because the block below reads the attribute whenever
    // the row says it exists.
    ASSERT_EQ(hasAtt(ncid, varid, "_FillValue"), c.fillSet);
    if (c.fillSet) {
        EXPECT_EQ(attType(ncid, varid, "_FillValue"), c.type);
        const double fill = attDouble(ncid, varid, "_FillValue");
        // NaN is unequal to itself, so an equality check would fail even for the correct value.
        if (std::isnan(c.fillStored)) {
            EXPECT_TRUE(std::isnan(fill));
        } else {
            EXPECT_EQ(fill, c.fillStored);
        }
    }
    ASSERT_EQ(hasAtt(ncid, varid, "valid_min"), c.rangeWritten);
    ASSERT_EQ(hasAtt(ncid, varid, "valid_max"), c.rangeWritten);
    if (c.rangeWritten) {
        EXPECT_EQ(attType(ncid, varid, "valid_min"), c.type);
        EXPECT_EQ(attType(ncid, varid, "valid_max"), c.type);
        EXPECT_EQ(attDouble(ncid, varid, "valid_min"), c.minStored);
        EXPECT_EQ(attDouble(ncid, varid, "valid_max"), c.maxStored);
    }
    ok(nc_close(ncid));
}

// Each row holds the inputs, then what is stored. Fractions are dropped toward zero, so -2.9 gives
// -2. Short and unsigned byte keep the low bits: 40000 - 65536 = -25536, 70000 - 65536 = 4464, 263
// - 256 = 7, and -1 becomes 255. A signed byte fill does the same, 200 - 256 = -56. A fill equal
// to the minimum is not set, and a range is requested only when the maximum is above the minimum.
// The int bounds lie outside 32 bits by a fraction only, and fit once it is dropped.
const RangeCase kRangeCases[] = {
    {"EqualBoundsAskForNothing", NC_SHORT, 0, 0, -999, false, 0, false, 0, 0},
    {"FillEqualToMinimumIsNotSet", NC_SHORT, 0, 100, 0, false, 0, true, 0, 100},
    {"ShortWithFill", NC_SHORT, -1, 100, -32767, true, -32767, true, -1, 100},
    {"ShortTruncatesTowardZero", NC_SHORT, -2.9, 2.9, -1.7, true, -1, true, -2, 2},
    {"ShortKeepsLow16Bits", NC_SHORT, 0, 40000, 70000, true, 4464, true, 0, -25536},
    {"UbyteFullRange", NC_UBYTE, 0, 255, 0, false, 0, true, 0, 255},
    {"UbyteMinusOneIs255", NC_UBYTE, -1, 100, 256 + 7, true, 7, true, 255, 100},
    {"ByteNegativeBoundIsSigned", NC_BYTE, -1, 100, -127, true, -127, true, -1, 100},
    {"ByteExtremes", NC_BYTE, -128, 127, 0, true, 0, true, -128, 127},
    {"ByteFillKeepsLow8BitPattern", NC_BYTE, 0, 100, 200, true, -56, true, 0, 100},
    {"IntEdgesOfThe32BitRange", NC_INT, -2147483648.9, 2147483647.9, -999, true, -999, true, -2147483648.0,
     2147483647.0},
    {"FloatNearestSingle", NC_FLOAT, 0.1, 1.5, -999.5, true, -999.5, true, double(0.1f), 1.5},
    {"FloatNaNFillIsSet", NC_FLOAT, 0, 1, kNaN, true, kNaN, true, 0, 1},
    {"DoubleUnchanged", NC_DOUBLE, 0.1, 1.5, 1e300, true, 1e300, true, 0.1, 1.5},
    {"NaNBoundRequestsNothing", NC_DOUBLE, kNaN, 1, 5, false, 0, false, 0, 0},
    {"MaxBelowMinRequestsNothing", NC_INT, 10, 1, 5, false, 0, false, 0, 0},
};

// The label ends the test's name, as in
// Table/RangeAndFill.StoresValuesInTheVariablesType/ShortWithFill, so a single row can be chosen
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, RangeAndFill, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase> &info) { return info.param.label; });

// Values with no result in the variable's type end the process with the attribute message.
struct RefusedCase {
    const char *label;
    int type;
    double validMin, validMax, fill;
    // The attribute named at the end of the message; it tells which of the three values was
    // refused.
    const char *attribute;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.label;
}

class RefusedValue : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValue, EndsWithTheAttributeMessage)
{
    const RefusedCase &c = GetParam();
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    // A refusal ends the process, so the call is made in a child, and its exit status and both
    // streams are examined here.
    kt::ChildResult r = kt::runInChild([&] {
        int dims[2];
        const int ncid = createFile(path, dims);
        createNCDF(ncid, "v", "lname", "", "", &c.fill, c.validMin, c.validMax, "", "", c.type, 1, dims, nullptr);
        std::printf("not reached\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The source line is matched as any digits, so edits to createNCDF.cpp do not break the test.
    // \S* admits whatever directory the path has, as long as it holds no blanks. Since the whole
    // output must match, a "not reached" line would fail here as well.
    expectMatches(r.out, "-E- \\S*createNCDF\\.cpp [0-9]+: " + escaped(nc_strerror(NC_ERANGE)) + " for " +
                             c.attribute + "\n");
    EXPECT_EQ(r.err, "");
}

// Each row has one value that cannot be converted. Signed byte bounds must lie in -128 to 127,
// although the table above accepts 200 as a byte fill. The other integer types refuse what does
// not fit 32 bits after the fraction is dropped: 2147483647.9 passed above, 2147483648.0 does not,
// and 1e10 is refused for a short where 70000 was reduced. In the row whose minimum and fill are
// both minus infinity, the fill equals the minimum and is not set, so the message names valid_min.
const RefusedCase kRefusedCases[] = {
    {"ByteBoundAbove127", NC_BYTE, 0, 255, 0, "valid_max"},
    {"ByteBoundBelowMinus128", NC_BYTE, -129, 0, 5, "valid_min"},
    {"NaNFillOnInt", NC_INT, 0, 10, kNaN, "_FillValue"},
    {"FillBeyond32BitsOnShort", NC_SHORT, 0, 10, 1e10, "_FillValue"},
    {"InfiniteFillOnUbyte", NC_UBYTE, 0, 10, kInf, "_FillValue"},
    {"MaxJustBeyondInt32", NC_INT, 0, 2147483648.0, 0, "valid_max"},
    {"MinusInfiniteMinOnUbyte", NC_UBYTE, -kInf, 0, -kInf, "valid_min"},
    {"InfiniteMaxOnShort", NC_SHORT, 0, kInf, 0, "valid_max"},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedValue, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.label; });

// ---- text attributes -------------------------------------------------------------

TEST(TextAttributes, WrittenWithoutTerminatingNul)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    int dims[2];
    int ncid = createFile(path, dims);
    const double fill = -1;
    // After the long name come the standard name and the units; the flag values and flag meanings
    // follow the bounds. The flag values are stored as the text given, even though the variable is
    // of byte type. The equal bounds request no fill, although -1 differs from the minimum.
    EXPECT_EQ(createNCDF(ncid, "v", "Long name", "sea_surface_temperature", "K", &fill, 0, 0, "0b, 1b",
                         "clear cloudy", NC_BYTE, 2, dims, nullptr),
              0);
    ok(nc_close(ncid));

    ncid = openFile(path);
    const int varid = varId(ncid, "v");
    EXPECT_EQ(attText(ncid, varid, "long_name"), "Long name");
    EXPECT_EQ(attText(ncid, varid, "flag_values"), "0b, 1b");
    EXPECT_EQ(attText(ncid, varid, "flag_meanings"), "clear cloudy");
    EXPECT_EQ(attText(ncid, varid, "units"), "K");
    EXPECT_EQ(attText(ncid, varid, "standard_name"), "sea_surface_temperature");
    int natts = -1, ndims = -1;
    ok(nc_inq_varnatts(ncid, varid, &natts));
    ok(nc_inq_varndims(ncid, varid, &ndims));
    // The five texts read above and nothing else: a fill value or a bound written in spite of the
    // equal bounds would raise the count.
    EXPECT_EQ(natts, 5);
    EXPECT_EQ(ndims, 2);
    ok(nc_close(ncid));
}

TEST(TextAttributes, EmptyLongNameIsWrittenOtherEmptyTextsAreNot)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    int dims[2];
    int ncid = createFile(path, dims);
    const double fill = 0;
    EXPECT_EQ(createNCDF(ncid, "a", "", "", "", &fill, 0, 0, "", "", NC_FLOAT, 1, dims, nullptr), 0);
    // Null and empty are both accepted for the standard name and the units, and neither leaves an
    // attribute behind.
    EXPECT_EQ(createNCDF(ncid, "b", "b", nullptr, nullptr, &fill, 0, 0, "", "", NC_INT, 1, dims, nullptr), 0);
    ok(nc_close(ncid));

    ncid = openFile(path);
    for (const char *name : {"a", "b"}) {
        const int varid = varId(ncid, name);
        int natts = -1;
        ok(nc_inq_varnatts(ncid, varid, &natts));
        // The single attribute is long_name: of length zero on a, where every text was empty, and
        // "b" on b.
        EXPECT_EQ(natts, 1) << name;
        EXPECT_EQ(attText(ncid, varid, "long_name"), name[0] == 'a' ? "" : "b");
    }
    ok(nc_close(ncid));
}

// ---- types without a range conversion -------------------------------------------------

TEST(UnsupportedType, RangeRequestedPrintsThreePiecesAndReturnsOne)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    kt::ChildResult r = kt::runInChild([&] {
        int dims[2];
        const int ncid = createFile(path, dims);
        const double fill = 5;
        const int result = createNCDF(ncid, "counts", "Counts", "std", "1", &fill, 0, 10, "0, 1", "no yes",
                                      NC_USHORT, 1, dims, nullptr);
        // std::exit does not destroy local objects, so the file has to be closed explicitly before
        // the parent opens it.
        nc_close(ncid);
        // Carries the return value out of the child. The offset of 10 keeps it apart from the
        // status 1 of a reported failure: 11 means that createNCDF returned 1.
        std::exit(10 + result);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.out, "");
    // The 8 is the value of NC_USHORT. The pattern ends after a comma and a blank, because this
    // message has no line feed at its end.
    expectMatches(r.err, "-E- \\S*createNCDF\\.cpp line [0-9]+: Got unsupported number type \\(8\\) "
                         "while trying to create NCDF variable, \"counts\", ");

    const int ncid = openFile(path);
    const int varid = varId(ncid, "counts");
    nc_type type = NC_NAT;
    ok(nc_inq_vartype(ncid, varid, &type));
    EXPECT_EQ(type, NC_USHORT);
    // The call returns 1 partway through, and the variable stays in the file with what was written
    // until then: the long name and both flag texts. The units and the standard name were passed
    // too, but are not there.
    EXPECT_EQ(attText(ncid, varid, "long_name"), "Counts");
    EXPECT_EQ(attText(ncid, varid, "flag_values"), "0, 1");
    EXPECT_EQ(attText(ncid, varid, "flag_meanings"), "no yes");
    for (const char *absent : {"_FillValue", "valid_min", "valid_max", "units", "standard_name"})
        EXPECT_FALSE(hasAtt(ncid, varid, absent)) << absent;
    ok(nc_close(ncid));
}

TEST(UnsupportedType, EqualBoundsReturnZeroWithAllTexts)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    kt::ChildResult r = kt::runInChild([&] {
        int dims[2];
        const int ncid = createFile(path, dims);
        const double fill = 5;
        const int result =
            createNCDF(ncid, "counts", "Counts", "std", "1", &fill, 10, 10, "", "", NC_USHORT, 1, dims, nullptr);
        nc_close(ncid);
        std::exit(10 + result);
    });
    // 10 + 0: with equal bounds no value needs converting, so the unsupported type does not matter
    // and createNCDF returns 0.
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const int ncid = openFile(path);
    const int varid = varId(ncid, "counts");
    EXPECT_EQ(attText(ncid, varid, "units"), "1");
    EXPECT_EQ(attText(ncid, varid, "standard_name"), "std");
    EXPECT_FALSE(hasAtt(ncid, varid, "_FillValue"));
    ok(nc_close(ncid));
}

// ---- definition failure ------------------------------------------------------------------

TEST(Definition, FailureNamesTheVariableOnStandardOutput)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    kt::ChildResult r = kt::runInChild([&] {
        int dims[2];
        const int ncid = createFile(path, dims);
        const double fill = 0;
        createNCDF(ncid, "dup", "", "", "", &fill, 0, 0, "", "", NC_INT, 1, dims, nullptr);
        // Shows that the first definition succeeded, so that the failure below can only come from
        // the name being used a second time.
        std::printf("first done\n");
        createNCDF(ncid, "dup", "", "", "", &fill, 0, 0, "", "", NC_INT, 1, dims, nullptr);
        std::printf("not reached\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // Both lines come through standard output, so the pattern also fixes their order. The
    // variable's name stands where the attribute's name stands in a refused value's message.
    expectMatches(r.out, "first done\n-E- \\S*createNCDF\\.cpp [0-9]+: " + escaped(nc_strerror(NC_ENAMEINUSE)) +
                             " for dup\n");
    EXPECT_EQ(r.err, "");
}

// ---- chunking ------------------------------------------------------------------------------

std::string storageOf(const std::vector<size_t> *chunks)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    int dims[2];
    const int ncid = createFile(path, dims);
    const double fill = 0;
    // The variable has rank 2, so a vector given here must hold two lengths, one for x (10) and
    // one for y (20).
    EXPECT_EQ(createNCDF(ncid, "v", "", "", "", &fill, 0, 0, "", "", NC_FLOAT, 2, dims,
                         chunks ? chunks->data() : nullptr),
              0);
    EXPECT_EQ(nc_close(ncid), NC_NOERR);
    // With -s ncdump adds the special attributes _Storage and _ChunkSizes, which describe the
    // layout; -h leaves the data out.
    kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -s -h " + kt::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(Chunking, AllLengthsAboveZeroAreApplied)
{
    const std::vector<size_t> chunks{5, 10};
    const std::string dump = storageOf(&chunks);
    EXPECT_NE(dump.find("v:_Storage = \"chunked\" ;"), std::string::npos) << dump;
    EXPECT_NE(dump.find("v:_ChunkSizes = 5, 10 ;"), std::string::npos) << dump;
}

TEST(Chunking, LengthsBeyondAFixedDimensionAreCutToIt)
{
    // 50 is more than the 10 of x and becomes 10; 7 fits in the 20 of y and stays. netCDF itself
    // refuses a chunk longer than a fixed dimension.
    const std::vector<size_t> chunks{50, 7};
    const std::string dump = storageOf(&chunks);
    EXPECT_NE(dump.find("v:_ChunkSizes = 10, 7 ;"), std::string::npos) << dump;
}

TEST(Chunking, AnUnlimitedDimensionOfAParentGroupKeepsItsLength)
{
    kt::TempDir dir;
    const std::string path = dir.file("v.nc");
    int ncid = -1, grp = -1, dims[2];
    ok(nc_create(path.c_str(), NC_NETCDF4, &ncid));
    ok(nc_def_dim(ncid, "t", NC_UNLIMITED, &dims[0]));
    ok(nc_def_dim(ncid, "x", 4, &dims[1]));
    ok(nc_def_grp(ncid, "g", &grp));
    const double fill = 0;
    // The unlimited t has length 0 at this point, yet its 100 must stay: cutting it to the current
    // length would leave nothing. The fixed x has length 4, so its 100 becomes 4. Both dimensions
    // belong to the root group, while the variable is defined in g, so their lengths must be found
    // from the child group's id.
    const size_t chunks[2] = {100, 100};
    EXPECT_EQ(createNCDF(grp, "v", "", "", "", &fill, 0, 0, "", "", NC_INT, 2, dims, chunks), 0);
    ok(nc_close(ncid));
    kt::ChildResult r = kt::runCommand(std::string(kt::ncdump) + " -s -h " + kt::shellQuote(path));
    EXPECT_NE(r.out.find("v:_ChunkSizes = 100, 4 ;"), std::string::npos) << r.out;
}

TEST(Chunking, AZeroLengthOrNoLengthsKeepTheDefaultLayout)
{
    // One zero drops the whole request: the 5 for x is not applied either.
    const std::vector<size_t> partial{5, 0};
    // The cast gives both list elements the same type; with a plain nullptr the type of the list
    // could not be deduced.
    for (const std::vector<size_t> *chunks : {&partial, static_cast<const std::vector<size_t> *>(nullptr)}) {
        const std::string dump = storageOf(chunks);
        // netCDF-4 stores a variable with fixed dimensions and no filters contiguously unless told
        // otherwise.
        EXPECT_NE(dump.find("v:_Storage = \"contiguous\" ;"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("_ChunkSizes"), std::string::npos) << dump;
    }
}

} // namespace
