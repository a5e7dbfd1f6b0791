// geo_region: region mask lookup by latitude/longitude.
#include <kelvane/geo_region.h>

#include "detail/longitude.h"
#include "detail/mask_axis.h"
#include "detail/process_exit.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <netcdf.h>
#include <ncDim.h>
#include <ncException.h>
#include <ncGroupAtt.h>

namespace {

// One mask per process. A null georegion_variable means the mask is not loaded yet.
std::string georegion_filename;
std::string loaded_filename; // the file the loaded state came from, for reopening
netCDF::NcFile georegion_file;
netCDF::NcVar georegion_variable;
netCDF::NcVar lat_variable;
netCDF::NcVar lon_variable;
std::uint64_t nlat = 0;
std::uint64_t nlon = 0;
// The coordinate values a lookup uses: the first two give the spacing, the first and the
// last the bounds. Nothing else of the coordinate arrays is read.
struct AxisValues {
    double first = 0.0;
    double second = 0.0;
    double last = 0.0;
};
AxisValues latitude;
AxisValues longitude;
// Spacing and accepted bounds of each axis (lower, upper: min_lat, max_lat and so on).
kelvane::detail::MaskAxis lat_axis;
kelvane::detail::MaskAxis lon_axis;

// The process is about to end: a failed close must not change that.
void closeMaskQuietly()
{
    try {
        georegion_file.close();
    } catch (const netCDF::exceptions::NcException &) {
    }
}

// Closes the mask file and hands `message` (for standard error) to the failure handler.
[[noreturn]] void failWith(int line, const std::string &message)
{
    closeMaskQuietly();
    kelvane::detail::raiseFailure({message.c_str(), stderr, __FILE__, line, 1, KELVANE_FAILURE_REGION_MASK});
}

// `text` with the location tail, then the mask file closed and the process ended.
[[noreturn]] void fail(int line, const std::string &text)
{
    failWith(line, text + "\n See " + std::to_string(line) + " in file " + __FILE__ + ". Exiting...\n");
}

// A load that failed leaves no mask behind: the next lookup loads it again.
void forgetMask()
{
    closeMaskQuietly();
    georegion_variable = netCDF::NcVar();
    lat_variable = netCDF::NcVar();
    lon_variable = netCDF::NcVar();
}

// The mask stays open until the process ends. Its static handle would be destroyed after
// HDF5 has shut itself down (HDF5 registers its exit handler on the first open, after this
// library was loaded), and the late close fails with an "HDF error" on standard error.
// An exit handler registered after the first open runs before HDF5's and closes it in time.
void closeMaskAtExit()
{
    static bool registered = false;
    if (!registered) registered = std::atexit(closeMaskQuietly) == 0;
}

void checkShape()
{
    const std::vector<netCDF::NcDim> dims = georegion_variable.getDims();
    if (dims.size() != 2)
        fail(__LINE__, "--Error-- : The georegion variable should be a two dimensional variable.");
    if (dims[0].getName() != "lat" || dims[1].getName() != "lon")
        fail(__LINE__, "--Error-- :  The first dimension of the georegion should be lat, the second "
                       "one should be lon. The dimensions found in the geofile are: first \"" +
                           dims[0].getName() + "\" and second \"" + dims[1].getName() + "\"");
    nlat = dims[0].getSize();
    nlon = dims[1].getSize();

    if (lat_variable.getDimCount() != 1)
        fail(__LINE__, "--Error-- : The latitude variable should be a one dimensional variable.");
    if (lon_variable.getDimCount() != 1)
        fail(__LINE__, "--Error-- : The longitude variable should be a one dimensional variable.");
    if (lat_variable.getDim(0).getName() != "lat" || lon_variable.getDim(0).getName() != "lon")
        fail(__LINE__, "--Error-- : The dimension mismatch between latitude/longitude and the georegion");
}

void checkTypes()
{
    if (georegion_variable.getType().getId() != NC_BYTE)
        fail(__LINE__, "--Error-- : The datatype of the georegion should be signed byte");
    if (lat_variable.getType().getId() != NC_DOUBLE)
        fail(__LINE__, "--Error-- : The datatype of the latitude should be double");
    if (lon_variable.getType().getId() != NC_DOUBLE)
        fail(__LINE__, "--Error-- : The datatype of the longitude should be double");
}

// The spacing comes from the first two values, so an axis needs two of them.
void checkAxisLengths()
{
    if (nlat < 2) fail(__LINE__, "--Error-- : The latitude variable should hold at least two values.");
    if (nlon < 2) fail(__LINE__, "--Error-- : The longitude variable should hold at least two values.");
}

// The first two and the last of the `count` values of `var` (count >= 2).
AxisValues readCoordinates(const netCDF::NcVar &var, std::uint64_t count)
{
    double firstTwo[2] = {0.0, 0.0};
    var.getVar({0}, {2}, firstTwo);
    AxisValues values;
    values.first = firstTwo[0];
    values.second = firstTwo[1];
    var.getVar({static_cast<size_t>(count - 1)}, {1}, &values.last);
    return values;
}

// Spacing from the first two values; bounds at the outer edges of the outermost cells.
void setAxes()
{
    lat_axis = kelvane::detail::maskAxis(latitude.first, latitude.second, latitude.last, nlat);
    if (!kelvane::detail::hasUsableStep(lat_axis))
        fail(__LINE__, "--Error-- : The first two latitudes should be distinct numbers.");
    lon_axis = kelvane::detail::maskAxis(longitude.first, longitude.second, longitude.last, nlon);
    if (!kelvane::detail::hasUsableStep(lon_axis))
        fail(__LINE__, "--Error-- : The first two longitudes should be distinct numbers.");
}

// A geospatial bound attribute, when present, replaces the bound from the coordinates.
void overrideBound(const char *name, double &bound)
{
    const netCDF::NcGroupAtt att = georegion_file.getAtt(name);
    if (att.isNull()) return;
    // Reading a longer attribute into one double would write past it.
    if (att.getAttLength() != 1)
        fail(__LINE__, std::string("--Error-- : The attribute ") + name + " should hold one value.");
    att.getValues(&bound);
}

void checkBoundOrder(const char *lo_name, double lo, const char *hi_name, double hi)
{
    if (lo > hi) {
        std::ostringstream text;
        text << "--Error--: " << lo_name << "=" << lo << " is larger than " << hi_name << "=" << hi;
        fail(__LINE__, text.str());
    }
}

void readVariables()
{
    read_variable(georegion_file, georegion_variable, "georegion");
    read_variable(georegion_file, lat_variable, "lat");
    read_variable(georegion_file, lon_variable, "lon");
}

// The variables, checks and bounds of the open mask file.
void readMask()
{
    loaded_filename = georegion_filename;
    readVariables();
    checkShape();
    checkTypes();
    checkAxisLengths();
    latitude = readCoordinates(lat_variable, nlat);
    longitude = readCoordinates(lon_variable, nlon);
    setAxes();
    overrideBound("geospatial_lat_min", lat_axis.lower);
    overrideBound("geospatial_lat_max", lat_axis.upper);
    overrideBound("geospatial_lon_min", lon_axis.lower);
    overrideBound("geospatial_lon_max", lon_axis.upper);
    checkBoundOrder("min_lat", lat_axis.lower, "max_lat", lat_axis.upper);
    checkBoundOrder("min_lon", lon_axis.lower, "max_lon", lon_axis.upper);
}

void loadMask()
{
    if (georegion_filename.empty()) {
        const int line = __LINE__;
        failWith(line, std::string("--Error-- ") + __FILE__ + ":" + std::to_string(line) +
                           " - The georegion file needs to be set.");
    }
    std::cout << "Loading the georegion file: " << georegion_filename << std::endl;
    georegion_file.open(georegion_filename, netCDF::NcFile::read);
    closeMaskAtExit();
    try {
        readMask();
    } catch (...) {
        forgetMask();
        throw;
    }
}

// After close_georegion_file: the coordinates stay, the handles are taken from the
// reopened file so that no lookup reads through a closed one.
void reopenMask()
{
    georegion_file.open(loaded_filename, netCDF::NcFile::read);
    readVariables();
}

// A longitude in the mask's own convention (see wrapLongitudeInto), so that a mask stored
// from 0 to 360 answers for negative longitudes too; false when no turn of it lies within
// the mask's bounds.
bool wrapIntoLongitudeBounds(double &lo)
{
    return kelvane::detail::wrapLongitudeInto(lo, lon_axis.lower, lon_axis.upper);
}

} // namespace

