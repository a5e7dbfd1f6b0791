// kelvane::PhysicalDecoding: a table of fixture variables made by netCDF4-python, decoded
// and encoded element for element as netCDF4-python reads and writes them; the refusals.
#include <kelvane/physical_values.h>

#include <kelvane/grid_sampler.h>

#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace {

const std::string kReference = std::string(KT_SOURCE_DIR) + "/python/physical_values_reference.py";

// Runs the reference script with `mode` on `file`; its standard output.
std::string reference(const std::string &mode, const std::string &file)
{
    // Python's warnings are silenced so that standard error is left for the text of a real
    // failure.
    const kt::ChildResult r = kt::runCommand(kt::shellQuote(kt::python3) + " -W ignore " +
                                             kt::shellQuote(kReference) + " " + mode + " " + kt::shellQuote(file));
    // A failure is recorded but the output is still returned, possibly empty. The tests therefore
    // check how many lines they got before looping over them.
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    return r.out;
}

// "NAME w1 w2 ..." lines (with a leading tag word when `tagged`) as name -> words.
std::map<std::string, std::vector<std::string>> linesOf(const std::string &text, const std::string &tag = "")
{
    // With the tag "write", a line "write a/b 1 2" gives the entry "a/b" with the words "1" and
    // "2", and lines starting with another word are skipped. A name without words gets no entry,
    // and a repeated name adds to its earlier words.
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, name, word;
        words >> first;
        if (!tag.empty() && first != tag) continue;
        if (tag.empty())
            name = first;
        else
            words >> name;
        while (words >> word) lines[name].push_back(word);
    }
    return lines;
}

// The group and id of the variable at `path` ("geo/sst").
std::pair<int, int> locate(int ncid, const std::string &path)
{
    int group = ncid;
    std::string rest = path;
    // Each turn enters the group before the first slash and cuts it off: "geo/deep/cube" enters
    // geo, then deep, and leaves "cube" for the variable lookup. A path without a slash is looked
    // up in `ncid` itself.
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1))
        EXPECT_EQ(nc_inq_grp_ncid(group, rest.substr(0, slash).c_str(), &group), NC_NOERR) << path;
    int varid = -1;
    EXPECT_EQ(nc_inq_varid(group, rest.c_str(), &varid), NC_NOERR) << path;
    return {group, varid};
}

// Every stored value of a variable, raw.
std::vector<unsigned char> storedValues(int group, int varid, const kelvane::PhysicalDecoding &d, size_t &count)
{
    int ndims = 0;
    nc_inq_varndims(group, varid, &ndims);
    std::vector<int> dims(static_cast<size_t>(ndims));
    nc_inq_vardimid(group, varid, dims.data());
    // Starting from 1 gives a scalar variable, which has no dimensions, its single value.
    count = 1;
    for (int dim : dims) {
        size_t length = 0;
        nc_inq_dimlen(group, dim, &length);
        count *= length;
    }
    // The buffer is counted in bytes. The untyped `nc_get_var` converts nothing, so each value
    // takes `storedSize()` bytes in the variable's own type.
    std::vector<unsigned char> stored(count * d.storedSize());
    EXPECT_EQ(nc_get_var(group, varid, stored.data()), NC_NOERR);
    return stored;
}

// A stored value read as the decoding's value type, as a double.
double storedNumber(const kelvane::PhysicalDecoding &d, const unsigned char *bytes)
{
    double out = 0;
    // The argument only selects the type; its value is overwritten. Copying the bytes avoids
    // reading a number through a pointer that may not be aligned for it.
    const auto as = [&](auto v) {
        std::memcpy(&v, bytes, sizeof v);
        out = static_cast<double>(v);
    };
    // The value type matters for `_Unsigned` variables: a byte with all bits set is stored as
    // NC_BYTE, but its value type NC_UBYTE makes it 255 instead of -1.
    switch (d.valueType()) {
    case NC_BYTE: as(static_cast<signed char>(0)); break;
    case NC_UBYTE: as(static_cast<unsigned char>(0)); break;
    case NC_SHORT: as(static_cast<short>(0)); break;
    case NC_USHORT: as(static_cast<unsigned short>(0)); break;
    case NC_INT: as(0); break;
    case NC_UINT: as(0u); break;
    case NC_INT64: as(0ll); break;
    case NC_UINT64: as(0ull); break;
    case NC_FLOAT: as(0.0f); break;
    default: as(0.0); break;
    }
    return out;
}

