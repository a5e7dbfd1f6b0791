// Builds a small, valid netCDF-4 file from fuzz bytes.
#include "nc_generator.h"

#include "fuzz_support.h"

#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace kf {

// The null entry ends the list, so it can be walked without a count.
const char *gridVariableNames[] = {"var", "chlor_a", nullptr};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Besides the bounds of latitude and longitude and values just beyond them, the pool holds the
// limits of the integer types. Through convert these give exact limits in one type and clamped
// values in another: 65535 stays 65535 as NC_USHORT but becomes 32767 as NC_SHORT.
const double kEdgeValues[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    -0.5,
    2.0,
    90.0,
    -90.0,
    89.5,
    -89.5,
    90.25,
    -90.25,
    180.0,
    -180.0,
    179.75,
    -179.75,
    180.5,
    360.0,
    -360.0,
    359.75,
    720.0,
    1e-10,
    1e10,
    1e300,
    -1e300,
    3.4028234663852886e38,
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::lowest(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    kNaN,
    kInf,
    -kInf,
    127.0,
    -128.0,
    255.0,
    32767.0,
    -32767.0,
    65535.0,
    2147483647.0,
    -2147483648.0,
    4294967295.0,
    9.2233720368547758e18,
};

// Steps for axisValues. A step of 0 repeats one value along the axis, negative steps make it
// descend, and 1e-10 puts neighbours almost on top of each other. With an infinite step the first
// value is already NaN, because 0 times infinity is NaN, and the later ones are infinite.
const double kSteps[] = {1.0,   -1.0,  0.5,   -0.5,  0.25, -0.25, 0.0,  45.0, 90.0,
                         -90.0, 180.0, 360.0, 1e-10, 2.5,  kNaN,  kInf, 1e300};

const char *const kVarNames[] = {"var",       "chlor_a",  "lat",       "lon",      "x",
                                 "y",         "latitude", "longitude", "Latitude", "Longitude",
                                 "georegion", "time",     "a",         "b c",      "name.with.dots",
                                 "_x",        "\xc3\xbc"};
const char *const kDimNames[] = {"lat", "lon", "x", "y", "time", "n", "m", "latitude", "longitude"};
const char *const kAttNames[] = {"_FillValue",
                                 "scale_factor",
                                 "add_offset",
                                 "long_name",
                                 "units",
                                 "valid_min",
                                 "valid_max",
                                 "lower_lat",
                                 "upper_lat",
                                 "left_lon",
                                 "right_lon",
                                 "node_offset",
                                 "geospatial_lat_min",
                                 "geospatial_lat_max",
                                 "geospatial_lon_min",
                                 "geospatial_lon_max",
                                 "history",
                                 "title",
                                 "flag_values",
                                 "flag_meanings",
                                 "missing_value",
                                 "valid_range",
                                 "_Unsigned"};
const char *const kGroupNames[] = {"geophysical_data", "navigation_data", "g", "sub", "a b", "x"};
const char *const kLatNames[] = {"y", "lat", "latitude", "Latitude"};
const char *const kLonNames[] = {"x", "lon", "longitude", "Longitude"};
const char *const kGridAttNames[] = {"lower_lat", "upper_lat", "left_lon", "right_lon", "node_offset"};
const char *const kGeospatialNames[] = {"geospatial_lat_min", "geospatial_lat_max", "geospatial_lon_min",
                                        "geospatial_lon_max"};

// The atomic types without NC_CHAR and NC_STRING, which makeValues fills from raw text instead of
// numbers.
constexpr nc_type kNumericTypes[] = {NC_BYTE,  NC_SHORT,  NC_INT,  NC_FLOAT, NC_DOUBLE,
                                     NC_UBYTE, NC_USHORT, NC_UINT, NC_INT64, NC_UINT64};

constexpr std::size_t kMaxValues = 512; // values of one variable or attribute

// The range includes both ends, hence N - 1. Once the input is used up the provider returns the
// lower end, so the first entry of a pool is also its default, and reordering a pool changes what
// short inputs produce.
template <typename T, std::size_t N>
const T &pick(FuzzedDataProvider &in, const T (&pool)[N])
{
    return pool[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// 218 of the 256 byte values, about 85 percent, pick from the pool. The rest give a raw string of
// up to 24 characters, which may be empty or hold characters netCDF refuses in a name; the
// definition then fails and the callers go on without it.
template <std::size_t N>
std::string pickName(FuzzedDataProvider &in, const char *const (&pool)[N])
{
    if (in.ConsumeIntegral<std::uint8_t>() < 218) return pick(in, pool);
    return in.ConsumeRandomLengthString(24);
}

// One byte per decision, so that short inputs still describe whole files.
bool chance(FuzzedDataProvider &in, double p)
{
    // With p = 0.3 the limit is 76.8, so the bytes 0 to 76 pass, 77 of 256. An input that is used
    // up yields 0, which passes for every positive p: from then on each chance is taken, however
    // small.
    return in.ConsumeIntegral<std::uint8_t>() < p * 256.0;
}

// A dimension length: usually a few cells, sometimes 1, or 0 for unlimited.
std::size_t dimensionLength(FuzzedDataProvider &in)
{
    // The eight entries are equally likely, so one draw in eight is unlimited. An input that is
    // used up gives length 2.
    static const std::size_t lengths[] = {2, 3, 4, 5, 6, 1, 0, 7};
    return pick(in, lengths);
}

nc_type anyAtomicType(FuzzedDataProvider &in)
{
    // This relies on netCDF numbering its atomic types without gaps from NC_BYTE to NC_STRING.
    // NC_CHAR lies in that range, so callers must be ready for text as well as numbers.
    return static_cast<nc_type>(in.ConsumeIntegralInRange<int>(NC_BYTE, NC_STRING));
}

// Mostly double, then float, then any numeric type, then any atomic one.
nc_type coordinateType(FuzzedDataProvider &in)
{
    const int r = in.ConsumeIntegralInRange<int>(0, 9);
    if (r < 5) return NC_DOUBLE;
    if (r < 7) return NC_FLOAT;
    if (r < 9) return pick(in, kNumericTypes);
    return anyAtomicType(in);
}

// This size sets how many raw bytes makeValues takes for one value, so it has to agree with the C
// type that appendNumber writes for the same netCDF type.
std::size_t typeSize(nc_type type)
{
    std::size_t size = 0;
    nc_inq_type(NC_GLOBAL, type, nullptr, &size);
    return size;
}

// `d` in type T: NaN as 0 for integers, out-of-range values clamped.
template <typename T>
T convert(double d)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(d);
    } else {
        // NaN must be handled first: it fails both comparisons below and would reach the cast,
        // which is undefined for it.
        if (std::isnan(d)) return T(0);
        if (d <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        // The comparison includes equality because the largest 64-bit integers have no exact
        // double. For long long the limit rounds up to 2^63, and casting that value would
        // overflow; here 9.2233720368547758e18 gives the type's maximum instead.
        if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(d);
    }
}

// Appends the value's bytes in the machine's own order with no padding between values, so the
// buffer can be passed to netCDF as a plain array of T.
template <typename T>
void appendAs(std::vector<unsigned char> &bytes, double d)
{
    const T v = convert<T>(d);
    const auto *p = reinterpret_cast<const unsigned char *>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
}

// Each case pairs a netCDF type with the C type of its memory form. A wrong pairing would shift
// all later values in the buffer. NC_STRING has no case and appends nothing, since makeValues
// deals with strings before it gets here.
void appendNumber(std::vector<unsigned char> &bytes, nc_type type, double d)
{
    switch (type) {
    case NC_BYTE: appendAs<signed char>(bytes, d); break;
    case NC_CHAR: appendAs<char>(bytes, d); break;
    case NC_SHORT: appendAs<short>(bytes, d); break;
    case NC_INT: appendAs<int>(bytes, d); break;
    case NC_FLOAT: appendAs<float>(bytes, d); break;
    case NC_DOUBLE: appendAs<double>(bytes, d); break;
    case NC_UBYTE: appendAs<unsigned char>(bytes, d); break;
    case NC_USHORT: appendAs<unsigned short>(bytes, d); break;
    case NC_UINT: appendAs<unsigned int>(bytes, d); break;
    case NC_INT64: appendAs<long long>(bytes, d); break;
    case NC_UINT64: appendAs<unsigned long long>(bytes, d); break;
    default: break;
    }
}

// Values of one attribute or variable, in the memory form netCDF takes for `type`.
struct Values {
    std::vector<unsigned char> bytes;   // fixed-size types
    std::vector<std::string> strings;   // NC_STRING
    std::vector<const char *> pointers; // NC_STRING, into `strings`

    // Filled pointers mean strings. In all other cases, an empty list of strings included, the
    // result is the byte buffer, which may be null when there are no values.
    const void *data() const
    {
        return pointers.empty() ? static_cast<const void *>(bytes.data())
                                : static_cast<const void *>(pointers.data());
    }
};

// Must run after the last string is added: a growing vector moves its strings, and short ones keep
// their characters inside the object, so earlier pointers would dangle. Moving a Values keeps the
// pointers good, because the vector hands over its storage, but a copy would still point into the
// original.
void pointAtStrings(Values &values)
{
    values.pointers.clear();
    for (const std::string &s : values.strings) values.pointers.push_back(s.c_str());
}

// `n` values: strings and characters from the bytes as they come, numbers either raw or
// converted from a double (`number` gives it).
template <typename Number>
Values makeValues(FuzzedDataProvider &in, nc_type type, std::size_t n, Number number)
{
    Values values;
    if (type == NC_STRING) {
        for (std::size_t i = 0; i < n; ++i) values.strings.push_back(in.ConsumeRandomLengthString(16));
        pointAtStrings(values);
        return values;
    }
    if (type == NC_CHAR) {
        values.bytes = in.ConsumeBytes<unsigned char>(n);
        // ConsumeBytes returns fewer bytes when the input runs short. Padding keeps the buffer at
        // the `n` values the caller will announce to netCDF; without it netCDF would read past the
        // end.
        values.bytes.resize(n, 0);
        return values;
    }
    const std::size_t size = typeSize(type);
    for (std::size_t i = 0; i < n; ++i) {
        // About one value in five is taken as raw bytes, which reaches bit patterns that a
        // converted double does not give, such as odd NaN payloads or 64-bit integers with more
        // digits than a double holds.
        if (chance(in, 0.2)) {
            std::vector<unsigned char> raw = in.ConsumeBytes<unsigned char>(size);
            // A short read is filled up with zeros so that each value keeps its full width.
            raw.resize(size, 0);
            values.bytes.insert(values.bytes.end(), raw.begin(), raw.end());
        } else {
            appendNumber(values.bytes, type, number(i));
        }
    }
    return values;
}

// Values without any order among them: each number is a separate edgyDouble draw. Strings and
// characters never call the lambda.
Values anyValues(FuzzedDataProvider &in, nc_type type, std::size_t n)
{
    return makeValues(in, type, n, [&](std::size_t) { return edgyDouble(in); });
}

// An evenly spaced axis with the odd value here and there.
Values axisValues(FuzzedDataProvider &in, nc_type type, std::size_t n)
{
    const double first = chance(in, 0.5) ? in.ConsumeFloatingPointInRange<double>(-200.0, 400.0) : edgyDouble(in);
    const double step = chance(in, 0.6) ? in.ConsumeFloatingPointInRange<double>(-45.0, 45.0) : pick(in, kSteps);
    // Each value is computed from its index, not from the one before, so an odd value does not
    // shift the rest: first 10 and step -0.25 give 10, 9.75, 9.5, 9.25. For a variable of several
    // dimensions the index runs on through all cells in storage order and does not restart with
    // each row.
    return makeValues(in, type, n, [&](std::size_t i) {
        if (chance(in, 0.05)) return edgyDouble(in);
        return first + static_cast<double>(i) * step;
    });
}

// Strings need their own call because they are passed as an array of pointers; the cast only meets
// the C signature. `n` must not exceed the number of values held. The callers ignore the status,
// so an attribute that netCDF refuses is simply absent from the file.
int putAtt(int ncid, int varid, const std::string &name, nc_type type, const Values &values, std::size_t n)
{
    if (type == NC_STRING)
        return nc_put_att_string(ncid, varid, name.c_str(), n, const_cast<const char **>(values.pointers.data()));
    return nc_put_att(ncid, varid, name.c_str(), type, n, values.data());
}

// How many values an attribute gets: usually one, sometimes none or a few.
std::size_t attributeLength(FuzzedDataProvider &in)
{
    const int r = in.ConsumeIntegralInRange<int>(0, 9);
    if (r < 6) return 1;
    if (r < 7) return 0;
    return in.ConsumeIntegralInRange<std::size_t>(2, 6);
}

void addAttribute(FuzzedDataProvider &in, int ncid, int varid, const std::string &name, nc_type type)
{
    // Text gets a length of up to 24 characters, since the usual single value would leave almost
    // no text to parse.
    const std::size_t n = type == NC_CHAR ? in.ConsumeIntegralInRange<std::size_t>(0, 24) : attributeLength(in);
    putAtt(ncid, varid, name, type, anyValues(in, type, n), n);
}

// Any attribute of a group (varid NC_GLOBAL) or of a variable of type `varType`. netCDF
// 4.9.0 takes a variable's "_FillValue" of another type or length and then reads past it
// when it writes the file; such a fill value is given the variable's type and one value.
void addAnyAttribute(FuzzedDataProvider &in, int ncid, int varid, nc_type varType)
{
    const std::string name = pickName(in, kAttNames);
    if (varid != NC_GLOBAL && name == "_FillValue") {
        // A string variable gets no fill value here at all. On a group the name has no such
        // meaning, so it falls through to the general case with any type.
        if (varType != NC_STRING) putAtt(ncid, varid, name, varType, anyValues(in, varType, 1), 1);
        return;
    }
    addAttribute(in, ncid, varid, name, anyAtomicType(in));
}

// A grid or bound attribute: mostly a single number near the usual range.
void addBoundAttribute(FuzzedDataProvider &in, int ncid, const std::string &name, double low, double high)
{
    const nc_type type = coordinateType(in);
    // In the text form a bound is four raw characters, so a reader also meets bounds that are not
    // numbers.
    const std::size_t n = type == NC_CHAR ? 4 : attributeLength(in);
    const Values values = makeValues(in, type, n, [&](std::size_t) {
        return chance(in, 0.7) ? in.ConsumeFloatingPointInRange<double>(low, high) : edgyDouble(in);
    });
    putAtt(ncid, NC_GLOBAL, name, type, values, n);
}

// Writes the content of one open file, drawing each decision from the shared input. The make
// methods lay out a typical product and fillGroup adds free-form content; both go through addDim
// and addVar. addDim notes the unlimited dimensions, which addVar needs for chunking and for the
// number of records to write. That set and the two counters belong to a single file, so each file
// needs a new Generator. The input is held by reference and must outlive it.
class Generator {
public:
    explicit Generator(FuzzedDataProvider &in) : in_(in) {}

    // A dimension of `ncid`; length 0 is netCDF's unlimited. Returns -1 when refused.
    int addDim(int ncid, const std::string &name, std::size_t length)
    {
        int dimid = -1;
        if (nc_def_dim(ncid, name.c_str(), length, &dimid) != NC_NOERR) return -1;
        // Noted only after netCDF accepted the dimension, because the id is meaningless before
        // that.
        if (length == NC_UNLIMITED) unlimited_.insert(dimid);
        return dimid;
    }

    // Defines a variable, its attributes (a fill value of its type among them, sometimes) and
    // writes its values; `axis` makes them an evenly spaced axis. Returns the id or -1.
    int addVar(int ncid, const std::string &name, nc_type type, const std::vector<int> &dims, bool axis)
    {
        int varid = -1;
        // netCDF refuses, for example, a name already used in the group or a dimension id of -1
        // left by a failed addDim. Nothing has been counted or written at this point, so the
        // caller can just go on.
        if (nc_def_var(ncid, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &varid) != NC_NOERR)
            return -1;
        ++vars_;
        // The order from here on matters: chunking and the fill value have to be set while the
        // variable is still being defined, and the first write of data ends that stage. writeData
        // therefore comes last.
        chunkSmall(ncid, varid, dims);
        if (type != NC_STRING && chance(in_, 0.3)) {
            const Values fill = anyValues(in_, type, 1);
            putAtt(ncid, varid, "_FillValue", type, fill, 1);
        }
        const int natts = in_.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < natts; ++i) addAnyAttribute(in_, ncid, varid, type);
        writeData(ncid, varid, type, dims, axis);
        return varid;
    }

    // Free-form content: dimensions, variables and attributes of the group, then groups.
    void fillGroup(int ncid, std::vector<int> visible, int depth)
    {
        // `visible` is passed by value: dimensions added here reach this group's variables and its
        // subgroups, as netCDF's scoping allows, but not the parent or sibling groups.
        const int ndims = in_.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < ndims; ++i) {
            const int dimid = addDim(ncid, pickName(in_, kDimNames), dimensionLength(in_));
            if (dimid >= 0) visible.push_back(dimid);
        }
        const int nvars = in_.ConsumeIntegralInRange<int>(0, 4);
        // `vars_` counts over the whole file, including variables that a make method defined
        // earlier, so nested groups cannot multiply the total.
        for (int i = 0; i < nvars && vars_ < kMaxVars; ++i) {
            std::vector<int> dims;
            // Without any visible dimension the variable must be a scalar, since pickId cannot
            // choose from an empty list. Otherwise the rank is 0 to 3, and one dimension may
            // appear twice.
            const int rank = visible.empty() ? 0 : in_.ConsumeIntegralInRange<int>(0, 3);
            for (int d = 0; d < rank; ++d) dims.push_back(pickId(in_, visible.data(), visible.size()));
            addVar(ncid, pickName(in_, kVarNames), anyAtomicType(in_), dims, chance(in_, 0.3));
        }
        const int natts = in_.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < natts; ++i) addAnyAttribute(in_, ncid, NC_GLOBAL, NC_NAT);
        // The root is at depth 0, so groups nest three levels deep and those on the third level
        // get no subgroups.
        if (depth >= kMaxDepth) return;
        const int ngrps = in_.ConsumeIntegralInRange<int>(0, 2);
        for (int i = 0; i < ngrps && groups_ < kMaxGroups; ++i) {
            int child = -1;
            // A refused name, such as one already taken in this group, costs one attempt and does
            // not count towards the limit.
            if (nc_def_grp(ncid, pickName(in_, kGroupNames).c_str(), &child) != NC_NOERR) continue;
            ++groups_;
            fillGroup(child, visible, depth + 1);
        }
    }

    void makeGrid(int ncid)
    {
        const int latDim = addDim(ncid, pickName(in_, kLatNames), dimensionLength(in_));
        const int lonDim = addDim(ncid, pickName(in_, kLonNames), dimensionLength(in_));
        // A dimension that was refused, for instance because both names came out the same, is -1
        // here. addVar then fails for the variables that use it and the rest of the file is still
        // built.
        const std::vector<int> axes = {latDim, lonDim};
        addVar(ncid, pickName(in_, kVarNamesForGrid),
               chance(in_, 0.9) ? pick(in_, kNumericTypes) : anyAtomicType(in_),
               chance(in_, 0.9) ? axes : someOf(axes), false);
        // The coordinate's name is drawn separately from the dimension's, so the dimension may be
        // called "y" while its variable is called "lat". A reader cannot count on the two
        // matching.
        if (chance(in_, 0.8))
            addVar(ncid, pickName(in_, kLatNames), coordinateType(in_),
                   chance(in_, 0.9) ? std::vector<int>{latDim} : someOf(axes), true);
        if (chance(in_, 0.8))
            addVar(ncid, pickName(in_, kLonNames), coordinateType(in_),
                   chance(in_, 0.9) ? std::vector<int>{lonDim} : someOf(axes), true);
        for (const char *name : kGridAttNames) {
            // Each attribute is decided alone, so a file may carry any part of the set.
            if (!chance(in_, 0.4)) continue;
            const bool lat = name[1] == 'o' || name[1] == 'p'; // lower_lat, upper_lat
            addBoundAttribute(in_, ncid, name, lat ? -95.0 : -185.0, lat ? 95.0 : 365.0);
        }
    }

    void makeSwath(int ncid)
    {
        // Both dimensions are defined in the root group, which makes them visible in the two
        // groups created below.
        const int lines =
            addDim(ncid, chance(in_, 0.9) ? "number_of_lines" : pickName(in_, kDimNames), dimensionLength(in_));
        const int pixels =
            addDim(ncid, chance(in_, 0.9) ? "pixels_per_line" : pickName(in_, kDimNames), dimensionLength(in_));
        const std::vector<int> dims = {lines, pixels};
        int nav = -1, geo = -1;
        if (nc_def_grp(ncid, "navigation_data", &nav) != NC_NOERR ||
            nc_def_grp(ncid, "geophysical_data", &geo) != NC_NOERR)
            return;
        // A track: a start, a step along lines and one along pixels, each position sometimes
        // an edge value instead.
        const double start[2] = {in_.ConsumeFloatingPointInRange<double>(-95.0, 95.0),
                                 in_.ConsumeFloatingPointInRange<double>(-370.0, 370.0)};
        const double along[2] = {in_.ConsumeFloatingPointInRange<double>(-3.0, 3.0),
                                 in_.ConsumeFloatingPointInRange<double>(-3.0, 3.0)};
        const double across[2] = {in_.ConsumeFloatingPointInRange<double>(-3.0, 3.0),
                                  in_.ConsumeFloatingPointInRange<double>(-3.0, 3.0)};
        const char *const names[] = {"latitude", "longitude"};
        const char *const units[] = {"degrees_north", "degrees_east"};
        // Index 0 is latitude and 1 is longitude in all the pairs above: start, along, across,
        // names and units.
        for (int a = 0; a < 2; ++a) {
            if (!chance(in_, 0.95)) continue;
            const nc_type type = coordinateType(in_);
            const std::vector<int> varDims = chance(in_, 0.9) ? dims : someOf(dims);
            // addVar may already write arbitrary values; the track below replaces them only when
            // its conditions hold.
            const int varid = addVar(nav, names[a], type, varDims, false);
            if (varid < 0) continue;
            if (chance(in_, 0.7)) nc_put_att_text(nav, varid, "units", std::strlen(units[a]), units[a]);
            // The lengths are asked for after addVar because its write can make an unlimited
            // dimension longer. They stay 0 when a dimension was refused, and the test below then
            // skips the track.
            std::size_t count[2] = {0, 0};
            nc_inq_dimlen(ncid, lines, &count[0]);
            nc_inq_dimlen(ncid, pixels, &count[1]);
            // Only a two-dimensional variable takes the track (its write names two counts).
            if (!chance(in_, 0.8) || varDims.size() != 2 || count[0] * count[1] == 0 ||
                count[0] * count[1] > kMaxValues)
                continue;
            std::vector<double> values;
            for (std::size_t i = 0; i < count[0]; ++i)
                for (std::size_t j = 0; j < count[1]; ++j)
                    values.push_back(chance(in_, 0.05) ? edgyDouble(in_)
                                                       : start[a] + along[a] * static_cast<double>(i) +
                                                             across[a] * static_cast<double>(j));
            const std::size_t origin[2] = {0, 0};
            // netCDF converts the doubles to the variable's type. A character variable refuses
            // them and keeps what addVar wrote; the status is ignored for that reason.
            nc_put_vara_double(nav, varid, origin, count, values.data());
        }
        // The forms a reader may have to resolve: plain names, absolute paths, and paths relative
        // to the variable's group, with latitude and longitude in either order. One entry names a
        // group that this method does not create.
        const char *const coordinates[] = {
            "longitude latitude", "/navigation_data/longitude /navigation_data/latitude",
            "../navigation_data/latitude ../navigation_data/longitude", "../../x /nope/latitude ./latitude", ""};
        const int nvars = in_.ConsumeIntegralInRange<int>(1, 3);
        for (int v = 0; v < nvars; ++v) {
            const int varid = addVar(geo, pickName(in_, kVarNamesForGrid),
                                     chance(in_, 0.9) ? pick(in_, kNumericTypes) : anyAtomicType(in_),
                                     chance(in_, 0.9) ? dims : someOf(dims), false);
            // With three usual names and up to three variables, a repeated name is common; netCDF
            // refuses the second one and the loop moves on.
            if (varid < 0 || !chance(in_, 0.4)) continue;
            const char *text = pick(in_, coordinates);
            // The length leaves out the terminating NUL, so a reader has to rely on the
            // attribute's stored length.
            nc_put_att_text(geo, varid, "coordinates", std::strlen(text), text);
        }
    }

    void makeGeoregion(int ncid)
    {
        // Unlike in makeGrid, the names are mostly the fixed ones, and the input is spent on
        // types, shapes and values instead.
        const int latDim = addDim(ncid, chance(in_, 0.9) ? "lat" : pickName(in_, kDimNames), dimensionLength(in_));
        const int lonDim = addDim(ncid, chance(in_, 0.9) ? "lon" : pickName(in_, kDimNames), dimensionLength(in_));
        const std::vector<int> axes = {latDim, lonDim};
        if (chance(in_, 0.95))
            addVar(ncid, "georegion", chance(in_, 0.85) ? NC_BYTE : anyAtomicType(in_),
                   chance(in_, 0.85) ? axes : someOf(axes), false);
        const char *const names[] = {"lat", "lon"};
        for (int a = 0; a < 2; ++a) {
            if (!chance(in_, 0.95)) continue;
            // Now and then an axis gets another type or other dimensions than its own, so the file
            // still opens but the coordinate no longer fits the mask.
            addVar(ncid, names[a], chance(in_, 0.85) ? NC_DOUBLE : anyAtomicType(in_),
                   chance(in_, 0.85) ? std::vector<int>{axes[a]} : someOf(axes), true);
        }
        for (const char *name : kGeospatialNames) {
            if (!chance(in_, 0.3)) continue;
            // The range follows the name: latitude bounds are mostly drawn from -95 to 95,
            // slightly past the poles, and longitude bounds from -185 to 365, which covers both
            // the -180 to 180 and the 0 to 360 convention.
            const bool lat = std::strstr(name, "lat") != nullptr;
            addBoundAttribute(in_, ncid, name, lat ? -95.0 : -185.0, lat ? 95.0 : 365.0);
        }
    }

