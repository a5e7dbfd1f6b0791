// Failure paths of the netCDF calls the library makes, provoked for real: files created where
// none can be made, files written through a read-only handle, files cut short or removed
// under an open handle, and a file system that runs out of room (a file size limit of the
// process, which fails writes the way a full disk does, and /dev/full for the text streams).
//
// Tests run as root, which no permission bit stops: the places where nothing can be created
// are a missing directory, a path under a regular file, and /proc.
#include <gtest/gtest.h>

#include <kelvane/cdl_utils.h>
#include <kelvane/createNCDF.h>
#include <kelvane/geo_region.h>
#include <kelvane/global_attrs.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/nc_init_compress.h>
#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_var.h>
#include "test_support.h"

#include <ncException.h>
#include <netcdf.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace {

#define NC_OK(call) ASSERT_EQ(NC_NOERR, (call))

constexpr size_t kRows = 18;
constexpr size_t kColumns = 36;

bool matches(const std::string &text, const std::string &pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

// A grid file: "var"(lat, lon) of doubles (the value of cell (i, j) is 100 i + j), the
// coordinate variables "lat" and "lon" (10-degree cells, a global grid) and a byte mask
// "georegion"(lat, lon) of 1s. The two 2-D variables are stored in chunks: a read of chunked
// data goes through HDF5's chunk index, which a shortened file no longer holds (contiguous
// data past the end of a shortened file reads as zeros, without an error).
void makeGridFile(const std::string &path)
{
    int ncid = -1, dims[2], var = -1, mask = -1, lat = -1, lon = -1;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_def_dim(ncid, "lat", kRows, &dims[0]));
    NC_OK(nc_def_dim(ncid, "lon", kColumns, &dims[1]));
    const size_t chunks[2] = {6, 6};
    NC_OK(nc_def_var(ncid, "var", NC_DOUBLE, 2, dims, &var));
    NC_OK(nc_def_var_chunking(ncid, var, NC_CHUNKED, chunks));
    NC_OK(nc_def_var(ncid, "georegion", NC_BYTE, 2, dims, &mask));
    NC_OK(nc_def_var_chunking(ncid, mask, NC_CHUNKED, chunks));
    NC_OK(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat));
    NC_OK(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon));

    std::vector<double> values(kRows * kColumns), lats(kRows), lons(kColumns);
    std::vector<signed char> ones(kRows * kColumns, 1);
    for (size_t i = 0; i < kRows; ++i) {
        lats[i] = -85.0 + 10.0 * static_cast<double>(i);
        for (size_t j = 0; j < kColumns; ++j)
            values[i * kColumns + j] = 100.0 * static_cast<double>(i) + static_cast<double>(j);
    }
    for (size_t j = 0; j < kColumns; ++j) lons[j] = -175.0 + 10.0 * static_cast<double>(j);
    NC_OK(nc_put_var_double(ncid, var, values.data()));
    NC_OK(nc_put_var_schar(ncid, mask, ones.data()));
    NC_OK(nc_put_var_double(ncid, lat, lats.data()));
    NC_OK(nc_put_var_double(ncid, lon, lons.data()));
    NC_OK(nc_close(ncid));
}

// The first line of the message of the netCDF-C++4 exception that `body` throws (the rest
// names netCDF-C++4's own source line); fails the test for any other outcome.
std::string ncErrorOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const netCDF::exceptions::NcException &e) {
        const std::string what = e.what();
        return what.substr(0, what.find('\n') + 1);
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

void shorten(const std::string &path)
{
    ASSERT_EQ(0, truncate(path.c_str(), 0)) << std::strerror(errno);
}

// A template with one root dimension and one group with one variable.
const char kTemplate[] = "dimensions:\n"
                         "\tn = 4 ;\n"
                         "\n"
                         "group: g {\n"
                         "  variables:\n"
                         "\tint v(n) ;\n"
                         "\t\tv:long_name = \"value\" ;\n"
                         "} // group g\n"
                         "}\n";

// In a child process: writes to files stop at `bytes` and fail from there on (EFBIG), as
// on a full disk; the signal such a write raises is ignored so that the call sees the error.
void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(126);
}

// ---- creating where no file can be made ------------------------------------------------

struct UnwritablePlace {
    const char *name;
    std::function<std::string(const kt::TempDir &)> path;
};

class UnwritablePath : public ::testing::TestWithParam<UnwritablePlace> {
protected:
    void SetUp() override
    {
        kt::writeFile(dir.file("plain"), "a regular file\n");
        kt::writeFile(dir.file("t.cdl"), kTemplate);
        target = GetParam().path(dir);
    }