// The Python script runs once per mode for the whole suite and its parsed answers are shared
// through the static members, which the tests only read. Each test opens the fixture for itself.
class PhysicalValues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new kt::TempDir;
        file_ = dir_->file("fixture.nc");
        reference("make", file_);
        read_ = linesOf(reference("read", file_));
        const std::string copy = dir_->file("written.nc");
        // The write mode works on a copy, so the fixture that the tests open stays as it was when
        // the read answers were taken.
        kt::runCommand("cp " + kt::shellQuote(file_) + " " + kt::shellQuote(copy));
        const std::string written = reference("write", copy);
        // One run prints both kinds of line: "write" lines carry the numbers handed in and
        // "stored" lines what the file then held, under the same names and in the same order.
        writeInputs_ = linesOf(written, "write");
        writeStored_ = linesOf(written, "stored");
    }
    // The directory is held by pointer so that its lifetime ends here, with the suite, and not at
    // program exit.
    static void TearDownTestSuite() { delete dir_; }

    // ASSERT keeps the test body from running on an id that was never opened.
    void SetUp() override { ASSERT_EQ(nc_open(file_.c_str(), NC_NOWRITE, &ncid_), NC_NOERR); }
    void TearDown() override { nc_close(ncid_); }

    static kt::TempDir *dir_;
    static std::string file_;
    static std::map<std::string, std::vector<std::string>> read_, writeInputs_, writeStored_;
    int ncid_ = -1;
};

kt::TempDir *PhysicalValues::dir_ = nullptr;
std::string PhysicalValues::file_;
std::map<std::string, std::vector<std::string>> PhysicalValues::read_, PhysicalValues::writeInputs_,
    PhysicalValues::writeStored_;

TEST_F(PhysicalValues, ReadAsNetCDF4PythonReadsThem)
{
    // If the script failed, the map would be empty and the loop would pass without checking
    // anything.
    ASSERT_GE(read_.size(), 30u);
    for (const auto &[path, expected] : read_) {
        const auto [group, varid] = locate(ncid_, path);
        const kelvane::PhysicalDecoding d(group, varid, path);
        size_t n = 0;
        const std::vector<unsigned char> stored = storedValues(group, varid, d, n);
        // Stops before `expected[i]` could be read past its end.
        ASSERT_EQ(n, expected.size()) << path;
        std::vector<double> physical(n);
        std::vector<float> singles(n);
        // The same stored values go through both overloads, double and float.
        d.toPhysical(stored.data(), n, physical.data());
        d.toPhysical(stored.data(), n, singles.data());
        for (size_t i = 0; i < n; ++i) {
            // The script prints "_" for an element that netCDF4-python masks. The decoding has to
            // report it as masked and also turn it into NaN.
            const bool masked = expected[i] == "_";
            EXPECT_EQ(d.isMasked(stored.data(), i), masked) << path << " [" << i << "]";
            if (masked) {
                EXPECT_TRUE(std::isnan(physical[i])) << path << " [" << i << "] " << physical[i];
                continue;
            }
            const double want = std::strtod(expected[i].c_str(), nullptr);
            // A NaN that is not masked is a value in its own right. It equals nothing, itself
            // included, so it cannot go through the comparison below.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(physical[i])) << path << " [" << i << "]";
                continue;
            }
            EXPECT_EQ(physical[i], want) << path << " [" << i << "] " << expected[i];
            // -0.0 == 0.0 holds, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(physical[i]), std::signbit(want)) << path << " [" << i << "]";
            // Elsewhere the double result may not fit a float without rounding, so the float
            // overload is compared only where the decoding states that floats are exact.
            if (d.exactlyFloats()) {
                EXPECT_EQ(static_cast<double>(singles[i]), want) << path << " [" << i << "]";
            }
        }
    }
}

