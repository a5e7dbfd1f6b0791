// kelvane::SliceReader: slices of a variable as physical values and as stored numbers, the same
// as netCDF4-python reads them; a read larger than one band; the refusals.
#include <kelvane/slice_reader.h>

#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using kelvane::GridSamplerError;
using kelvane::OpenNcFile;
using kelvane::SliceReader;
using Cause = GridSamplerError::Cause;

// The sst values are arranged so that masking has two causes: -999 is the fill value, and 2500 is
// above valid_max. Other numbers decode as stored * 0.01 + 20, so 100 becomes 21. level has no
// dimensions and sits in the root group. name (char) and odd (a text scale_factor) are there for
// the refusal tests.
constexpr const char *kCdl = R"(netcdf slices {
dimensions: t = 2 ; y = 3 ; x = 4 ;
variables:
  byte level ;
data:
  level = -3 ;

group: geo {
  variables:
    short sst(t, y, x) ;
      sst:_FillValue = -999s ;
      sst:scale_factor = 0.01 ;
      sst:add_offset = 20. ;
      sst:valid_max = 2000s ;
    char name(y, x) ;
    float odd(y) ;
      odd:scale_factor = "big" ;
  data:
    sst = 0, 1, 2, 3, 100, -999, 102, 103, 200, 201, 2500, 203,
          -100, -101, -102, -103, 1000, 1001, -999, 1003, 1500, 1501, 1502, 1503 ;
  }
}
)";

class Slices : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null file
    // when ncgen fails. The -4 is needed because groups exist only in the netCDF-4 format.
    void SetUp() override
    {
        kt::writeFile(dir.file("slices.cdl"), kCdl);
        const kt::ChildResult made = kt::runCommand(std::string(kt::ncgen) + " -4 -o " + kt::shellQuote(path) +
                                                    " " + kt::shellQuote(dir.file("slices.cdl")));
        ASSERT_EQ(made.status, 0) << made.err;
        file = std::make_shared<const OpenNcFile>(path);
    }

    // netCDF4-python's values of `expression` (Python slices of `variable`), one per line
    // ("nan" where masked); its raw numbers with `raw`.
    std::vector<double> netcdf4Python(const std::string &variable, const std::string &expression, bool raw)
    {
        // astype(float) comes before filling because an integer array cannot hold NaN. ravel gives
        // the values with the last dimension fastest, and repr prints enough digits to get the
        // same double back, so the tests can compare exactly. With raw, masking is off and a fill
        // value comes out as its number, -999.
        const std::string script = "import netCDF4, numpy\n"
                                   "d = netCDF4.Dataset('" +
                                   path + "')\nv = d['" + variable + "']\nv.set_auto_maskandscale(" +
                                   (raw ? "False" : "True") + ")\n" + "for x in numpy.ma.filled(numpy.ma.asarray(v" +
                                   expression + ").astype(float), numpy.nan).ravel(): print(repr(float(x)))\n";
        kt::writeFile(dir.file("read.py"), script);
        const kt::ChildResult r =
            kt::runCommand(kt::shellQuote(kt::python3) + " " + kt::shellQuote(dir.file("read.py")));
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed script is
        // recorded here and the caller still gets whatever was printed. An empty slice prints no
        // lines and gives an empty vector.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<double> values;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) values.push_back(std::stod(line));
        return values;
    }

    // The order of these members matters: path is initialised by calling dir.file, so dir has to
    // be declared before it. file comes last, so its reference is dropped before dir is destroyed.
    kt::TempDir dir;
    const std::string path = dir.file("slices.nc");
    std::shared_ptr<const OpenNcFile> file;
};

// Both NaN, or equal.
bool same(double a, double b)
{
    // NaN compares unequal to everything, itself included, so masked values need their own branch.
    // If only b is NaN, a == b is already false.
    return std::isnan(a) ? std::isnan(b) : a == b;
}

