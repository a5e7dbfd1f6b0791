// The failure handler: one table of failures, one or more per module, each run twice. In
// this process, with a handler that throws: the call raises with the module's message and
// category and leaves no netCDF file open. In a child process, with the default handler:
// the process ends with status 1 after writing that same message, byte for byte, on its
// stream.
#include <gtest/gtest.h>

#include <kelvane/cdl_utils.h>
#include <kelvane/failure_handler.h>
#include <kelvane/geo_region.h>
#include <kelvane/global_attrs.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/nc_init_compress.h>
#include <kelvane/scaled_nc_var.h>
#include "tarrow.h"
#include "test_support.h"

#include <ncFile.h>
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What the throwing handler throws: a copy of the failure.
struct Thrown {
    // An own copy of the text, so that it can be read after the handler has been left.
    std::string message;
    std::FILE *stream;
    // Built from the failure's file pointer, which must not be null: each failure provoked with
    // this handler has to name its source file.
    std::string file;
    int line;
    int status;
    kelvane_failure_category category;
};

// Throws out of the library call that failed, so the test sees the failure as a C++ exception and
// the process goes on.
void throwFailure(const kelvane_failure *failure)
{
    throw Thrown{failure->message, failure->stream,      failure->file,
                 failure->line,    failure->exit_status, failure->category};
}

void check(int status)
{
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
}

// A grid of 3 x 4 cells: lat(lat), lon(lon), sst(lat, lon).
void makeGrid(const std::string &path)
{
    int ncid = -1, lat = -1, lon = -1, dims[2], var = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    check(nc_def_dim(ncid, "lat", 3, &dims[0]));
    check(nc_def_dim(ncid, "lon", 4, &dims[1]));
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat));
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon));
    check(nc_def_var(ncid, "sst", NC_FLOAT, 2, dims, &var));
    // Cell centres one degree apart around zero, so the point (0, 0) that a case reads later lies
    // inside the grid.
    const double lats[] = {-1, 0, 1}, lons[] = {-1.5, -0.5, 0.5, 1.5};
    const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // No nc_enddef is needed before this: a netCDF-4 file leaves define mode by itself at the
    // first write.
    check(nc_put_var_double(ncid, lat, lats));
    check(nc_put_var_double(ncid, lon, lons));
    check(nc_put_var_float(ncid, var, values));
    check(nc_close(ncid));
}

// A mask: georegion(lat, lon) of signed bytes, named `maskName`.
void makeMask(const std::string &path, const char *maskName)
{
    int ncid = -1, lat = -1, lon = -1, dims[2], var = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    check(nc_def_dim(ncid, "lat", 2, &dims[0]));
    check(nc_def_dim(ncid, "lon", 2, &dims[1]));
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat));
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon));
    check(nc_def_var(ncid, maskName, NC_BYTE, 2, dims, &var));
    const double axis[] = {0, 1};
    // The same code in all four cells, so a lookup gives 7 whichever cell it settles on.
    const signed char codes[] = {7, 7, 7, 7};
    check(nc_put_var_double(ncid, lat, axis));
    check(nc_put_var_double(ncid, lon, axis));
    check(nc_put_var_schar(ncid, var, codes));
    check(nc_close(ncid));
}

// One failure: how to provoke it in directory `dir`, and what it says. `ids` collects netCDF
// ids the call leaves with the caller, which must be closed after the throw.
struct Case {
    const char *name;
    kelvane_failure_category category;
    bool onStandardOutput;
    // A function, because the messages contain paths in a directory that exists only once the test
    // runs. Only the start is compared, since the rest may hold line numbers or text from a
    // parser.
    std::function<std::string(const kt::TempDir &)> expectedStart; // the message starts so
    // Runs several times, in this process and in a child, each time with a given directory. It
    // therefore has to create the files and set the variables it depends on itself.
    std::function<void(const kt::TempDir &, std::vector<int> &ids)> call;
};

const std::string kTemplateStart = "netcdf x {\n";