private:
    // These limits are tested in fillGroup only. The make methods define a handful of variables
    // regardless, and the two groups of makeSwath are not counted in `groups_`.
    static constexpr int kMaxVars = 24;
    static constexpr int kMaxGroups = 8;
    static constexpr int kMaxDepth = 3;
    static constexpr const char *kVarNamesForGrid[] = {"var", "chlor_a", "other"};

    static int pickId(FuzzedDataProvider &in, const int *items, std::size_t n)
    {
        // `n` must be at least 1, because n - 1 would wrap around for 0. fillGroup tests for an
        // empty list first, and someOf is called with two dimensions.
        return items[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
    }

    // 0 to 3 entries of `dims`, repeats allowed.
    std::vector<int> someOf(const std::vector<int> &dims)
    {
        std::vector<int> out;
        const int rank = in_.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < rank; ++i) out.push_back(pickId(in_, dims.data(), dims.size()));
        return out;
    }

    // netCDF's default chunks along unlimited dimensions reach megabytes, all written with
    // fill values: small chunks keep each input fast.
    void chunkSmall(int ncid, int varid, const std::vector<int> &dims)
    {
        bool any = false;
        // Only variables with at least one unlimited dimension get explicit chunks; the others
        // keep netCDF's own layout.
        for (int d : dims) any |= unlimited_.count(d) > 0;
        if (!any) return;
        const std::vector<std::size_t> chunks(dims.size(), 4);
        nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunks.data());
    }

    // Writes from the origin: fixed dimensions in full, unlimited ones 1 to 4 records.
    void writeData(int ncid, int varid, nc_type type, const std::vector<int> &dims, bool axis)
    {
        if (dims.empty()) {
            // A scalar has no start or count, so both are passed empty. When nothing is written, a
            // reader sees the fill value.
            if (chance(in_, 0.7))
                putValues(ncid, varid, type, {}, {}, axis ? axisValues(in_, type, 1) : anyValues(in_, type, 1));
            return;
        }
        std::vector<std::size_t> start(dims.size(), 0), count(dims.size(), 0);
        std::size_t total = 1;
        for (std::size_t i = 0; i < dims.size(); ++i) {
            // An unlimited dimension may still have length 0, so its current length cannot say how
            // much to write. A fixed length of 3 with 2 records drawn gives 6 values.
            if (unlimited_.count(dims[i]))
                count[i] = in_.ConsumeIntegralInRange<std::size_t>(1, 4);
            else
                nc_inq_dimlen(ncid, dims[i], &count[i]);
            total *= count[i];
        }
        // A count that could not be read stays 0 and ends here. The largest shape the generator
        // makes, three dimensions of 7, has 343 values and stays below the limit.
        if (total == 0 || total > kMaxValues) return;
        putValues(ncid, varid, type, start, count,
                  axis ? axisValues(in_, type, total) : anyValues(in_, type, total));
    }

    // `values` must hold as many values as the product of the counts, since netCDF reads that many
    // from the pointer.
    static void putValues(int ncid, int varid, nc_type type, const std::vector<std::size_t> &start,
                          const std::vector<std::size_t> &count, const Values &values)
    {
        if (type == NC_STRING)
            nc_put_vara_string(ncid, varid, start.data(), count.data(),
                               const_cast<const char **>(values.pointers.data()));
        else
            nc_put_vara(ncid, varid, start.data(), count.data(), values.data());
    }

    FuzzedDataProvider &in_;
    std::set<int> unlimited_; // dimension ids are unique within a file
    int vars_ = 0;
    int groups_ = 0;
};

} // namespace