TEST_F(Slices, ReadAsNetcdf4PythonReadsThem)
{
    // A Python slice ends at start + count, so start 1 with count 3 is written 1:4. The table also
    // holds a slice with a zero count, which reads nothing, and a scalar, which has no starts or
    // counts but still one value.
    const struct {
        std::string variable;
        std::vector<std::size_t> start, count;
        std::string python; // the same slice in Python
    } cases[] = {
        {"geo/sst", {0, 0, 0}, {2, 3, 4}, "[:, :, :]"},
        {"/geo/sst", {1, 1, 1}, {1, 2, 3}, "[1:2, 1:3, 1:4]"},
        {"geo/sst", {0, 1, 0}, {2, 1, 4}, "[:, 1:2, :]"}, // a band through the first dimension
        {"geo/sst", {0, 2, 2}, {1, 1, 1}, "[0:1, 2:3, 2:3]"},
        {"geo/sst", {1, 0, 3}, {1, 3, 1}, "[1:2, :, 3:4]"},
        {"geo/sst", {0, 0, 0}, {2, 0, 4}, "[:, 0:0, :]"},
        {"level", {}, {}, "[...]"},
    };
    for (const auto &c : cases) {
        const SliceReader reader(file, c.variable);
        // Starting from 1 makes the empty count list of the scalar give one value, while {2, 0, 4}
        // gives none.
        std::size_t n = 1;
        for (const std::size_t k : c.count) n *= k;
        std::vector<double> physical(n);
        std::vector<float> singles(n);
        std::vector<short> stored(n);
        reader.readPhysical(c.start, c.count, physical.data());
        reader.readPhysical(c.start, c.count, singles.data());
        // stored holds shorts, so the raw read is done only for a variable whose stored numbers
        // have that size. level is a byte and is compared by its physical value alone.
        if (reader.decoding().storedSize() == sizeof(short)) reader.readStored(c.start, c.count, stored.data());
        const std::vector<double> expected = netcdf4Python(c.variable, c.python, false);
        const std::vector<double> raw = netcdf4Python(c.variable, c.python, true);
        // This has to stop the test on a mismatch, since the loop below indexes expected up to n.
        ASSERT_EQ(expected.size(), n) << c.python;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(same(physical[i], expected[i])) << c.python << " value " << i << ": " << physical[i];
            // The expected double is narrowed first: 20.01 as a float differs from 20.01 as a
            // double, so comparing without the cast would fail.
            EXPECT_TRUE(same(singles[i], static_cast<float>(expected[i]))) << c.python << " value " << i;
            if (reader.decoding().storedSize() == sizeof(short)) {
                EXPECT_EQ(stored[i], raw[i]) << c.python << " value " << i;
            }
        }
    }
}

TEST_F(Slices, DescribeTheVariable)
{
    const SliceReader reader(file, "geo/sst");
    EXPECT_EQ(reader.label(), "geo/sst");
    EXPECT_EQ(reader.dimensions(), (std::vector<std::string>{"t", "y", "x"}));
    EXPECT_EQ(reader.shape(), (std::vector<std::size_t>{2, 3, 4}));
    EXPECT_EQ(reader.decoding().storedType(), NC_SHORT);
    EXPECT_DOUBLE_EQ(reader.decoding().scaleFactor(), 0.01);
    char name[NC_MAX_NAME + 1] = "";
    // A netCDF variable id has meaning only together with the id of its group, so the two are
    // passed as a pair. The library answers with the bare name, without the group path that
    // label() carries.
    ASSERT_EQ(nc_inq_varname(reader.group(), reader.varid(), name), NC_NOERR);
    EXPECT_STREQ(name, "sst");
}

