// The library's main job end to end on the bundled sample data:
//   1. create a product file from a CDL template with dimension sizes chosen at run time;
//   2. define a packed variable from the product catalogue, tune its chunking and deflate,
//      and write physical values through it;
//   3. read the values back through a ScaledNcFile;
//   4. stamp the common global metadata;
//   5. print the file's group tree;
//   6. look values up on the sample grid: nearest cell, bilinear, a box across 180 degrees;
//   7. look the product's pixels up in the sample region mask.
// Usage: kelvane_demo [OUTPUT_DIR]   (default: demo-output in the build tree)
// The bundled data root is used whatever QRDATAROOT and TARROW_CATALOGUE say.
#include <kelvane/cdl_utils.h>
#include <kelvane/geo_region.h>
#include <kelvane/global_attrs.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/nc_init_compress.h>
#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_var.h>

#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kDataDir = KELVANE_EXAMPLE_DATA_DIR;
const std::string kSampleDir = KELVANE_SAMPLE_DIR;

constexpr size_t kLines = 3;
constexpr size_t kPixels = 4;
constexpr size_t kBands = 3;
// Given to assignBadValue before both the write and the read, so that both sides agree on the
// value for a missing pixel.
constexpr double kBadValue = -999.0;
constexpr int kDeflateLevel = 5;

void step(int number, const char *text)
{
    std::printf("\n[%d] %s\n", number, text);
    // stdout is buffered when it goes to a file or pipe; without the flush, a heading could appear
    // after output that the step sends by another stream.
    std::fflush(stdout);
}

// Does not return, so callers need no error path of their own. std::exit does not unwind the
// stack: local objects of the functions still running are not destroyed.
void fail(const std::string &message)
{
    std::fprintf(stderr, "kelvane_demo: %s\n", message.c_str());
    std::exit(1);
}

void checkNc(int status, const char *what)
{
    if (status != NC_NOERR) fail(std::string(what) + ": " + nc_strerror(status));
}

// Pixel positions of the sample product: a small swath in the North Atlantic.
float pixelLat(size_t line, size_t pixel)
{
    // Over the 3 lines and 4 pixels this runs from 30 to 33.75 degrees, and pixelLon from -41 to
    // -34, which keeps the swath inside the sample mask's North Atlantic box and off the sample
    // grid's land block.
    return 30.0f + 1.5f * line + 0.25f * pixel;
}
float pixelLon(size_t line, size_t pixel)
{
    return -40.0f + 2.0f * pixel - 0.5f * line;
}

// Physical sea surface temperatures to store, with one missing pixel (NaN).
std::vector<double> sampleTemperatures()
{
    std::vector<double> values(kLines * kPixels);
    // The increments 0.37 and 0.21 are 74 and 42 steps of the 0.005 scale factor that step 2
    // announces, so they add no rounding error of their own when the values are packed.
    for (size_t i = 0; i < kLines; ++i)
        for (size_t j = 0; j < kPixels; ++j) values[i * kPixels + j] = 18.0 + 0.37 * i - 0.21 * j;
    values[kPixels + 2] = NAN;
    return values;
}

void writeNavigation(ncdfFile &product)
{
    // The group and its two variables are only looked up here, never defined: the template must
    // have created them, or checkNc ends the run.
    const int gid = product.getGid("navigation_data");
    std::vector<float> lat(kLines * kPixels), lon(kLines * kPixels);
    for (size_t i = 0; i < kLines; ++i)
        for (size_t j = 0; j < kPixels; ++j) {
            lat[i * kPixels + j] = pixelLat(i, j);
            lon[i * kPixels + j] = pixelLon(i, j);
        }
    int varid = -1;
    checkNc(nc_inq_varid(gid, "latitude", &varid), "latitude");
    // nc_put_var_float takes no count and writes the whole variable, so latitude and longitude
    // must each have exactly the 12 elements of these vectors.
    checkNc(nc_put_var_float(gid, varid, lat.data()), "writing latitude");
    checkNc(nc_inq_varid(gid, "longitude", &varid), "longitude");
    checkNc(nc_put_var_float(gid, varid, lon.data()), "writing longitude");
}