double edgyDouble(FuzzedDataProvider &input)
{
    // Half of the draws come from the pool, a quarter from a range a little wider than one full
    // turn of longitude, and a quarter are raw bits. An input that is used up gives the pool's
    // first value, 0.
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1: return pick(input, kEdgeValues);
    case 2: return input.ConsumeFloatingPointInRange<double>(-400.0, 400.0);
    default: {
        double d = 0;
        const std::vector<unsigned char> raw = input.ConsumeBytes<unsigned char>(sizeof d);
        // Near the end of the input fewer than eight bytes may arrive; the others keep the zero
        // bits of `d`.
        if (!raw.empty()) std::memcpy(&d, raw.data(), raw.size());
        return d;
    }
    }
}

std::string makeNcFile(const std::string &stem, FuzzedDataProvider &input, NcFlavor flavor)
{
    // Should netCDF fail to close a file it wrote itself, it keeps it open, and HDF5 refuses
    // to create it again: after such a failure the next files take a new name.
    static int generation = 0;
    const std::string path = scratchFile(stem + "-" + std::to_string(generation) + ".nc");
    int ncid = -1;
    // The name stays the same from input to input, so NC_CLOBBER replaces the previous file rather
    // than filling the scratch directory. An empty string returned from here tells the caller to
    // skip the input.
    if (nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid) != NC_NOERR) {
        ++generation;
        return std::string();
    }
    Generator generator(input);
    if (flavor == NcFlavor::Grid) generator.makeGrid(ncid);
    if (flavor == NcFlavor::Georegion) generator.makeGeoregion(ncid);
    if (flavor == NcFlavor::Swath) generator.makeSwath(ncid);
    // The product flavours also get free-form content when the input asks for it, in the same root
    // group. Names that clash with the product's own are refused there, and the counter of
    // variables carries over from the make method.
    if (flavor == NcFlavor::Tree || input.ConsumeBool()) {
        // The list starts empty even after a make method has run, so the free-form variables use
        // only dimensions that fillGroup defines itself.
        std::vector<int> none;
        generator.fillGroup(ncid, none, 0);
    }
    if (nc_close(ncid) != NC_NOERR) { // nc_abort would crash on such a file
        ++generation;
        return std::string();
    }
    return path;
}

} // namespace kf
