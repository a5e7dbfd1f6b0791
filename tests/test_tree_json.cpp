// The JSON document of a group tree: exact text for a small file, the schema and a
// cross-check against netCDF4-python for fixture files, and the refusals.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <kelvane/cdl_utils.h>
#include "nc_attributes.h"
#include "test_support.h"
#include <kelvane/tree_json.h>
#include <kelvane/variable_path.h>

namespace {

using kt::shellQuote;

const std::string kSchema = std::string(KT_SOURCE_DIR) + "/../libkelvane/tree_json.schema.json";
// The Python side has two modes: "make" writes the fixture file, "check" compares a document with
// the schema and with the file it came from.
const std::string kCheck = std::string(KT_SOURCE_DIR) + "/python/tree_json_check.py";
const std::string kExamples = std::string(KT_SOURCE_DIR) + "/../examples/data";

// Builds netCDF files from CDL in a directory of its own and hands the resulting documents to the
// Python check.
class TreeJson : public ::testing::Test {
protected:
    kt::TempDir dir;

    // The -4 option asks for the netCDF-4 format, which groups and int64 need.
    std::string ncgen(const std::string &name, const std::string &cdlPath)
    {
        const std::string nc = dir.file(name + ".nc");
        const kt::ChildResult made =
            kt::runCommand(std::string(kt::ncgen) + " -4 -o " + shellQuote(nc) + " " + shellQuote(cdlPath));
        // ASSERT_EQ cannot be used in a function that returns a value. After a failure the path is
        // still returned, and opening it then fails in the caller.
        EXPECT_EQ(made.status, 0) << made.err;
        return nc;
    }
    std::string ncgenText(const std::string &name, const std::string &cdl)
    {
        kt::writeFile(dir.file(name + ".cdl"), cdl);
        return ncgen(name, dir.file(name + ".cdl"));
    }