void set_georegion_filename(const std::string &filename)
{
    georegion_filename = filename;
}

void set_georegion_filename(const char *filename)
{
    if (filename == nullptr) throw std::logic_error("set_georegion_filename: the file name is a null pointer");
    set_georegion_filename(std::string(filename));
}

void read_variable(const netCDF::NcFile &file, netCDF::NcVar &var, const std::string &name)
{
    var = file.getVar(name);
    if (var.isNull()) fail(__LINE__, "--Error--: variable " + name + " is not found in the georegion file");
}

int get_georegion(float lat, float lon)
{
    if (georegion_variable.isNull())
        loadMask();
    else if (georegion_file.isNull())
        reopenMask();

    const double la = lat;
    double lo = lon;
    // Written as "inside" tests so that a position that is not a number falls outside.
    if (!kelvane::detail::withinBounds(la, lat_axis)) return 0;
    if (!wrapIntoLongitudeBounds(lo)) return 0;

    const size_t i = kelvane::detail::nearestIndex(la, lat_axis);
    const size_t j = kelvane::detail::nearestIndex(lo, lon_axis);
    signed char value = 0;
    georegion_variable.getVar({i, j}, {1, 1}, &value);
    return value;
}

void close_georegion_file(void)
{
    georegion_file.close();
}