void printRow(const char *label, const double *values)
{
    std::printf("    %-9s", label);
    for (size_t j = 0; j < kPixels; ++j) std::printf(" %9.4f", values[j]);
    std::printf("\n");
}

void printChunking(int gid, int varid)
{
    // netCDF stores one chunk length per dimension here, so the variable must not have more than
    // two.
    size_t chunks[2] = {0, 0};
    int storage = 0, shuffle = 0, deflate = 0, level = 0;
    checkNc(nc_inq_var_chunking(gid, varid, &storage, chunks), "reading the chunking");
    checkNc(nc_inq_var_deflate(gid, varid, &shuffle, &deflate, &level), "reading the deflate");
    std::printf("    sst storage: %s, chunks %zu x %zu, shuffle %s, deflate level %d\n",
                storage == NC_CHUNKED ? "chunked" : "contiguous", chunks[0], chunks[1], shuffle ? "on" : "off",
                deflate ? level : 0);
}

// Steps 1 and 2: the product file with its packed variable.
void createProduct(const std::string &path, const std::vector<double> &sst)
{
    const std::string templatePath = kDataDir + "/templates/sample_product.cdl";
    step(1, "ncdfFile::cdlCreateDim builds the product from templates/sample_product.cdl with "
            "the dimension sizes of this run\n    (3 lines x 4 pixels, 3 bands); the library's "
            "running account follows:");
    // Names and sizes are paired by position, and the 3 passed below is the length of both arrays;
    // a new dimension needs an entry in each and a higher count.
    const char *dimNames[] = {"number_of_lines", "pixels_per_line", "number_of_bands"};
    size_t dimSizes[] = {kLines, kPixels, kBands};
    ncdfFile product;
    product.cdlCreateDim(path.c_str(), templatePath.c_str(), dimNames, dimSizes, 3, 0);
    writeNavigation(product);

    step(2, "newScaledNcVar defines geophysical_data/sst from the product catalogue (short, "
            "scale_factor 0.005);\n    nc_init_compress chunks and deflates it; putVar packs "
            "the physical values (NaN becomes the fill value)");
    const int gid = product.getGid("geophysical_data");
    // The group and the variable made from it refer to the file that product holds open, so all
    // work on them has to be done before product.close().
    netCDF::NcGroup group(gid);
    // Lines come before pixels to match the layout of sst. ParentsAndCurrent is needed to find
    // dimensions defined in a parent group, because getDim by default looks only in the group
    // itself.
    const std::vector<netCDF::NcDim> dims = {group.getDim("number_of_lines", netCDF::NcGroup::ParentsAndCurrent),
                                             group.getDim("pixels_per_line", netCDF::NcGroup::ParentsAndCurrent)};
    ScaledNcVar var = newScaledNcVar(group, "sst", dims, 0);
    std::printf("    sst: type %s, scale_factor %g, add_offset %g, _FillValue %g\n",
                var.getType().getName().c_str(), var.scaleFactor, var.addOffset, var.fillValue);
    const int dimids[2] = {dims[0].getId(), dims[1].getId()};
    size_t chunks[2] = {0, 0}; // 0: the library's defaults, clamped to the dimension lengths
    // Chunking and deflate have to be set before the first values are written; netCDF does not
    // accept them for a variable that already holds data.
    nc_init_compress(gid, var.getId(), dimids, 2, chunks, kDeflateLevel);
    // Asks the file for the settings instead of printing the requested ones, so the line shows
    // what netCDF really applied.
    printChunking(gid, var.getId());
    var.assignBadValue(kBadValue);
    var.putVar(sst.data());
    for (size_t i = 0; i < kLines; ++i) printRow(i == 0 ? "written" : "", &sst[i * kPixels]);
    // Closed here because readBack opens the same path next and must find the complete data.
    product.close();
}