    kt::TempDir dir;
    std::string target;
};

const UnwritablePlace kUnwritablePlaces[] = {
    {"MissingDirectory", [](const kt::TempDir &d) { return d.file("missing/out.nc"); }},
    {"UnderARegularFile", [](const kt::TempDir &d) { return d.file("plain/out.nc"); }},
    {"InProc", [](const kt::TempDir &) { return std::string("/proc/kelvane-fault-injection.nc"); }},
};

// netCDF-4 reports every refused create as "Permission denied", whatever the reason.
TEST_P(UnwritablePath, TemplateBuildsEndWithTheCreateStatus)
{
    const std::string cdl = dir.file("t.cdl");
    const char *names[] = {"n"};
    const size_t sizes[] = {4};
    const std::function<void()> builds[] = {
        [&] { ncdfFile().cdlCreate(target.c_str(), cdl.c_str(), 0); },
        [&] { ncdfFile().cdlCreateDim(target.c_str(), cdl.c_str(), names, sizes, 1, 1); },
    };
    for (const auto &build : builds) {
        const kt::ChildResult r = kt::runInChild(build);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(matches(r.err, "line [0-9]+ of \\S*cdl_utils\\.cpp: Permission denied\n")) << r.err;
    }
}

TEST_P(UnwritablePath, ScaledFileCreationThrows)
{
    for (const auto mode : {netCDF::NcFile::replace, netCDF::NcFile::newFile})
        EXPECT_EQ("Permission denied\n", ncErrorOf([&] { ScaledNcFile file(target, mode); }));
}

void PrintTo(const UnwritablePlace &place, std::ostream *os)
{
    *os << place.name;
}

INSTANTIATE_TEST_SUITE_P(FaultInjection, UnwritablePath, ::testing::ValuesIn(kUnwritablePlaces),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- writing through a read-only handle -------------------------------------------------

class ReadOnlyFile : public ::testing::Test {
protected:
    void SetUp() override { makeGridFile(path); }

    // The 648 values of "var", read with netCDF-C.
    std::vector<double> storedValues()
    {
        std::vector<double> values(kRows * kColumns);
        int ncid = -1, varid = -1;
        EXPECT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &ncid));
        EXPECT_EQ(NC_NOERR, nc_inq_varid(ncid, "var", &varid));
        EXPECT_EQ(NC_NOERR, nc_get_var_double(ncid, varid, values.data()));
        nc_close(ncid);
        return values;
    }

    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
};

TEST_F(ReadOnlyFile, ScaledVarWritesThrowAndChangeNothing)
{
    const std::vector<double> before = storedValues();
    {
        ScaledNcFile file(path, netCDF::NcFile::read);
        ScaledNcVar var = file.getVar("var");
        const std::vector<double> zeros(kRows * kColumns, 0.0);
        // netCDF 4.9.0 names the refused data write an HDF error, the refused definitions a
        // write to a read-only file.
        EXPECT_EQ("NetCDF: HDF error\n", ncErrorOf([&] { var.putVar(zeros.data()); }));
        EXPECT_EQ("NetCDF: HDF error\n", ncErrorOf([&] { var.putVar({0, 0}, {1, 1}, zeros.data()); }));
        EXPECT_EQ("NetCDF: Write to read only\n", ncErrorOf([&] { var.setScaleFactors(0.5, 1.0, -999.0); }));
        EXPECT_EQ("NetCDF: Write to read only\n", ncErrorOf([&] { var.assignFillValue(-999.0); }));
        EXPECT_DOUBLE_EQ(-32767.0, var.fillValue); // unchanged by the refused definition
    }
    EXPECT_EQ(before, storedValues());
    int ncid = -1, varid = -1, natts = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    NC_OK(nc_inq_varid(ncid, "var", &varid));
    NC_OK(nc_inq_varnatts(ncid, varid, &natts));
    EXPECT_EQ(0, natts);
    nc_close(ncid);
}