TEST_F(PhysicalValues, WrittenAsNetCDF4PythonStoresThem)
{
    // Guards against an empty map, as in the read test.
    ASSERT_GE(writeInputs_.size(), 20u);
    for (const auto &[path, inputs] : writeInputs_) {
        const auto [group, varid] = locate(ncid_, path);
        // Built from the untouched fixture, while the script wrote to the copy; the attributes
        // that steer the encoding are the same in both.
        const kelvane::PhysicalDecoding d(group, varid, path);
        std::vector<double> physical;
        for (const std::string &word : inputs) physical.push_back(std::strtod(word.c_str(), nullptr));
        std::vector<unsigned char> stored(physical.size() * d.storedSize());
        d.toStored(physical.data(), physical.size(), stored.data());
        // `at` throws when a variable has inputs but no "stored" line, so a missing answer cannot
        // pass unnoticed.
        const std::vector<std::string> &expected = writeStored_.at(path);
        ASSERT_EQ(expected.size(), physical.size()) << path;
        for (size_t i = 0; i < physical.size(); ++i)
            EXPECT_EQ(storedNumber(d, stored.data() + i * d.storedSize()), std::strtod(expected[i].c_str(), nullptr))
                << path << " writing " << inputs[i];
        // Floats in give the same stored values as doubles (inputs that a float holds).
        std::vector<float> singles(physical.begin(), physical.end());
        std::vector<unsigned char> fromSingles(stored.size());
        d.toStored(singles.data(), singles.size(), fromSingles.data());
        // An input such as 0.1 changes when narrowed to float and may be stored differently, so it
        // is left out. NaN inputs drop out as well, because they never compare equal.
        for (size_t i = 0; i < singles.size(); ++i)
            if (static_cast<double>(singles[i]) == physical[i]) {
                EXPECT_EQ(std::memcmp(&fromSingles[i * d.storedSize()], &stored[i * d.storedSize()], d.storedSize()), 0)
                    << path << " writing " << inputs[i];
            }
    }
}

// The grid sampler at each cell centre of the 2-D grid and of each time of the 3-D one.
TEST_F(PhysicalValues, SampledAtTheCellsAsNetCDF4PythonReadsThem)
{
    // The centres of four 45-degree rows counted from -90: the first is -90 + 22.5 = -67.5. The
    // eight columns are 45 degrees wide too and run from -157.5 to 157.5.
    const double lats[] = {-67.5, -22.5, 22.5, 67.5};
    for (const auto &[path, times] : {std::pair{"geo/sst", 1}, std::pair{"geo/deep/cube", 2}}) {
        const std::vector<std::string> &expected = read_.at(path);
        for (int t = 0; t < times; ++t) {
            kelvane::GridSamplerOptions options;
            // The 3-D variable needs its time fixed to become a 2-D grid; the other one is sampled
            // with default options.
            if (times > 1) options.fixedIndices = {{"time", static_cast<size_t>(t)}};
            const kelvane::GridSampler sampler(file_, path, options);
            for (size_t row = 0; row < 4; ++row)
                for (size_t column = 0; column < 8; ++column) {
                    // The expected words are in storage order, time first and column fastest: time
                    // 1, row 2, column 3 is word (1 x 4 + 2) x 8 + 3 = 51.
                    const std::string &want = expected[(static_cast<size_t>(t) * 4 + row) * 8 + column];
                    const double got =
                        sampler.sample(kelvane::SampleMethod::Nearest, lats[row], -157.5 + 45.0 * column);
                    if (want == "_")
                        EXPECT_TRUE(std::isnan(got)) << path << " " << t << " " << row << " " << column;
                    else
                        EXPECT_EQ(got, std::strtod(want.c_str(), nullptr)) << path << " " << row << " " << column;
                }
        }
    }
}