// Step 3: the values read back as physical values.
void readBack(const std::string &path)
{
    step(3, "ScaledNcFile hands out geophysical_data/sst as a ScaledNcVar; getVar unpacks the "
            "stored shorts\n    (packing rounds to the nearest 0.005 step, so the values "
            "come back as written;\n    the fill value reads back as the bad value -999)");
    ScaledNcFile file(path, netCDF::NcFile::read);
    ScaledNcVar var = file.getGroup("geophysical_data").getVar("sst");
    var.assignBadValue(kBadValue);
    // The buffer is sized from the variable in the file; the rows printed below rely on it holding
    // at least kLines x kPixels values.
    std::vector<double> values(var.getDimsSize());
    var.getVar(values.data());
    for (size_t i = 0; i < kLines; ++i) printRow(i == 0 ? "read" : "", &values[i * kPixels]);
    std::vector<short> stored(values.size());
    // The qualified call goes past ScaledNcVar's own getVar to the plain netCDF one, which gives
    // the packed shorts without applying scale or offset.
    var.netCDF::NcVar::getVar(stored.data());
    std::printf("    stored    ");
    for (size_t j = 0; j < kPixels; ++j) std::printf(" %9d", stored[j]);
    std::printf("  (first line)\n");
    file.close();
}

// Step 4: the common global metadata.
void stamp(const std::string &path, int argc, char **argv)
{
    step(4, "set_global_attrs writes dataroot/common/global_metadata.json, processing_version, "
            "the DOI,\n    history (get_history + call_sequence) and date_created");
    // The write mode opens the existing product for changes and keeps its contents; replace would
    // empty it.
    netCDF::NcFile file(path, netCDF::NcFile::write);
    // The earlier history is read before set_global_attrs is given the new text, so this run's
    // command line is added after it.
    const std::string history = get_history(&file) + call_sequence(argc, argv);
    set_global_attrs(&file, history, "10.5067/KELVANE/SAMPLE.V1", "1.0");
    file.close();
    std::printf("    history = %s\n", history.c_str());
}

// Step 5: the group tree.
void dump(const std::string &path)
{
    step(5, "load_grp_nc loads the file's group tree and print_grp_nc prints it:");
    int ncid = -1;
    checkNc(nc_open(path.c_str(), NC_NOWRITE, &ncid), "opening the product");
    grp_nc_t root;
    // Cleared so that load_grp_nc finds no stray pointers or counts in a structure from the stack;
    // only the group id is filled in by hand.
    std::memset(&root, 0, sizeof root);
    // In netCDF the id of an open file is also the id of its root group.
    root.grpid = ncid;
    load_grp_nc(&root);
    print_grp_nc(root);
    free_grp_nc(&root);
    nc_close(ncid);
}

// Step 6: lookups on the sample grid.
void gridLookups()
{
    step(6, "init_gridinfo describes sample_grid.nc (2-degree global sst); get_bylatlon takes "
            "the nearest cell,\n    interp_gridvar interpolates bilinearly, get_grid_area cuts "
            "a box across the 180-degree meridian");
    const std::string path = kSampleDir + "/sample_grid.nc";
    // The candidate names end with a null pointer, since no count is passed. The sample grid has
    // only the second one, sst.
    const char *names[] = {"analysed_sst", "sst", nullptr};
    gridinfo *grid = allocate_gridinfo();
    const int status = init_gridinfo(path.c_str(), names, grid);
    if (status != 0) fail("cannot describe the grid in " + path + " (status " + std::to_string(status) + ")");
    std::printf("    variable %s: %zu x %zu cells of %g degrees\n", grid->varname, grid->numLat, grid->numLon,
                grid->deltaLat);
    // These positions lie midway between two cell centres in longitude, so the nearest cell is one
    // of two equally close ones. Bilinear gives the sample formula's own value, as the formula is
    // linear here: pixel 1 at (30.25, -38) gives 28 - 9.075 - 0.38 = 18.545.
    for (size_t j = 0; j < kPixels; ++j) {
        const float lat = pixelLat(0, j), lon = pixelLon(0, j);
        double nearest = 0, bilinear = 0;
        get_bylatlon(grid, &nearest, lat, lon);
        interp_gridvar(grid, &bilinear, lat, lon);
        std::printf("    pixel (%.2f, %.2f): nearest %.4f, bilinear %.4f\n", lat, lon, nearest, bilinear);
    }
    double land = 0;
    // Latitude 40 lies between the rows centred on 39 and 41; both are in the land block, so
    // either choice gives -999.
    const int landStatus = get_bylatlon(grid, &land, 40.0f, -95.0f);
    std::printf("    (40.00, -95.00): status %d, value %g (the fill value: a land cell)\n", landStatus, land);
    gridarea area;
    std::memset(&area, 0, sizeof area);
    // The box is given as north, south, east, west. An east edge below the west edge means that it
    // crosses the 180-degree meridian: from 175 to -175 it is 10 degrees wide, not 350.
    if (get_grid_area(grid, &area, 3.0f, -3.0f, -175.0f, 175.0f) != 0) fail("the box is not on the grid");
    std::printf("    box north 3, south -3, east -175, west 175: %zu rows x %zu columns, "
                "latitudes %g to %g, longitudes %g to %g\n",
                area.numLat, area.numLon, area.latBounds[0], area.latBounds[1], area.lonBounds[0],
                area.lonBounds[1]);
    for (size_t i = 0; i < area.numLat; ++i) {
        std::printf("     ");
        for (size_t j = 0; j < area.numLon; ++j) std::printf(" %6.2f", area.data[i * area.numLon + j]);
        std::printf("\n");
    }
    // The cut-out values belong to the caller and are released separately from the grid.
    std::free(area.data);
    // The grid's file has stayed open for the lookups. It is closed before the structure is freed,
    // because the id is read from that structure.
    nc_close(grid->ncid);
    std::free(grid);
}