    // Writes the document of `path` and checks it against the schema and the file.
    void expectValidAndFaithful(const std::string &path, const kelvane::TreeJsonOptions &options)
    {
        // Overwritten by each call, so after a failure it holds the last document written.
        const std::string document = dir.file("document.json");
        kt::writeFile(document, kelvane::treeJson(path, options));
        // The script is told whether the document holds physical values, so that it compares with
        // the same kind of data from the file.
        const kt::ChildResult r = kt::runCommand(shellQuote(kt::python3) + " " + shellQuote(kCheck) + " check " +
                                                 shellQuote(kSchema) + " " + shellQuote(path) + " " +
                                                 shellQuote(document) + (options.physical ? " --physical" : ""));
        EXPECT_EQ(r.status, 0) << path << "\n" << r.out << r.err;
        // The script must also be silent: any output counts as a failure, even with status 0.
        EXPECT_EQ(r.out, "") << path;
    }
};

TEST_F(TreeJson, ExactTextOfASmallFile)
{
    // The small file packs the awkward cases together: a fill value in the data, a NUL inside a
    // text, floats without an exact decimal form, a scalar, an unlimited dimension without records
    // and an empty group.
    const std::string file = ncgenText("small", "netcdf small {\n"
                                                "dimensions:\n  x = 3 ;\n  t = UNLIMITED ;\n"
                                                "variables:\n  float v(x) ;\n    v:_FillValue = -999.f ;\n"
                                                "  int64 n ;\n"
                                                "// global attributes:\n    :title = \"a\\000b\" ;\n"
                                                "    :ratio = 0.1f, 1e+08f ;\n"
                                                "data:\n  v = 0.1, _, 3 ;\n  n = -9223372036854775807 ;\n"
                                                "group: g {\n  } // group g\n}\n");
    kelvane::TreeJsonOptions options;
    options.pretty = false;
    // A plain name and a path from the root both select root variables. In the result the "_" of v
    // becomes null, 0.1f is written as 0.1 and not with the digits of its double value, and the
    // scalar n has no brackets.
    options.dataVariables = {"v", "/n"};
    EXPECT_EQ(kelvane::treeJson(file, options),
              "{\"dimensions\":{\"x\":{\"length\":3,\"unlimited\":false},"
              "\"t\":{\"length\":0,\"unlimited\":true}},"
              "\"variables\":{\"v\":{\"type\":\"float\",\"dimensions\":[\"x\"],"
              "\"attributes\":{\"_FillValue\":{\"type\":\"float\",\"data\":[-999]}},"
              "\"data\":[0.1,null,3]},"
              "\"n\":{\"type\":\"int64\",\"dimensions\":[],\"attributes\":{},"
              "\"data\":-9223372036854775807}},"
              "\"attributes\":{\"title\":{\"type\":\"char\",\"data\":\"a\\u0000b\"},"
              "\"ratio\":{\"type\":\"float\",\"data\":[0.1,1e+08]}},"
              "\"groups\":{\"g\":{\"dimensions\":{},\"variables\":{},\"attributes\":{},\"groups\":{}}}}\n");
}

// Every type, NaN and infinities, int64/uint64 extremes, strings, char rows, packing, fill
// values, nested groups and an unlimited dimension: stored and physical data.
TEST_F(TreeJson, FixtureWithEveryKindOfValue)
{
    const std::string file = dir.file("fixture.nc");
    const kt::ChildResult made =
        kt::runCommand(shellQuote(kt::python3) + " " + shellQuote(kCheck) + " make " + shellQuote(file));
    // Without the fixture there is nothing to check, so the test stops here.
    ASSERT_EQ(made.status, 0) << made.err;
    kelvane::TreeJsonOptions options;
    options.dataVariables = {"t", "packed", "scalar", "label", "/sub/words", "flt"};
    expectValidAndFaithful(file, options);
    // The same options go on with other variables, now unpacked; the first call compared the
    // stored values.
    options.physical = true;
    options.dataVariables = {"packed", "/sub/flt"};
    expectValidAndFaithful(file, options);
}

TEST_F(TreeJson, TemplatesAndSampleData)
{
    kelvane::TreeJsonOptions options;
    const std::vector<std::string> files = {
        ncgen("cross_ocean", std::string(KT_SOURCE_DIR) + "/cdl/cross_ocean.cdl"),
        ncgen("cross_types", std::string(KT_SOURCE_DIR) + "/cdl/cross_types.cdl")};
    // No data variables are set yet, so these documents are checked for their structure and
    // attributes alone.
    for (const std::string &file : files) expectValidAndFaithful(file, options);

    const kt::ChildResult samples = kt::runCommand(shellQuote(KT_MAKE_SAMPLES) + " " + shellQuote(dir.path()));
    ASSERT_EQ(samples.status, 0) << samples.err;
    // Stays set for both sample files, so each of them must have a lat and a lon.
    options.dataVariables = {"lat", "lon"};
    expectValidAndFaithful(dir.file("sample_grid.nc"), options);
    expectValidAndFaithful(dir.file("sample_mask.nc"), options);

    const std::string product = dir.file("product.nc");
    // The builder prints its account and may end the process, so it runs in a child, and the
    // result of close() comes back as the exit status.
    const kt::ChildResult built = kt::runInChild([&] {
        ncdfFile file;
        const char *names[] = {"number_of_lines", "pixels_per_line", "number_of_bands"};
        // Runs parallel to names. The 0 gives number_of_bands as unlimited, so the document is
        // also checked for such a dimension in a built product.
        size_t sizes[] = {2, 3, 0};
        const std::string cdl = kExamples + "/templates/sample_product.cdl";
        file.cdlCreateDim(product.c_str(), cdl.c_str(), names, sizes, 3, 0);
        std::exit(file.close());
    });
    ASSERT_EQ(built.status, 0) << built.err;
    options.dataVariables = {"wavelength", "chlor_a"};
    expectValidAndFaithful(product, options);
}

// Names are resolved before the first byte is written, so a caller never gets half a document
// along with the exception.
TEST_F(TreeJson, RefusalsWriteNothing)
{
    const std::string file = ncgenText("one", "netcdf one {\nvariables:\n  int v ;\n"
                                              "group: g {\n  variables:\n    int w ;\n  } // group g\n}\n");
    int ncid = -1;
    ASSERT_EQ(nc_open(file.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    // Four ways to miss: a name that is nowhere, w looked for at the root though it is in g, v
    // looked for in g though it is at the root, and a group that does not exist.
    for (const char *name : {"nope", "/w", "/g/v", "h/w"}) {
        kelvane::TreeJsonOptions options;
        // The valid v comes first, so a writer that resolved names while writing would already
        // have put out something.
        options.dataVariables = {"v", name};
        std::ostringstream out;
        EXPECT_EQ(kt::messageOf<std::invalid_argument>([&] { kelvane::writeTreeJson(out, ncid, options); }),
                  std::string("no variable named ") + name);
        EXPECT_EQ(out.str(), "");
    }
    kelvane::TreeJsonOptions malformed;
    // A malformed path is told apart from an unknown name: it has its own exception type, and the
    // message gives the reason.
    malformed.dataVariables = {"v", "g/w/"};
    std::ostringstream out;
    EXPECT_EQ(kt::messageOf<kelvane::VariablePathError>([&] { kelvane::writeTreeJson(out, ncid, malformed); }),
              "no variable at the path \"g/w/\": it ends with \"/\" (a variable path ends with a name)");
    EXPECT_EQ(out.str(), "");
    nc_close(ncid);

    // The name ends in .nc but the content is text, so the refusal comes from the netCDF library,
    // whose message is passed on after the path.
    kt::writeFile(dir.file("text.nc"), "not netCDF\n");
    EXPECT_EQ(kt::messageOf<std::runtime_error>([&] { kelvane::treeJson(dir.file("text.nc"), {}); }),
              "cannot open " + dir.file("text.nc") + ": NetCDF: Unknown file format");
}

} // namespace