// Cases that set an environment variable change it for the whole process, so none may rely on what
// an earlier one left. Where a local object closes its file while the exception passes, no id
// needs collecting.
const Case kCases[] = {
    {"TemplateEndsEarly", KELVANE_FAILURE_TEMPLATE, false,
     [](const kt::TempDir &d) {
         return "-E- CDL template " + d.file("t.cdl") + " ends before its \"dimensions:\" line\n";
     },
     [](const kt::TempDir &d, std::vector<int> &ids) {
         // Only the opening line is written, so the reader meets the end of the file while still
         // looking for "dimensions:".
         kt::writeFile(d.file("t.cdl"), kTemplateStart);
         ncdfFile file;
         try {
             file.cdlCreate(d.file("o.nc").c_str(), d.file("t.cdl").c_str(), 0);
         } catch (...) {
             // The id has to be taken before the object goes out of scope. Throwing again lets the
             // test see the original failure and then check that this id is closed.
             ids.push_back(file.getNcid());
             throw;
         }
     }},
    {"TemplateNotFound", KELVANE_FAILURE_TEMPLATE, true,
     [](const kt::TempDir &d) { return "\"" + d.file("none.cdl") + "\" not found\n"; },
     [](const kt::TempDir &d, std::vector<int> &) {
         ncdfFile().cdlCreate(d.file("o.nc").c_str(), d.file("none.cdl").c_str(), 0);
     }},
    {"TemplateRefusedByNetcdfAfterCreate", KELVANE_FAILURE_NETCDF, false,
     [](const kt::TempDir &) { return "line "; },
     [](const kt::TempDir &d, std::vector<int> &ids) {
         // The second x repeats a dimension name, which netCDF refuses. By then the output file
         // has been created, so this case shows whether it is closed on the way out.
         kt::writeFile(d.file("t.cdl"), kTemplateStart + "dimensions:\n\tx = 2 ;\n\tx = 3 ;\n}\n");
         ncdfFile file;
         try {
             file.cdlCreate(d.file("o.nc").c_str(), d.file("t.cdl").c_str(), 0);
         } catch (...) {
             ids.push_back(file.getNcid());
             throw;
         }
     }},
    {"CatalogueUnparsable", KELVANE_FAILURE_CATALOGUE, false,
     [](const kt::TempDir &d) {
         return "-E- product catalogue " + d.file("pc.json") + ": parse error at offset 1: ";
     },
     [](const kt::TempDir &d, std::vector<int> &) {
         // A single opening brace: the parser has read one character when the text ends, hence the
         // offset 1 in the expected message.
         kt::writeFile(d.file("pc.json"), "{");
         setenv("TARROW_CATALOGUE", d.file("pc.json").c_str(), 1);
         // The deleter releases the record when the lookup below throws, as nothing after that
         // line is reached.
         const std::unique_ptr<ProductInfoRecord, void (*)(ProductInfoRecord *)> record(allocateProductInfo(),
                                                                                        freeProductInfo);
         // The lookup is evaluated while the failure text is being built. If it throws, no test
         // failure is recorded; if it returns, the value found is shown.
         FAIL() << "found " << findProductInfo("sst", 0, record.get());
     }},
    {"ScaledVariableFromUnreadableCatalogue", KELVANE_FAILURE_CATALOGUE, false,
     [](const kt::TempDir &d) { return "-E- product catalogue " + d.file("none.json") + ": cannot open: "; },
     [](const kt::TempDir &d, std::vector<int> &) {
         setenv("TARROW_CATALOGUE", d.file("none.json").c_str(), 1);
         // The destructor of NcFile closes the output file when the exception passes through.
         netCDF::NcFile file(d.file("o.nc"), netCDF::NcFile::replace);
         const netCDF::NcDim x = file.addDim("x", 2);
         newScaledNcVar(file, "sst", {x}, 0);
     }},
    {"MetadataWithoutDataRoot", KELVANE_FAILURE_METADATA, true,
     [](const kt::TempDir &) { return "-E- QRDATAROOT environment variable is not defined.\n"; },
     [](const kt::TempDir &d, std::vector<int> &) {
         makeGrid(d.file("o.nc"));
         // Removed explicitly, because the neighbouring case or the user's environment may have
         // set it.
         unsetenv("QRDATAROOT");
         set_global_attrs(d.file("o.nc"), "", "", "");
     }},
    {"MetadataUnreadable", KELVANE_FAILURE_METADATA, false,
     [](const kt::TempDir &d) { return "Error: reading " + d.path() + "/common/global_metadata.json\n"; },
     [](const kt::TempDir &d, std::vector<int> &) {
         makeGrid(d.file("o.nc"));
         // The directory exists but has no common/global_metadata.json, so the root is found and
         // reading the file fails.
         setenv("QRDATAROOT", d.path().c_str(), 1);
         set_global_attrs(d.file("o.nc"), "", "", "");
     }},
    {"GridReadFails", KELVANE_FAILURE_NETCDF, false,
     [](const kt::TempDir &) { return "-E- libkelvane/nc_gridutils.cpp:"; },
     [](const kt::TempDir &d, std::vector<int> &) {
         makeGrid(d.file("g.nc"));
         // The list of names ends with a null pointer.
         const char *names[] = {"sst", nullptr};
         gridinfo *grid = allocate_gridinfo();
         ASSERT_EQ(init_gridinfo(d.file("g.nc").c_str(), names, grid), 0);
         nc_close(grid->ncid); // the read below then fails
         double value = 0;
         try {
             get_bylatlon(grid, &value, 0.0f, 0.0f);
         } catch (...) {
             // The struct belongs to this case, so it is freed on the way of the exception as well
             // as after a normal return.
             std::free(grid);
             throw;
         }
         std::free(grid);
     }},
    {"RegionMaskWithoutGeoregion", KELVANE_FAILURE_REGION_MASK, false,
     [](const kt::TempDir &) { return "--Error--: variable georegion is not found in the georegion file\n See "; },
     [](const kt::TempDir &d, std::vector<int> &) {
         makeMask(d.file("m.nc"), "region");
         set_georegion_filename(d.file("m.nc"));
         // The mask is loaded by this lookup, not when its file name is set, so the failure comes
         // from here.
         get_georegion(0.0f, 0.0f);
     }},
    {"RegionMaskNotSet", KELVANE_FAILURE_REGION_MASK, false,
     [](const kt::TempDir &) { return "--Error-- libkelvane/geo_region.cpp:"; },
     [](const kt::TempDir &, std::vector<int> &) {
         set_georegion_filename("");
         get_georegion(0.0f, 0.0f);
     }},
    {"TreeLoadOfClosedFile", KELVANE_FAILURE_NETCDF, false,
     [](const kt::TempDir &) { return "-E- libkelvane/nc4utils.cpp:"; },
     [](const kt::TempDir &d, std::vector<int> &) {
         makeGrid(d.file("g.nc"));
         int ncid = -1;
         check(nc_open(d.file("g.nc").c_str(), NC_NOWRITE, &ncid));
         check(nc_close(ncid));
         grp_nc_t tree;
         // The id of a file already closed, so netCDF refuses it when the tree is loaded.
         tree.grpid = ncid;
         load_grp_nc(&tree);
     }},
    {"TreeReadOfNoVariable", KELVANE_FAILURE_ARGUMENT, true,
     [](const kt::TempDir &) { return "-E- readall_var - Hey, you passed in a NULL pointer.\n"; },
     [](const kt::TempDir &, std::vector<int> &) { readall_var(nullptr); }},
    {"StorageRankAboveThree", KELVANE_FAILURE_STORAGE, true,
     [](const kt::TempDir &) { return "Whoops!  Refusing to chunk/compress more than 3 dimensions"; },
     [](const kt::TempDir &, std::vector<int> &) {
         // Four dimensions, one more than the limit. No file is opened for this case: the count
         // alone is expected to cause the refusal.
         const int dims[4] = {0, 1, 2, 3};
         nc_init_compress(0, 0, dims, 4, nullptr, 5);
     }},
};