// The definitions of createNCDF and nc_init_compress report the refusal on standard output
// with their own source location, then end the process.
TEST_F(ReadOnlyFile, DefinitionsEndTheProcess)
{
    struct Case {
        const char *what;
        std::function<void(int ncid)> define;
        const char *message;
    };
    const Case cases[] = {
        {"createNCDF",
         [](int ncid) {
             const int dim = 0;
             createNCDF(ncid, "added", "an added variable", "", "", nullptr, 0.0, 0.0, "", "", NC_INT, 1, &dim,
                        nullptr);
         },
         "-E- \\S*createNCDF\\.cpp [0-9]+: NetCDF: Write to read only for added\n"},
        {"nc_init_compress",
         [](int ncid) {
             int varid = -1, dims[2] = {-1, -1};
             nc_inq_varid(ncid, "var", &varid);
             nc_inq_vardimid(ncid, varid, dims);
             size_t chunks[2] = {6, 6};
             nc_init_compress(ncid, varid, dims, 2, chunks, 5);
         },
         "-E- \\S*nc_init_compress\\.cpp [0-9]+: NetCDF: Write to read only \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kt::ChildResult r = kt::runInChild([&] {
            int ncid = -1;
            if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) std::_Exit(125);
            c.define(ncid);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(matches(r.out, c.message)) << r.out;
        EXPECT_EQ("", r.err);
    }
}

// ---- files shortened or removed under an open handle -----------------------------------

class ShortenedFile : public ::testing::Test {
protected:
    void SetUp() override { makeGridFile(path); }

    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
};