// Step 7: the region mask.
void regionLookups()
{
    step(7, "get_georegion gives the region code of each pixel of the first line in "
            "sample_mask.nc\n    (0 none, 1 tropics, 2 north polar, 3 south polar, 4 North "
            "Atlantic box); the first lookup loads the mask:");
    // The name must be set before the first get_georegion call, which loads the mask.
    set_georegion_filename(kSampleDir + "/sample_mask.nc");
    for (size_t j = 0; j < kPixels; ++j) {
        const float lat = pixelLat(0, j), lon = pixelLon(0, j);
        std::printf("    pixel (%.2f, %.2f): region %d\n", lat, lon, get_georegion(lat, lon));
    }
    // By the sample formula these give 1, 2, 3 and 2. The last one lies beyond the outermost cell
    // centre at 89.5 and depends on the geospatial bounds stored in the mask.
    const float places[][2] = {{0.0f, 0.0f}, {75.0f, 10.0f}, {-70.0f, 100.0f}, {89.9f, 0.0f}};
    for (const auto &place : places)
        std::printf("    (%.2f, %.2f): region %d\n", place[0], place[1], get_georegion(place[0], place[1]));
    close_georegion_file();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string outputDir = argc > 1 ? argv[1] : KELVANE_DEMO_OUTPUT_DIR;
    std::error_code error;
    // A directory that already exists is no error. The error_code form throws nothing, which
    // matters because this call is outside the try block below.
    std::filesystem::create_directories(outputDir, error);
    if (error) fail("cannot create " + outputDir + ": " + error.message());
    const std::string product = outputDir + "/sample_product.nc";

    // The final 1 overwrites values inherited from the environment. Both variables are set before
    // the first library call, so that none can pick up the old ones.
    setenv("QRDATAROOT", (kDataDir + "/dataroot").c_str(), 1);
    setenv("TARROW_CATALOGUE", (kDataDir + "/dataroot/common/product_catalogue.json").c_str(), 1);
    std::printf("kelvane demo: the library's main job on the bundled sample data\n"
                "  data:    %s\n  samples: %s\n  product: %s\n",
                kDataDir.c_str(), kSampleDir.c_str(), product.c_str());
    nc_init_chunk_cache();

    const std::vector<double> sst = sampleTemperatures();
    // The order matters: createProduct makes the file that the other two reopen. Exceptions,
    // including those of the netCDF C++ interface, end as a message and exit status 1.
    try {
        createProduct(product, sst);
        readBack(product);
        stamp(product, argc, argv);
    } catch (const std::exception &e) {
        fail(e.what());
    }
    dump(product);
    gridLookups();
    regionLookups();
    std::printf("\ndone: the product is %s\n", product.c_str());
    return 0;
}