TEST_F(PhysicalValues, WhatTheDecodingStates)
{
    // Returns the decoding by value, so each one below can be kept or used as a temporary.
    const auto decoding = [&](const char *path) {
        const auto [group, varid] = locate(ncid_, path);
        return kelvane::PhysicalDecoding(group, varid, path);
    };
    const kelvane::PhysicalDecoding sst = decoding("geo/sst");
    EXPECT_EQ(sst.storedType(), NC_SHORT);
    EXPECT_FALSE(sst.isUnsigned());
    // `fill()` can be empty: it compares equal to a number when there is one and tests false when
    // there is none, as several checks below expect.
    EXPECT_EQ(sst.fill(), -500.0);
    // The factor was stored as a float. Widened to double it is about 0.00499999989, so a
    // comparison with the double 0.005 would fail.
    EXPECT_EQ(sst.scaleFactor(), static_cast<double>(0.005f));
    EXPECT_EQ(sst.addOffset(), 20.0);
    EXPECT_TRUE(sst.isPacked());
    EXPECT_TRUE(sst.exactlyFloats()); // short * float32 is float32 in numpy
    EXPECT_EQ(sst.writeFill(), -500.0);

    const kelvane::PhysicalDecoding bytes = decoding("unsigned_byte_scaled");
    EXPECT_EQ(bytes.storedType(), NC_BYTE);
    EXPECT_EQ(bytes.valueType(), NC_UBYTE);
    EXPECT_TRUE(bytes.isUnsigned());
    EXPECT_FALSE(bytes.fill()); // netCDF's default fill never matches an _Unsigned value
    EXPECT_TRUE(decoding("unsigned_uppercase").isUnsigned());
    EXPECT_FALSE(decoding("unsigned_false").isUnsigned()); // netCDF4-python 1.6.2 takes any text

    const kelvane::PhysicalDecoding range = decoding("valid_range");
    EXPECT_EQ(range.validMin(), 10.0);
    EXPECT_EQ(range.validMax(), 20.0);
    const kelvane::PhysicalDecoding list = decoding("missing_list");
    EXPECT_EQ(list.missingValues(), (std::vector<double>{-1, -2}));
    EXPECT_EQ(list.writeFill(), -32767.0); // no single missing_value: netCDF's default fill
    EXPECT_TRUE(decoding("missing_list_not_held").missingValues().empty());
    EXPECT_EQ(decoding("short_missing_scaled").writeFill(), -32767.0);
    EXPECT_FALSE(decoding("byte_no_fill").fill());
    EXPECT_FALSE(decoding("int_identity_float_packing").isPacked());
    EXPECT_FALSE(decoding("float_packed_huge_scale").exactlyFloats());
}

TEST_F(PhysicalValues, TypesThatAreNotNumbersAreRefused)
{
    // Types defined in the file are reported with their own name and their class in parentheses,
    // while the built-in string and char have only a name.
    const std::pair<const char *, const char *> refused[] = {
        {"colour", "colour is of type colour_t (enum), not a numeric type"},
        {"pair", "pair is of type pair_t (compound), not a numeric type"},
        {"ragged", "ragged is of type ragged_t (vlen), not a numeric type"},
        {"text", "text is of type string, not a numeric type"},
        {"chars", "chars is of type char, not a numeric type"},
    };
    for (const auto &[path, message] : refused) {
        const auto [group, varid] = locate(ncid_, path);
        try {
            // The temporary exists only for its constructor, which has to throw; the next line is
            // reached when it does not.
            kelvane::PhysicalDecoding(group, varid, path);
            ADD_FAILURE() << path << " was not refused";
        } catch (const kelvane::NotNumericError &e) {
            EXPECT_STREQ(e.what(), message);
        }
        // The check that builds no decoding has to refuse the same variables.
        EXPECT_THROW(kelvane::requireNumbers(group, varid, path), kelvane::NotNumericError);
    }
    // Here the refusal concerns an attribute and not the variable's type, so the error names
    // `scale_factor`.
    const auto [group, varid] = locate(ncid_, "text_scale");
    try {
        kelvane::PhysicalDecoding(group, varid, "text_scale");
        ADD_FAILURE() << "a text scale_factor was taken";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "text_scale: its scale_factor is not one number");
    }
    // A numeric variable has to pass, which shows that the check does not simply refuse
    // everything.
    const auto [g, v] = locate(ncid_, "geo/sst");
    EXPECT_NO_THROW(kelvane::requireNumbers(g, v, "geo/sst"));
}

TEST(PhysicalDecoding, OpaqueVariablesAreRefused)
{
    // The file is made with the C library because netCDF4-python cannot define opaque types.
    kt::TempDir dir;
    int ncid = -1, type = 0, dim = 0, varid = 0;
    ASSERT_EQ(nc_create(dir.file("o.nc").c_str(), NC_NETCDF4, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_opaque(ncid, 4, "blob_t", &type), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "n", 2, &dim), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "blob", type, 1, &dim, &varid), NC_NOERR);
    try {
        kelvane::PhysicalDecoding(ncid, varid, "/blob");
        ADD_FAILURE() << "an opaque variable was taken";
    } catch (const kelvane::NotNumericError &e) {
        // The message repeats the path as the caller gave it, with its slash, although the
        // variable is called "blob". The exception also carries the type class, so a caller need
        // not parse the text.
        EXPECT_STREQ(e.what(), "/blob is of type blob_t (opaque), not a numeric type");
        EXPECT_EQ(e.typeClass(), NC_OPAQUE);
    }
    nc_close(ncid);
}

} // namespace