// Cases print as their names in test output.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

// The id netCDF gives the next file opened: the lowest free one, so any file a failure
// left open changes it.
int nextNcid(const std::string &path)
{
    int ncid = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    // Closed at once, so that the probe itself does not change the number that the next call
    // returns.
    nc_close(ncid);
    return ncid;
}

class FailureHandler : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        makeGrid(probe.file("probe.nc"));
        // Earlier cases set this variable for the whole process, and it would outlast their
        // temporary directories.
        unsetenv("TARROW_CATALOGUE");
    }
    void TearDown() override { kelvane_set_failure_handler(nullptr); }
    // Kept apart from the directory of the case, so that the probe file cannot mix with the files
    // a case creates.
    kt::TempDir probe;
    kt::TempDir dir;
};

TEST_P(FailureHandler, ThrowingHandlerRaisesTheMessageAndLeavesNoFileOpen)
{
    const Case &c = GetParam();
    // The value returned is the handler replaced, so this also checks that the test before put the
    // default back.
    EXPECT_EQ(kelvane_set_failure_handler(throwFailure), kelvane_default_failure_handler);
    const int before = nextNcid(probe.file("probe.nc"));
    std::vector<int> ids;
    try {
        c.call(dir, ids);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Thrown &thrown) {
        // Searching backwards from position 0 can match only at position 0, so this asks whether
        // the message starts with the expected text.
        EXPECT_EQ(thrown.message.rfind(c.expectedStart(dir), 0), 0u) << thrown.message;
        EXPECT_EQ(thrown.category, c.category) << kelvane_failure_category_name(thrown.category);
        EXPECT_EQ(thrown.stream, c.onStandardOutput ? stdout : stderr);
        EXPECT_EQ(thrown.status, 1);
        // The source file is reported relative to the source tree, starting with the directory of
        // one of the two libraries, and not as an absolute path.
        EXPECT_EQ(thrown.file.rfind("libkelvane/", 0) == 0 || thrown.file.rfind("tarrow/", 0) == 0, true)
            << thrown.file;
        EXPECT_GT(thrown.line, 0);
    }
    // netCDF gives a path only for an open id, so an error here means that the file was closed.
    for (const int id : ids) EXPECT_NE(nc_inq_path(id, nullptr, nullptr), NC_NOERR) << "id " << id << " left open";
    EXPECT_EQ(nextNcid(probe.file("probe.nc")), before) << "a file was left open";
}