// A slice of more stored values than one netCDF call reads (4 MiB) comes in bands, each
// value in its place; the file stays open while a reader holds it.
TEST_F(Slices, LargeSlicesComeInBands)
{
    const std::string big = dir.file("big.nc");
    // One row fits in 4 MiB, but two take 4.8 MB and do not. The slice below spans four rows,
    // about 9.6 MB, so it cannot be read in one call.
    const std::size_t rows = 5, columns = 300000; // 2.4 MB of doubles per row
    int ncid = -1, dims[2], varid = -1;
    ASSERT_EQ(nc_create(big.c_str(), NC_NETCDF4, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "row", rows, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "column", columns, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "v", NC_DOUBLE, 2, dims, &varid), NC_NOERR);
    const double fill = -1;
    ASSERT_EQ(nc_put_att_double(ncid, varid, "_FillValue", NC_DOUBLE, 1, &fill), NC_NOERR);
    std::vector<double> values(rows * columns);
    // Each value is its own index, so a misplaced one shows. 300000 leaves remainder 1 when
    // divided by 7, so the fill values shift by one column from row to row and a band put in the
    // wrong row shows too.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 7 == 3 ? fill : static_cast<double>(i);
    ASSERT_EQ(nc_put_var_double(ncid, varid, values.data()), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);

    // The shared pointer is a temporary, so after this statement only the reader can keep the file
    // open for the read below.
    const SliceReader reader(std::make_shared<const OpenNcFile>(big), "v");
    std::vector<double> out(4 * (columns - 1), 0.0);
    // Starting at row 1, column 1 makes the rows of the output one value shorter than those of the
    // file, so the two need different strides. The smallest index read is 300001, so an output
    // element left at its initial 0 counts as wrong.
    reader.readPhysical({1, 1}, {4, columns - 1}, out.data());
    std::size_t wrong = 0;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < columns - 1; ++c) {
            const double want = values[(r + 1) * columns + c + 1];
            const double got = out[r * (columns - 1) + c];
            // Fill values must come back as NaN and the others unchanged. Mismatches are counted
            // and checked once, so a broken read gives one failure and not up to 1.2 million.
            wrong += want == fill ? !std::isnan(got) : got != want;
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Slices, RefusalsSayWhy)
{
    // Gives the message of the exception and stores its cause through the reference. A call that
    // throws nothing yields a text that matches no expected message, so a missing refusal fails
    // the test. Exceptions of other types pass through to GoogleTest.
    const auto failure = [](const std::function<void()> &call, Cause &cause) {
        try {
            call();
        } catch (const GridSamplerError &e) {
            cause = e.cause();
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    const std::string missing = dir.file("missing.nc");
    double out[32];
    const struct {
        std::function<void()> call;
        Cause cause;
        std::string message;
    } cases[] = {
        {[&] { OpenNcFile{missing}; }, Cause::File, "cannot open " + missing + ": No such file or directory"},
        {[&] { SliceReader(file, "geo/nope"); }, Cause::Variable, path + " has no variable geo/nope"},
        {[&] { SliceReader(file, "sea/sst"); }, Cause::Variable, path + " has no group sea (for variable sea/sst)"},
        {[&] { SliceReader(file, "geo/name"); }, Cause::Grid, "geo/name is of type char, not a numeric type"},
        {[&] { SliceReader(file, "geo/odd"); }, Cause::Grid, "geo/odd: its scale_factor is not one number"},
        {[&] {
             SliceReader(file, "geo/sst").readPhysical({0, 0}, {1, 1}, out);
         },
         Cause::Index, "slice of geo/sst: 2 starts and 2 counts for 3 dimensions"},
        {[&] {
             // Only y is out of range here: t ends at 1 + 1 = 2 and x at 0 + 4 = 4, exactly their
             // lengths, which is allowed.
             SliceReader(file, "geo/sst").readPhysical({0, 2, 0}, {1, 2, 4}, out);
         },
         Cause::Index, "slice of geo/sst: indices 2 + 2 of dimension y go beyond its length 3"},
        {[&] {
             // A count of zero does not excuse a start beyond the end: 5 is past the length 4
             // although nothing would be read.
             SliceReader(file, "geo/sst").readStored({0, 0, 5}, {1, 1, 0}, out);
         },
         Cause::Index, "slice of geo/sst: indices 5 + 0 of dimension x go beyond its length 4"},
        {[&] {
             // Multiplying these counts would overflow size_t, so the refusal has to come from
             // checking the dimension by itself. The number in the message is SIZE_MAX where
             // size_t has 64 bits.
             SliceReader(file, "geo/sst").readPhysical({0, 0, 0}, {2, 3, SIZE_MAX}, out);
         },
         Cause::Index, "slice of geo/sst: indices 0 + 18446744073709551615 of dimension x go beyond its length 4"},
    };
    for (const auto &c : cases) {
        Cause cause = Cause::File;
        EXPECT_EQ(failure(c.call, cause), c.message);
        EXPECT_EQ(cause, c.cause) << c.message;
    }
}

} // namespace