TEST_F(ShortenedFile, TreeReadEndsTheProcess)
{
    const kt::ChildResult r = kt::runInChild([&] {
        int ncid = -1;
        if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) std::_Exit(125);
        grp_nc_t root{};
        root.grpid = ncid;
        load_grp_nc(&root);
        var_nc_t *var = nullptr;
        for (int i = 0; i < root.nvars; ++i)
            if (std::strcmp(root.vars[i].name, "var") == 0) var = &root.vars[i];
        if (var == nullptr) std::_Exit(125);
        shorten(path);
        readall_var(var);
        std::printf("read\n");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(matches(r.err, "-E- \\S*nc4utils\\.cpp:[0-9]+: NetCDF: HDF error\n")) << r.err;
}

TEST_F(ShortenedFile, GridLookupsEndTheProcess)
{
    struct Case {
        const char *what;
        std::function<void(gridinfo *)> lookup;
    };
    const Case cases[] = {
        {"get_bylatlon",
         [](gridinfo *g) {
             double v = 0;
             get_bylatlon(g, &v, 0.0f, 0.0f);
         }},
        {"interp_gridvar",
         [](gridinfo *g) {
             double v = 0;
             interp_gridvar(g, &v, 0.0f, 0.0f);
         }},
        {"get_grid_area",
         [](gridinfo *g) {
             gridarea area{};
             get_grid_area(g, &area, 20.0f, -20.0f, 20.0f, -20.0f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        makeGridFile(path);
        const kt::ChildResult r = kt::runInChild([&] {
            const char *names[] = {"var", nullptr};
            gridinfo *grid = allocate_gridinfo();
            if (init_gridinfo(path.c_str(), names, grid) != 0) std::_Exit(125);
            shorten(path);
            c.lookup(grid);
            std::printf("looked up\n");
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(matches(r.err, "-E- \\S*nc_gridutils\\.cpp:[0-9]+: NetCDF: HDF error\n")) << r.err;
    }
}

TEST_F(ShortenedFile, ScaledVarReadThrows)
{
    ScaledNcFile file(path, netCDF::NcFile::read);
    ScaledNcVar var = file.getVar("var");
    shorten(path);
    std::vector<double> values(kRows * kColumns);
    EXPECT_THROW(var.getVar(values.data()), netCDF::exceptions::NcHdfErr);
    EXPECT_FALSE(var.scaleFactorsSet); // a failed read loads no packing parameters
}

// The first lookup loads the mask; after close_georegion_file the next one reopens the file,
// which by then has been cut short.
TEST_F(ShortenedFile, GeoregionReopenThrows)
{
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(path);
        std::cout << get_georegion(10.0f, 10.0f) << "\n";
        close_georegion_file();
        shorten(path);
        try {
            get_georegion(20.0f, 20.0f);
        } catch (const netCDF::exceptions::NcException &e) {
            const std::string what = e.what();
            std::cout << what.substr(0, what.find('\n') + 1);
        }
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Loading the georegion file: " + path + "\n1\nNetCDF: Unknown file format\n", r.out);
    EXPECT_EQ("", r.err);
}

// A removed file lives on while it is open: the reads go on and find every value.
TEST(RemovedFile, OpenHandlesStillReadTheValues)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    makeGridFile(path);
    int ncid = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    grp_nc_t root{};
    root.grpid = ncid;
    load_grp_nc(&root);
    gridinfo *grid = allocate_gridinfo();
    const char *names[] = {"var", nullptr};
    ASSERT_EQ(0, init_gridinfo(path.c_str(), names, grid));
    ASSERT_EQ(0, unlink(path.c_str()));

    var_nc_t *var = nullptr;
    for (int i = 0; i < root.nvars; ++i)
        if (std::strcmp(root.vars[i].name, "var") == 0) var = &root.vars[i];
    ASSERT_NE(nullptr, var);
    EXPECT_EQ(0, readall_var(var));
    const double *values = static_cast<const double *>(var->data);
    EXPECT_EQ(1735.0, values[kRows * kColumns - 1]); // row 17, column 35
    double value = 0;
    EXPECT_EQ(0, get_bylatlon(grid, &value, -85.0f, -175.0f));
    EXPECT_EQ(0.0, value);
    EXPECT_EQ(0, get_bylatlon(grid, &value, 85.0f, 175.0f));
    EXPECT_EQ(1735.0, value);

    free_grp_nc(&root);
    nc_close(ncid);
    nc_close(grid->ncid);
    std::free(grid);
}

// ---- a full file system ------------------------------------------------------------------

// Runs a write that fails on a full file system, printing "NcHdfErr" for netCDF-C++4's
// HDF error exception.
template <typename Write>
void printIfHdfError(Write write)
{
    try {
        write();
    } catch (const netCDF::exceptions::NcHdfErr &) {
        std::cout << "NcHdfErr\n";
    }
}

// The child saw the HDF error, and netCDF-C++4's destructor then reported the failed close
// of the incomplete file.
void expectHdfErrorAndFailedClose(const kt::ChildResult &r)
{
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("NcHdfErr\n", r.out);
    EXPECT_TRUE(matches(r.err, "NetCDF: HDF error\nfile: ncFile\\.cpp +line: *[0-9]+\n")) << r.err;
}

TEST(FullDisk, ScaledVarWriteThrows)
{
    kt::TempDir dir;
    const std::string path = dir.file("big.nc");
    const kt::ChildResult r = kt::runInChild([&] {
        limitFileSize(1 << 20);
        ScaledNcFile file(path, netCDF::NcFile::replace);
        ScaledNcVar var = file.addVar("x", netCDF::ncDouble, file.addDim("n", 1 << 20));
        const std::vector<double> values(1 << 20, 1.5); // 8 MiB
        printIfHdfError([&] { var.putVar(values.data()); });
    });
    expectHdfErrorAndFailedClose(r);
}

// The attributes go to the file when it is closed: a file that cannot grow fails there, and
// the exception reaches the caller.
TEST(FullDisk, GlobalAttributesThrowWhenTheFileCannotGrow)
{
    kt::TempDir dir;
    const std::string path = dir.file("product.nc");
    const std::string root = dir.file("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, mkdir((root + "/common").c_str(), 0755));
    kt::writeFile(root + "/common/global_metadata.json", "{\"summary\": \"" + std::string(20000, 's') + "\"}");
    int ncid = -1;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_close(ncid));
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));

    const kt::ChildResult r = kt::runInChild([&] {
        setenv("QRDATAROOT", root.c_str(), 1);
        limitFileSize(static_cast<rlim_t>(st.st_size));
        printIfHdfError([&] { set_global_attrs(path, "history", "10.0000/doi", "1.0"); });
    });
    expectHdfErrorAndFailedClose(r);
}

// On a full disk the template's definitions are written when the file is closed; that write
// fails, and close() passes netCDF's status on instead of taking the unreadable file for a
// finished one.
TEST(FullDisk, TemplateBuildReportsAFailedClose)
{
    kt::TempDir dir;
    const std::string cdl = dir.file("t.cdl");
    const std::string out = dir.file("out.nc");
    kt::writeFile(cdl, "dimensions:\n\tn = 1000 ;\n\ngroup: g {\n  variables:\n\tint v(n) ;\n\t\tv:long_name = \"" +
                           std::string(30000, 'y') + "\" ;\n} // group g\n}\n");
    const kt::ChildResult r = kt::runInChild([&] {
        limitFileSize(8000);
        ncdfFile file;
        file.cdlCreate(out.c_str(), cdl.c_str(), 0);
        std::cout << "close: " << file.close() << "\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(matches(r.out, "(.*\n)*close: " + std::to_string(NC_EHDFERR) + "\n")) << r.out;
    EXPECT_EQ("", r.err);
}

// Text written to a full device is lost; the dump and the builder's progress lines do not
// check for that, and the calls still end normally.
TEST(FullDisk, TextOnAFullDeviceEndsNormally)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    makeGridFile(path);
    kt::writeFile(dir.file("t.cdl"), kTemplate);
    const std::function<void()> writers[] = {
        [&] {
            int ncid = -1;
            nc_open(path.c_str(), NC_NOWRITE, &ncid);
            grp_nc_t root{};
            root.grpid = ncid;
            load_grp_nc(&root);
            print_grp_nc(root);
            free_grp_nc(&root);
            nc_close(ncid);
        },
        [&] {
            ncdfFile file;
            file.cdlCreate(dir.file("out.nc").c_str(), dir.file("t.cdl").c_str(), 0);
            file.close();
        },
    };
    for (const auto &write : writers) {
        const kt::ChildResult r = kt::runInChild([&] {
            if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(125);
            write();
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
    }
}

// ---- found by fuzzing -------------------------------------------------------------------

// netCDF 4.9.0 leaves the elements of a string variable that lie beyond its stored extent
// (here along an unlimited dimension grown by another variable) unset while reporting
// success; the loader must not follow whatever pointers its fresh buffer held.
TEST(FuzzFinding, StringsBeyondTheirStoredExtentReadAsEmpty)
{
    kt::TempDir dir;
    const std::string path = dir.file("strings.nc");
    int ncid = -1, t = -1, grow = -1, s = -1;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_def_dim(ncid, "t", NC_UNLIMITED, &t));
    NC_OK(nc_def_var(ncid, "grow", NC_INT, 1, &t, &grow));
    const int four[4] = {1, 2, 3, 4};
    const size_t start[2] = {0, 0}, four_count[1] = {4}, one_count[2] = {1, 1};
    NC_OK(nc_put_vara_int(ncid, grow, start, four_count, four));
    const int dims[2] = {t, t};
    NC_OK(nc_def_var(ncid, "s", NC_STRING, 2, dims, &s));
    const char *text[1] = {"x"};
    NC_OK(nc_put_vara_string(ncid, s, start, one_count, text));
    NC_OK(nc_close(ncid));

    const kt::ChildResult r = kt::runInChild([&] {
        mallopt(M_PERTURB, 0xa5); // fresh heap blocks hold no accidental NULs
        int id = -1;
        if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) std::_Exit(125);
        grp_nc_t root{};
        root.grpid = id;
        load_grp_nc(&root);
        var_nc_t *var = nullptr;
        for (int i = 0; i < root.nvars; ++i)
            if (std::strcmp(root.vars[i].name, "s") == 0) var = &root.vars[i];
        if (var == nullptr) std::_Exit(125);
        readall_var(var);
        const char *const *values = static_cast<const char *const *>(var->data);
        for (int i = 0; i < 16; ++i) std::cout << (values[i] ? values[i] : "(null)") << ";";
        free_grp_nc(&root);
        nc_close(id);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(matches(r.out, "x;((|\\(null\\));){15}")) << r.out;
    EXPECT_EQ("", r.err);
}

// Longitudes from -1.8e308 to 1e37 over four columns have a finite spacing, but half a cell
// beyond the first one is -inf: every longitude would lie "on" the grid at an infinite index
// (converted to size_t, undefined behaviour that clang's -fsanitize=float-cast-overflow
// reports). Such a grid is refused.
TEST(FuzzFinding, GridEdgesBeyondTheDoubleRangeAreRefused)
{
    kt::TempDir dir;
    const std::string path = dir.file("edges.nc");
    int ncid = -1, dims[2], var = -1, lat = -1, lon = -1;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    NC_OK(nc_def_dim(ncid, "lat", 2, &dims[0]));
    NC_OK(nc_def_dim(ncid, "lon", 4, &dims[1]));
    NC_OK(nc_def_var(ncid, "var", NC_DOUBLE, 2, dims, &var));
    NC_OK(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat));
    NC_OK(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon));
    const double lats[2] = {10.0, 20.0};
    const double lons[4] = {-1.7976931348623157e308, 0.0, 0.0, 1e37};
    const std::vector<double> values(8, 1.0);
    NC_OK(nc_put_var_double(ncid, var, values.data()));
    NC_OK(nc_put_var_double(ncid, lat, lats));
    NC_OK(nc_put_var_double(ncid, lon, lons));
    NC_OK(nc_close(ncid));

    const kt::ChildResult r = kt::runInChild([&] {
        const char *names[] = {"var", nullptr};
        gridinfo *grid = allocate_gridinfo();
        std::cout << init_gridinfo(path.c_str(), names, grid) << "\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("1\n", r.out);
    EXPECT_TRUE(matches(r.err, "-E- \\S*nc_gridutils\\.cpp:[0-9]+: Longitude axis of " + path +
                                   " has edges beyond the range of doubles\\.\n"))
        << r.err;
}

} // namespace