TEST_P(FailureHandler, DefaultHandlerEndsTheProcessAfterTheSameMessage)
{
    const Case &c = GetParam();
    std::string message;
    kelvane_set_failure_handler(throwFailure);
    // The first run only collects the message, in this process, for the comparison at the end. If
    // nothing is thrown the message stays empty, and that comparison fails.
    try {
        std::vector<int> ids;
        c.call(dir, ids);
    } catch (const Thrown &thrown) {
        message = thrown.message;
    }
    // Has to come before the child starts, because the child is meant to run with the default
    // handler.
    kelvane_set_failure_handler(nullptr);
    kt::TempDir second; // a fresh directory, so that the child meets the same state
    const std::string expected = c.expectedStart(second);
    const kt::ChildResult r = kt::runInChild([&] {
        std::vector<int> ids;
        c.call(second, ids);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    const std::string &stream = c.onStandardOutput ? r.out : r.err;
    EXPECT_EQ(stream.rfind(expected, 0), 0u) << stream;
    // The same text but for the directory's name.
    std::string inProcess = message;
    // Each round searches from the start again, so the loop ends only because the new path does
    // not contain the old one.
    for (size_t at = inProcess.find(dir.path()); at != std::string::npos; at = inProcess.find(dir.path()))
        inProcess.replace(at, dir.path().size(), second.path());
    // Equality of the whole stream, not just of its start: the default handler adds nothing before
    // or after the message.
    EXPECT_EQ(stream, inProcess);
}

INSTANTIATE_TEST_SUITE_P(Modules, FailureHandler, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A mask that failed to load is not kept: the next lookup loads the mask set then. In a
// child, since the mask that loads stays for the rest of the process.
TEST(FailureHandlerRegionMask, AFailedLoadLeavesNoMaskBehind)
{
    kt::TempDir d;
    makeMask(d.file("bad.nc"), "region");
    makeMask(d.file("good.nc"), "georegion");
    const kt::ChildResult r = kt::runInChild([&] {
        kelvane_set_failure_handler(throwFailure);
        set_georegion_filename(d.file("bad.nc"));
        // Two attempts, because a mask kept after the first failure would let the second lookup
        // get by without loading.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                get_georegion(0.0f, 0.0f);
                // Distinct statuses tell the ways to fail apart: 2 when a lookup in the bad mask
                // returned, 3 when the good mask gave another code than 7.
                std::exit(2);
            } catch (const Thrown &) {
            }
        }
        set_georegion_filename(d.file("good.nc"));
        std::exit(get_georegion(0.0f, 0.0f) == 7 ? 0 : 3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string loading = "Loading the georegion file: ";
    // One line for each lookup: the bad file is loaded twice and the good one once, which shows
    // that nothing was kept between the attempts.
    EXPECT_EQ(r.out, loading + d.file("bad.nc") + "\n" + loading + d.file("bad.nc") + "\n" + loading +
                         d.file("good.nc") + "\n");
}

TEST(FailureHandlerSetting, ReturnsThePreviousHandlerAndNamesEveryCategory)
{
    EXPECT_EQ(kelvane_set_failure_handler(throwFailure), kelvane_default_failure_handler);
    // The C++ and the C function share one setting: this call returns the handler that the C
    // function installed.
    EXPECT_EQ(kelvane::setFailureHandler(kelvane_default_failure_handler), throwFailure);
    // Null selects the default handler, and the value returned is the handler replaced, never null
    // in these three calls.
    EXPECT_EQ(kelvane_set_failure_handler(nullptr), kelvane_default_failure_handler);
    const std::vector<std::pair<kelvane_failure_category, std::string>> names = {
        {KELVANE_FAILURE_TEMPLATE, "template"},
        {KELVANE_FAILURE_NETCDF, "netCDF"},
        {KELVANE_FAILURE_CATALOGUE, "catalogue"},
        {KELVANE_FAILURE_METADATA, "metadata"},
        {KELVANE_FAILURE_ALLOCATION, "allocation"},
        {KELVANE_FAILURE_REGION_MASK, "region mask"},
        {KELVANE_FAILURE_STORAGE, "storage"},
        {KELVANE_FAILURE_ARGUMENT, "argument"},
        {static_cast<kelvane_failure_category>(0), "unknown"}};
    // The last pair casts 0, which is none of the categories, and expects a name for it all the
    // same.
    for (const auto &[category, name] : names) EXPECT_EQ(kelvane_failure_category_name(category), name);
}

// A handler's exception reaches the caller as it was thrown, once, even when it is a standard
// exception thrown where the library catches its own (the metadata file's parse).
int handlerCalls = 0;

TEST(FailureHandlerSetting, AStandardExceptionOfTheHandlerPassesThroughOnce)
{
    kt::TempDir d;
    makeGrid(d.file("o.nc"));
    setenv("QRDATAROOT", d.path().c_str(), 1);
    // Captures nothing, so that it converts to the plain function pointer the setter takes. For
    // this reason the counter is a global.
    kelvane_set_failure_handler([](const kelvane_failure *failure) {
        ++handlerCalls;
        throw std::runtime_error(failure->message);
    });
    try {
        set_global_attrs(d.file("o.nc"), "", "", "");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Error: reading " + d.path() + "/common/global_metadata.json\n");
    }
    // If the library caught the handler's exception as one of its own parse errors and reported it
    // again, the count would be 2.
    EXPECT_EQ(handlerCalls, 1);
    kelvane_set_failure_handler(nullptr);
}

// A handler that returns: the process ends with the failure's status, and nothing written.
TEST(FailureHandlerSetting, AHandlerThatReturnsEndsTheProcessWithoutTheMessage)
{
    const kt::ChildResult r = kt::runInChild([] {
        // Neither throws nor exits. After it returns the library still ends the process, with the
        // failure's status 1, so the failing call does not return to its caller. The message is
        // written by the default handler only, hence the two empty streams.
        kelvane_set_failure_handler([](const kelvane_failure *) {});
        readall_var(nullptr);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

} // namespace
