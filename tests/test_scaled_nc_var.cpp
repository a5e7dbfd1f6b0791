// ScaledNcVar: the packing model (members, fill values, packing parameters) and the reads and
// writes of physical values, checked against what the netCDF library stores in the file.
#include <gtest/gtest.h>

#include <kelvane/scaled_nc_var.h>
#include "detail/block_plan.h"
#include "nc_attributes.h"
#include "nc_type_list.h"
#include "test_support.h"

#include <netcdf.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using kt::attDouble;
using kt::attText;
using kt::attType;
using kt::hasAtt;
using kt::messageOf;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used as a fill value and as a physical value beyond the range of every type.
const double kInf = std::numeric_limits<double>::infinity();
// Thrown both when a fill is assigned and when a packed write finds that the current fill does not
// fit the type.
const char *const kFillMessage = "Given fill value is outside the range of this variable";

class ScaledVarTest : public ::testing::Test {
protected:
    // Each test starts from an empty vars.nc that is open for writing.
    void SetUp() override { reopen(netCDF::NcFile::replace); }

    // Closes the current file and opens the same path in another mode. Variables fetched earlier
    // refer to the closed file and must be looked up again.
    void reopen(netCDF::NcFile::FileMode mode)
    {
        // Needed as a step of its own: the argument of the next reset is evaluated first, so the
        // path would otherwise be opened a second time while still open.
        file.reset();
        file.reset(new netCDF::NcFile(dir.file("vars.nc"), mode));
    }

    // A new variable with dimensions of the given lengths (0 makes an unlimited one).
    ScaledNcVar addVar(const std::string &name, nc_type type, std::vector<size_t> shape = {})
    {
        std::vector<netCDF::NcDim> dims;
        for (size_t i = 0; i < shape.size(); ++i) {
            // Dimension names derive from the variable's name, so variables in one test never
            // share or redefine a dimension. An empty shape makes a scalar.
            const std::string dimName = name + "_d" + std::to_string(i);
            dims.push_back(shape[i] == 0 ? file->addDim(dimName) : file->addDim(dimName, shape[i]));
        }
        return ScaledNcVar(file->addVar(name, netCDF::NcType(type), dims));
    }

    // Reads the integers as they are in the file, without unpacking. The call transfers the whole
    // variable, so n must be its full element count.
    std::vector<long long> storedValues(const netCDF::NcVar &var, size_t n)
    {
        std::vector<long long> values(n);
        EXPECT_EQ(nc_get_var_longlong(file->getId(), var.getId(), values.data()), NC_NOERR);
        return values;
    }

    // Declared before file: members are destroyed in reverse order, so the file is closed before
    // its directory object goes.
    kt::TempDir dir;
    std::unique_ptr<netCDF::NcFile> file;
};

// ---- model -------------------------------------------------------------------------------

TEST_F(ScaledVarTest, DefaultConstructedIsNullWithInitialMembers)
{
    ScaledNcVar var;
    EXPECT_TRUE(var.isNull());
    EXPECT_EQ(var.varType, 16);
    EXPECT_FALSE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 1.0);
    EXPECT_EQ(var.addOffset, 0.0);
    EXPECT_EQ(var.fillValue, -32767.0);
    // Fill and bad value start out equal, which turns substitution off in direct mode and in reads
    // of float variables.
    EXPECT_EQ(var.badValue, -32767.0);
    EXPECT_EQ(var.productInfo, nullptr);
    EXPECT_FALSE(var.isFloatingPoint());
    // The lower bound lies above the upper one, so no value is inside: this is how an empty range
    // is expressed.
    EXPECT_EQ(var.range(), std::make_pair(1.0, -1.0));
    EXPECT_EQ(var.initFillValue(), -32767.0);
}

TEST_F(ScaledVarTest, WrappingReadsOnlyTheType)
{
    netCDF::NcVar plain = file->addVar("v", netCDF::NcType(NC_SHORT));
    plain.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 2.0);
    plain.putAtt("add_offset", netCDF::NcType(NC_DOUBLE), 5.0);
    // Wrapping reads the type alone. The attributes set above stay unread until a read or
    // getScaleFactorsFromFile loads them, so the members keep their defaults.
    ScaledNcVar var(plain);
    EXPECT_EQ(var.varType, NC_SHORT);
    EXPECT_EQ(var.getId(), plain.getId());
    EXPECT_FALSE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 1.0);
    EXPECT_EQ(var.addOffset, 0.0);
    EXPECT_EQ(var.fillValue, -32767.0);
}

template <typename T>
class StorageTypes : public ScaledVarTest {};
using StorageTypeList =
    ::testing::Types<signed char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(StorageTypes, StorageTypeList, kt::NcCodeName);

// The range of a storage type is its whole C type's (finite values for the floating ones).
TYPED_TEST(StorageTypes, RangeAndFloatingPoint)
{
    // Maps the C++ type under test to its netCDF type code.
    const nc_type type = kt::NcCode<TypeParam>::value;
    // The base class depends on the template parameter, so its members are found only through
    // this->.
    ScaledNcVar var = this->addVar("v" + std::to_string(type), type);
    EXPECT_EQ(var.varType, type);
    // lowest() and not min(), because min() of a floating type is its smallest positive value.
    EXPECT_EQ(var.range(), std::make_pair(static_cast<double>(std::numeric_limits<TypeParam>::lowest()),
                                          static_cast<double>(std::numeric_limits<TypeParam>::max())));
    EXPECT_EQ(var.isFloatingPoint(), std::is_floating_point_v<TypeParam>);
}

// A netCDF type and the fill that initFillValue should suggest for it.
struct TypeRow {
    nc_type type;
    double defaultFill;
};

// Default fills of every type; the types that are not storage types have an empty range.
TEST_F(ScaledVarTest, DefaultFillPerTypeAndNoRangeOutsideTheStorageTypes)
{
    // Signed and floating types get -32767, except the byte with -1, since -32767 does not fit it.
    // The unsigned types get their largest value.
    const TypeRow rows[] = {
        {NC_BYTE, -1},       {NC_SHORT, -32767}, {NC_INT, -32767},    {NC_FLOAT, -32767},
        {NC_DOUBLE, -32767}, {NC_UBYTE, 255},    {NC_USHORT, 65535},  {NC_UINT, 4294967295.0},
        {NC_CHAR, -32767},   {NC_INT64, -32767}, {NC_UINT64, -32767}, {NC_STRING, -32767},
    };
    for (const TypeRow &row : rows) {
        SCOPED_TRACE(row.type);
        ScaledNcVar var = addVar("v" + std::to_string(row.type), row.type);
        EXPECT_EQ(var.varType, row.type);
        EXPECT_EQ(var.initFillValue(), row.defaultFill);
    }
    for (nc_type type : {NC_CHAR, NC_INT64, NC_UINT64, NC_STRING}) {
        SCOPED_TRACE(type);
        // The "v" names of these types are already taken by the loop above, hence the other
        // prefix.
        ScaledNcVar var = addVar("w" + std::to_string(type), type);
        EXPECT_EQ(var.range(), std::make_pair(1.0, -1.0));
        EXPECT_FALSE(var.isFloatingPoint());
    }
}

TEST_F(ScaledVarTest, DimsSizeOfVariableAndOfCountList)
{
    // A scalar has no dimensions, and the empty product is 1.
    EXPECT_EQ(addVar("scalar", NC_SHORT).getDimsSize(), 1u);
    EXPECT_EQ(addVar("grid", NC_SHORT, {2, 3}).getDimsSize(), 6u);
    // The unlimited dimension has length 0 until something is written, so the product is 0.
    EXPECT_EQ(addVar("growing", NC_SHORT, {0, 4}).getDimsSize(), 0u);
    ScaledNcVar var;
    // The overload for a count list works on the list alone, so it can be called on a null
    // variable.
    EXPECT_EQ(var.getDimsSize(std::vector<size_t>{}), 1u);
    EXPECT_EQ(var.getDimsSize({2, 5, 7}), 70u);
    EXPECT_EQ(var.getDimsSize({2, 0, 7}), 0u);
}

// ---- fill values ---------------------------------------------------------------------------

struct FillRow {
    // A fill value tried on a type, and whether assignFillValue should take it.
    nc_type type;
    double value;
    bool accepted;
};

TEST_F(ScaledVarTest, AssignFillValueAcceptsOnlyInsideTheStorageRange)
{
    // Integer and float bounds are exclusive: a byte takes -127 and 126 but not -128 or 127, and a
    // float refuses both FLT_MAX and infinity. A double takes an infinity, and both floating types
    // take NaN.
    const FillRow rows[] = {
        {NC_BYTE, -127, true},
        {NC_BYTE, 126, true},
        {NC_BYTE, -128, false},
        {NC_BYTE, 127, false},
        {NC_BYTE, -1, true},
        {NC_SHORT, -32767, true},
        {NC_SHORT, 32767, false},
        {NC_INT, 2147483646, true},
        {NC_INT, -2147483648.0, false},
        {NC_UBYTE, 0, false},
        {NC_UBYTE, 255, false},
        {NC_UBYTE, 1, true},
        {NC_UBYTE, 254, true},
        {NC_USHORT, 65535, false},
        {NC_USHORT, 65534, true},
        {NC_UINT, 4294967295.0, false},
        {NC_UINT, 4294967294.0, true},
        {NC_FLOAT, 3.4028234663852886e38, false},
        {NC_FLOAT, -3.4028234663852886e38, false},
        {NC_FLOAT, kInf, false},
        {NC_FLOAT, kNaN, true},
        {NC_FLOAT, -999.5, true},
        {NC_DOUBLE, 1e300, true},
        {NC_DOUBLE, -kInf, true},
        {NC_DOUBLE, kNaN, true},
        // NaN has no integer value: refused for every integer type.
        {NC_BYTE, kNaN, false},
        {NC_SHORT, kNaN, false},
        {NC_INT, kNaN, false},
        {NC_UBYTE, kNaN, false},
        {NC_USHORT, kNaN, false},
        {NC_UINT, kNaN, false},
        // Types outside the eight numeric ones have an empty range.
        {NC_INT64, -1, false},
        {NC_CHAR, 0, false},
    };
    int index = 0;
    for (const FillRow &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " value " << row.value);
        // A fresh variable for each row, so that a _FillValue from an earlier row cannot hide a
        // missing one.
        ScaledNcVar var = addVar("v" + std::to_string(index++), row.type);
        if (row.accepted) {
            var.assignFillValue(row.value);
            const double stored = attDouble(var, "_FillValue");
            // The attribute must have the variable's own type, as netCDF requires for _FillValue.
            EXPECT_EQ(attType(var, "_FillValue"), row.type);
            if (std::isnan(row.value)) {
                EXPECT_TRUE(std::isnan(var.fillValue));
                EXPECT_TRUE(std::isnan(stored));
            } else {
                EXPECT_EQ(var.fillValue, row.value);
                EXPECT_EQ(stored, row.value);
            }
        } else {
            // 7 is a marker: if it survives, the refused call has not touched the member.
            var.fillValue = 7.0;
            EXPECT_EQ(messageOf<std::out_of_range>([&] { var.assignFillValue(row.value); }), kFillMessage);
            EXPECT_EQ(var.fillValue, 7.0);
            // The range check comes before the attribute is written, so a refusal leaves the file
            // unchanged as well.
            EXPECT_FALSE(hasAtt(var, "_FillValue"));
        }
    }
}

TEST_F(ScaledVarTest, DefaultFillOfUnsignedTypesIsRefusedForTheSameType)
{
    for (nc_type type : {NC_UBYTE, NC_USHORT, NC_UINT}) {
        ScaledNcVar var = addVar("v" + std::to_string(type), type);
        // The suggested fill, such as 255 for an unsigned byte, is the upper bound of the range,
        // and bounds are refused. A caller must choose another fill for these types.
        EXPECT_THROW(var.assignFillValue(var.initFillValue()), std::out_of_range);
    }
}

TEST_F(ScaledVarTest, FillValueIsTruncatedInTheFileAndKeptInTheObject)
{
    ScaledNcVar var = addVar("v", NC_SHORT);
    // The range check passes -1.5; the conversion to short for the attribute then drops the
    // fraction. An object that loads its fill from the file would get -1.
    var.assignFillValue(-1.5);
    EXPECT_EQ(attDouble(var, "_FillValue"), -1.0);
    EXPECT_EQ(var.fillValue, -1.5);
    double asDouble = 0;
    float asFloat = 0;
    var.getFillValue(&asDouble);
    var.getFillValue(&asFloat);
    EXPECT_EQ(asDouble, -1.5);
    EXPECT_EQ(asFloat, -1.5f);
}

TEST_F(ScaledVarTest, GetFillValueAsFloatOverflowsToInfinity)
{
    ScaledNcVar var;
    float out = 0;
    // Sets the member directly, because a null variable has no file in which assignFillValue could
    // write.
    var.fillValue = 1e300;
    var.getFillValue(&out);
    EXPECT_EQ(out, std::numeric_limits<float>::infinity());
    var.fillValue = -1e300;
    var.getFillValue(&out);
    EXPECT_EQ(out, -std::numeric_limits<float>::infinity());
    // Slightly above FLT_MAX as a double, but FLT_MAX is the nearest float. Overflow is therefore
    // judged after rounding.
    var.fillValue = 3.4028235e38; // rounds to FLT_MAX, not beyond
    var.getFillValue(&out);
    EXPECT_EQ(out, FLT_MAX);
}

// ---- packing parameters ------------------------------------------------------------------

TEST_F(ScaledVarTest, SetScaleFactorsWritesDoubleAttributes)
{
    ScaledNcVar var = addVar("v", NC_SHORT);
    var.setScaleFactors(0.01, -5.0, -32767);
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 0.01);
    EXPECT_EQ(var.addOffset, -5.0);
    EXPECT_EQ(var.fillValue, -32767.0);
    // The attributes are doubles although the variable is a short, so a scale such as 0.01 is kept
    // at full precision.
    EXPECT_EQ(attType(var, "scale_factor"), NC_DOUBLE);
    EXPECT_EQ(attType(var, "add_offset"), NC_DOUBLE);
    EXPECT_EQ(attDouble(var, "scale_factor"), 0.01);
    EXPECT_EQ(attDouble(var, "add_offset"), -5.0);
    EXPECT_EQ(attDouble(var, "_FillValue"), -32767.0);
}

TEST_F(ScaledVarTest, SetScaleFactorsIdentityDefinesOnlyTheFill)
{
    ScaledNcVar var = addVar("v", NC_FLOAT);
    var.scaleFactor = 3.0; // kept: the identity writes and stores nothing
    var.setScaleFactors(1.0, 0.0, -999.0);
    // The identity still sets the flag, so later writes go through packing mode.
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 3.0);
    EXPECT_EQ(attDouble(var, "_FillValue"), -999.0);
    // A reader that finds no attributes falls back to scale 1 and offset 0, which is the identity,
    // so nothing is lost by leaving them out.
    EXPECT_FALSE(hasAtt(var, "scale_factor"));
    EXPECT_FALSE(hasAtt(var, "add_offset"));
}

TEST_F(ScaledVarTest, SetScaleFactorsRefusesPackingFloatsAfterDefiningTheFill)
{
    for (nc_type type : {NC_FLOAT, NC_DOUBLE}) {
        ScaledNcVar var = addVar("v" + std::to_string(type), type);
        // The flag and the fill are set before the scale is refused, so both remain after the
        // exception; only scale and offset are untouched. The message ends in a newline.
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { var.setScaleFactors(2.0, 0.0, -1.0); }),
                  "Setting scale/offset for a float/double is not allowed\n");
        EXPECT_TRUE(var.scaleFactorsSet);
        EXPECT_EQ(var.fillValue, -1.0);
        EXPECT_EQ(attDouble(var, "_FillValue"), -1.0);
        EXPECT_EQ(var.scaleFactor, 1.0);
        EXPECT_FALSE(hasAtt(var, "scale_factor"));
        EXPECT_FALSE(hasAtt(var, "add_offset"));
    }
    ScaledNcVar nanScale = addVar("nan_scale", NC_FLOAT);
    // NaN is not equal to 1, so it does not count as the identity and is refused for a float.
    EXPECT_THROW(nanScale.setScaleFactors(kNaN, 0.0, -1.0), std::invalid_argument);
}

TEST_F(ScaledVarTest, SetScaleFactorsWithRefusedFillSetsOnlyTheFlag)
{
    ScaledNcVar var = addVar("v", NC_UBYTE);
    // 255 is the upper bound of an unsigned byte and is refused as a fill. That happens before
    // scale and offset are stored, but after the flag is set.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { var.setScaleFactors(2.0, 1.0, 255.0); }), kFillMessage);
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 1.0);
    EXPECT_EQ(var.addOffset, 0.0);
    EXPECT_FALSE(hasAtt(var, "scale_factor"));
    EXPECT_FALSE(hasAtt(var, "_FillValue"));
}

TEST_F(ScaledVarTest, ScaleFactorsFromFileWithoutAttributesAreTheDefaults)
{
    ScaledNcVar var = addVar("v", NC_SHORT);
    // Stale values, to show that loading resets what the file does not define instead of keeping
    // it.
    var.scaleFactor = 9;
    var.badValue = -5;
    var.getScaleFactorsFromFile();
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 1.0);
    EXPECT_EQ(var.addOffset, 0.0);
    EXPECT_EQ(var.fillValue, -32767.0);
    // The bad value is not kept in the file, so loading must leave the caller's choice alone.
    EXPECT_EQ(var.badValue, -5.0);
}

TEST_F(ScaledVarTest, ScaleFactorsFromFileTakeAnyNumericTypeAndReload)
{
    ScaledNcVar var = addVar("v", NC_SHORT);
    // Three different attribute types; each value is converted to double when it is loaded.
    var.putAtt("scale_factor", netCDF::NcType(NC_FLOAT), 0.5f);
    var.putAtt("add_offset", netCDF::NcType(NC_INT), 20);
    var.putAtt("_FillValue", netCDF::NcType(NC_SHORT), short(-100));
    var.getScaleFactorsFromFile();
    EXPECT_EQ(var.scaleFactor, 0.5);
    EXPECT_EQ(var.addOffset, 20.0);
    EXPECT_EQ(var.fillValue, -100.0);
    // The explicit call reads the file again even though the flag is already set, so a changed
    // attribute is picked up.
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 4.0);
    var.getScaleFactorsFromFile();
    EXPECT_EQ(var.scaleFactor, 4.0);
}

TEST_F(ScaledVarTest, ScaleFactorsFromFileTakeTheFirstOfSeveralValuesAndSkipText)
{
    ScaledNcVar var = addVar("v", NC_SHORT);
    const double several[] = {3.0, 4.0, 5.0, 6.0};
    // Four values for a member that holds one: loading must take the first and must not write past
    // it.
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 4, several);
    // A text attribute has no numeric value, so the offset keeps its default of 0.
    var.putAtt("add_offset", "ten");
    var.getScaleFactorsFromFile();
    EXPECT_EQ(var.scaleFactor, 3.0);
    EXPECT_EQ(var.addOffset, 0.0);
}

// ---- writing and reading -----------------------------------------------------------------

// The worked example: short, scale 2, offset 100, fill -32767, bad -999, packing mode.
TEST_F(ScaledVarTest, PackingWorkedExample)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {7});
    var.setScaleFactors(2.0, 100.0, -32767);
    var.assignBadValue(-999.0);
    // Packed as (x - 100) / 2: 101 gives 0.5 and stores 0, 103 gives 1.5 and stores 2, 97 gives
    // -1.5 and stores -2. 65634 gives 32767, the last value kept; 65635 gives 32767.5 and becomes
    // the fill, as do the bad value and NaN.
    const double physical[] = {101.0, 103.0, 97.0, 65634.0, 65635.0, -999.0, kNaN};
    var.putVar(physical);
    EXPECT_EQ(storedValues(var, 7), (std::vector<long long>{0, 2, -2, 32767, -32767, -32767, -32767}));
    EXPECT_EQ(physical[0], 101.0); // the caller's array is untouched
    EXPECT_TRUE(std::isnan(physical[6]));

    double back[7];
    var.getVar(back);
    // Each value is stored * 2 + 100, so 101 returns as 100: packing can shift a value by up to
    // half the scale. Everything stored as fill returns as -999, whatever it was before.
    const double expected[] = {100.0, 104.0, 96.0, 65634.0, -999.0, -999.0, -999.0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(back[i], expected[i]) << i;

    float backFloat[7];
    var.getVar(backFloat);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(backFloat[i], static_cast<float>(expected[i])) << i;
}

// One physical value written to a given type and the integer expected in the file.
struct PackRow {
    nc_type type;
    double physical;
    long long stored; // kFill: the fill value
};
// A marker that no row expects as a real result; the test replaces it with the fill chosen for the
// type.
const long long kFill = -999999;

// Scale 1 and offset 0, so p is the physical value itself: the range check comes before
// rounding (p just beyond a bound is the fill value, even where it would round onto the
// bound), and a kept p rounds to the nearest integer with halves to even. Each row is
// written from a double array and, where the value is a float, from a float array.
TEST_F(ScaledVarTest, PackingKeepsBothBoundsAndRoundsHalvesToEven)
{
    // The order of check and rounding shows in the unsigned byte rows: -0.5 would round to 0 but
    // lies below the range and becomes the fill, while 254.9 lies inside and rounds to 255.
    const PackRow rows[] = {
        {NC_SHORT, 32767.0, 32767},
        {NC_SHORT, 32767.5, kFill},
        {NC_SHORT, 32768.0, kFill},
        {NC_SHORT, -32768.0, -32768},
        {NC_SHORT, -32768.5, kFill},
        {NC_SHORT, -2.9, -3},
        {NC_SHORT, 0.5, 0},
        {NC_SHORT, 1.5, 2},
        {NC_SHORT, 2.5, 2},
        {NC_SHORT, -0.5, 0},
        {NC_SHORT, -2.5, -2},
        {NC_SHORT, -32767.5, -32768},
        {NC_SHORT, 32766.5, 32766},
        {NC_SHORT, 1.4999999, 1},
        {NC_UBYTE, 0.5, 0},
        {NC_UBYTE, 254.9, 255},
        {NC_UBYTE, 255.0, 255},
        {NC_UBYTE, -0.5, kFill},
        {NC_UBYTE, 255.5, kFill},
        {NC_UBYTE, 254.5, 254},
        {NC_UBYTE, 1.5, 2},
        {NC_BYTE, -128.0, -128},
        {NC_BYTE, 126.9, 127},
        {NC_BYTE, 127.9, kFill},
        {NC_BYTE, -127.5, -128},
        {NC_BYTE, 126.5, 126},
        {NC_BYTE, -128.5, kFill},
        {NC_INT, 2147483647.0, 2147483647},
        {NC_INT, -2147483648.0, -2147483648LL},
        {NC_INT, 2147483648.0, kFill},
        {NC_INT, 2147483646.5, 2147483646},
        {NC_INT, 2147483646.6, 2147483647},
        {NC_INT, -2147483647.5, -2147483648LL},
        {NC_INT, -3.5, -4},
        {NC_USHORT, 65535.0, 65535},
        {NC_USHORT, kInf, kFill},
        {NC_USHORT, 65534.5, 65534},
        {NC_USHORT, 0.4, 0},
        {NC_USHORT, 65535.4, kFill},
        // Unsigned int through a temporary that holds its whole range.
        {NC_UINT, 4294967295.0, 4294967295LL},
        {NC_UINT, 3000000000.5, 3000000000LL},
        {NC_UINT, 3000000001.5, 3000000002LL},
        {NC_UINT, 4294967294.5, 4294967294LL},
        {NC_UINT, 0.0, 0},
        {NC_UINT, 4294967296.0, kFill},
        {NC_UINT, -1.0, kFill},
    };
    int index = 0;
    for (const PackRow &row : rows) {
        // True if the value survives the trip through float. 1.4999999 does not, so it is written
        // from a double array only.
        const bool isFloat = static_cast<double>(static_cast<float>(row.physical)) == row.physical;
        for (bool fromFloat : {false, true}) {
            if (fromFloat && !isFloat) continue;
            SCOPED_TRACE(testing::Message() << "type " << row.type << " value " << row.physical
                                            << (fromFloat ? " from float" : " from double"));
            ScaledNcVar var = addVar("v" + std::to_string(index++), row.type, {1});
            // The fill must lie strictly inside the type's range and differ from the integers
            // expected in the rows, or a wrongly filled element would look right.
            const double fill = row.type == NC_UINT ? 4294967290.0 : row.type == NC_UBYTE ? 200.0 : 7.0;
            // Writes no scale attributes, but turns packing mode on; in direct mode the library
            // would convert the value without this range check and rounding.
            var.setScaleFactors(1.0, 0.0, fill);
            const float asFloat = static_cast<float>(row.physical);
            if (fromFloat)
                var.putVar(&asFloat);
            else
                var.putVar(&row.physical);
            EXPECT_EQ(storedValues(var, 1)[0], row.stored == kFill ? static_cast<long long>(fill) : row.stored);
        }
    }
}

// Values that are whole multiples of the scale factor pack to that multiple and read back
// unchanged, although (x - offset) / scale carries rounding error: 18.74 with scale 0.005
// stores 3748, not 3747. Every multiple of a short's range between the fill value and the
// upper bound (which a float's error may carry beyond the range), from both array types.
TEST_F(ScaledVarTest, ExactMultiplesOfTheScalePackToThemselves)
{
    // Starts one above the fill value -32767, since a value that packs to the fill could not be
    // told from a missing one.
    const long long lowest = -32766, highest = 32766;
    const size_t n = static_cast<size_t>(highest - lowest + 1);
    std::vector<double> physical(n);
    // Dividing by 200 gives the double nearest to each multiple of 0.005: 3748 / 200 is 18.74.
    for (size_t i = 0; i < n; ++i) physical[i] = static_cast<double>(lowest + static_cast<long long>(i)) / 200.0;
    std::vector<float> physicalFloat(physical.begin(), physical.end());
    std::vector<long long> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = lowest + static_cast<long long>(i);

    ScaledNcVar fromDouble = addVar("d", NC_SHORT, {n});
    fromDouble.setScaleFactors(0.005, 0.0, -32767);
    fromDouble.putVar(physical.data());
    EXPECT_EQ(storedValues(fromDouble, n), expected);
    std::vector<double> back(n);
    fromDouble.getVar(back.data());
    // Index 3748 - lowest is the element that holds 18.74. Unpacking multiplies by 0.005, which is
    // not exact in binary, so the check allows for a difference in the last bits.
    EXPECT_DOUBLE_EQ(back[static_cast<size_t>(3748 - lowest)], 18.74);

    ScaledNcVar fromFloat = addVar("f", NC_SHORT, {n});
    fromFloat.setScaleFactors(0.005, 0.0, -32767);
    // The floats lie further from the true multiples than the doubles do, yet they must round to
    // the same integers.
    fromFloat.putVar(physicalFloat.data());
    EXPECT_EQ(storedValues(fromFloat, n), expected);
}

TEST_F(ScaledVarTest, UnsignedIntFillAboveSignedRangeIsStoredExactly)
{
    ScaledNcVar var = addVar("v", NC_UINT, {3});
    var.setScaleFactors(2.0, 0.0, 4294967290.0);
    var.assignBadValue(-1.0);
    // The bad value -1 becomes the fill before any range check. The others are halved to
    // 4294967295, the upper bound, and 3000000000; both exceed a signed int, so a signed temporary
    // could not hold them.
    const double physical[] = {-1.0, 8589934590.0, 6000000000.0};
    var.putVar(physical);
    EXPECT_EQ(storedValues(var, 3), (std::vector<long long>{4294967290LL, 4294967295LL, 3000000000LL}));
    double back[3];
    var.getVar(back);
    EXPECT_EQ(back[0], -1.0);
    EXPECT_EQ(back[1], 8589934590.0);
    EXPECT_EQ(back[2], 6000000000.0);
}

TEST_F(ScaledVarTest, ZeroScaleStoresTheFillForEveryElement)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {4});
    // A zero scale is accepted. Division then gives NaN or an infinity, neither of which passes
    // the range check, so the fill is stored.
    var.setScaleFactors(0.0, 5.0, -32767);
    const double physical[] = {5.0, 6.0, 4.0, 0.0}; // 5 gives 0/0, the others +-inf
    var.putVar(physical);
    EXPECT_EQ(storedValues(var, 4), (std::vector<long long>{-32767, -32767, -32767, -32767}));
}

TEST_F(ScaledVarTest, PhysicalValuePackingToTheFillReadsBackAsBad)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {1});
    var.setScaleFactors(0.5, 0.0, -20);
    var.assignBadValue(-1e30);
    // -10 / 0.5 is -20, the fill itself. Once stored, the value cannot be told from a missing one
    // and reads back as bad, so a fill should lie outside the values in use.
    const double physical = -10.0;
    var.putVar(&physical);
    double back = 0;
    var.getVar(&back);
    EXPECT_EQ(back, -1e30);
}

TEST_F(ScaledVarTest, SixtyFourBitIntegersInPackingModeAreAllFill)
{
    ScaledNcVar var = addVar("v", NC_INT64, {3});
    double loaded[3];
    // Reading is the way into packing mode here, because setScaleFactors would fail: the range of
    // this type is empty and every fill is refused.
    var.getVar(loaded); // loads the parameters: fill -32767 without a _FillValue
    ASSERT_TRUE(var.scaleFactorsSet);
    const double physical[] = {1.0, 0.0, -5.0};
    var.putVar(physical);
    // With an empty range each value fails the check, so even 1, 0 and -5 are replaced by the
    // fill.
    EXPECT_EQ(storedValues(var, 3), (std::vector<long long>{-32767, -32767, -32767}));
}

TEST_F(ScaledVarTest, PackedFillWithoutIntegerValueIsRefusedBeforeWriting)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {1});
    var.setScaleFactors(2.0, 0.0, -32767);
    const double physical = 1.0;
    for (double fill : {kNaN, 32768.0, -40000.0}) {
        // Assigning the member directly bypasses the check in assignFillValue, so putVar has to
        // check the fill itself before it converts it to an integer.
        var.fillValue = fill;
        EXPECT_EQ(messageOf<std::out_of_range>([&] { var.putVar(&physical); }), kFillMessage);
    }
    // Still the _FillValue that netCDF gives to unwritten elements: the refusal came before any
    // data was stored.
    EXPECT_EQ(storedValues(var, 1)[0], -32767);
}

TEST_F(ScaledVarTest, IntegerReadUnpacksInDoubleBeforeRoundingToFloat)
{
    ScaledNcVar var = addVar("v", NC_INT, {4});
    // The attributes are set directly and the integers go in through the base class, so the
    // wrapper's first read has to load its parameters from the file.
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 0.1);
    var.putAtt("add_offset", netCDF::NcType(NC_DOUBLE), 1000.3);
    var.putAtt("_FillValue", netCDF::NcType(NC_INT), 1000);
    const int stored[] = {3, 123456789, -7, 1000};
    static_cast<netCDF::NcVar &>(var).putVar(stored);
    var.assignBadValue(-1.0);
    float back[4];
    var.getVar(back);
    // The library reads the stored integers as floats; unpacking then runs in double.
    for (int i = 0; i < 3; ++i) {
        // 123456789 has no exact float; the nearest is 123456792. The expected value repeats that
        // step and then multiplies and adds in double, rounding to float once at the end.
        const double asRead = static_cast<float>(stored[i]);
        EXPECT_EQ(back[i], static_cast<float>(asRead * 0.1 + 1000.3)) << i;
    }
    EXPECT_EQ(back[3], -1.0f);
}

// Reads of every packed integer type into both element types, whole and by hyperslab, over
// more elements than one conversion block, with fill values at the block edges: each element
// is its stored value converted to the element type (exact but for 32-bit integers in
// float), widened to double, compared with the fill value, unpacked and rounded.
template <typename T>
void expectUnpackedReads(ScaledNcVar &var, const std::vector<long long> &stored, double fill)
{
    const double scale = 0.25, offset = -3.0, bad = -999.0;
    // Differs from the fill, so each replaced element is visible in the result.
    var.assignBadValue(bad);
    // Converts to T first and then compares with the fill in double. The order matters for 32-bit
    // integers read as float, where the conversion can already change the value.
    auto expected = [&](size_t i) {
        const double x = static_cast<T>(stored[i]);
        return x == fill ? static_cast<T>(bad) : static_cast<T>(x * scale + offset);
    };
    std::vector<T> whole(stored.size());
    var.getVar(whole.data());
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(whole[i], expected(i)) << i;
    // Covers elements 4000 to 8199, so the part crosses the same block edges at other positions in
    // the caller's array.
    const size_t start = 4000, count = 4200;
    std::vector<T> part(count);
    var.getVar({start}, {count}, part.data());
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(part[i], expected(start + i)) << start + i;
}

template <typename T>
class PackedIntegerReads : public ScaledVarTest {};
TYPED_TEST_SUITE(PackedIntegerReads, kt::PackedIntegerTypes, kt::NcCodeName);

TYPED_TEST(PackedIntegerReads, IntoFloatAndDouble)
{
    const nc_type type = kt::NcCode<TypeParam>::value;
    const long long lowest = std::numeric_limits<TypeParam>::lowest();
    const long long highest = std::numeric_limits<TypeParam>::max();
    // More than two runs of 4096 elements, with an incomplete last one of 1815.
    const size_t n = 10007;
    // The lowest fill that is allowed, because the lower bound itself is refused: -127 for a byte,
    // 1 for an unsigned byte.
    const double fill = static_cast<double>(lowest + 1);
    std::vector<long long> stored(n);
    // The multiplier scatters the values over the whole range of the type, and the remainder keeps
    // them inside it.
    for (size_t i = 0; i < n; ++i)
        stored[i] = lowest + static_cast<long long>((i * 2654435761u) %
                                                    static_cast<unsigned long long>(highest - lowest + 1));
    for (size_t i : {size_t(0), size_t(4095), size_t(4096), size_t(8191), n - 1})
        stored[i] = static_cast<long long>(fill);
    const std::string name = "v" + std::to_string(type);
    ScaledNcVar var = this->addVar(name, type, {n});
    // Using assignFillValue and plain attributes, not setScaleFactors, leaves the flag unset, so
    // the first read below has to load the parameters.
    var.assignFillValue(fill);
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 0.25);
    var.putAtt("add_offset", netCDF::NcType(NC_DOUBLE), -3.0);
    // A double holds every 32-bit integer exactly, so one buffer type serves all the storage
    // types.
    std::vector<double> asDouble(stored.begin(), stored.end());
    static_cast<netCDF::NcVar &>(var).putVar(asDouble.data());
    expectUnpackedReads<double>(var, stored, fill);
    expectUnpackedReads<float>(var, stored, fill);
}

// Unpacking rounds the product before adding the offset, on every processor (a fused
// multiply-add would round once and differ in the last bit for many of these).
TEST_F(ScaledVarTest, UnpackingRoundsProductAndSumSeparately)
{
    const size_t n = 4096;
    ScaledNcVar var = addVar("v", NC_INT, {n});
    // Neither 0.1 nor 0.3 is exact in binary, so the products need rounding and a fused operation
    // would show.
    var.setScaleFactors(0.1, 0.3, -2147483647.0);
    std::vector<int> stored(n);
    // Spreads the values between -100000 and 100002, far from the fill.
    for (size_t i = 0; i < n; ++i) stored[i] = static_cast<int>(i * 7919 % 200003) - 100000;
    static_cast<netCDF::NcVar &>(var).putVar(stored.data());
    std::vector<double> back(n);
    var.getVar(back.data());
    for (size_t i = 0; i < n; ++i) {
        // volatile forces the rounded product to be stored before the addition, so the compiler
        // cannot fuse the two operations in the expected value either.
        volatile double product = stored[i] * 0.1;
        ASSERT_EQ(back[i], product + 0.3) << i;
    }
}

TEST_F(ScaledVarTest, FloatVariableReadsUnscaledAndMarksFillAndNaN)
{
    ScaledNcVar var = addVar("v", NC_FLOAT, {4});
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 2.0);
    var.putAtt("_FillValue", netCDF::NcType(NC_FLOAT), -999.0f);
    const float stored[] = {1.5f, -999.0f, static_cast<float>(kNaN), 4.0f};
    static_cast<netCDF::NcVar &>(var).putVar(stored);
    var.assignBadValue(-1.0);
    double back[4];
    var.getVar(back);
    // The scale is loaded but not applied: a float variable holds physical values, so 1.5 stays
    // 1.5 and does not become 3.
    EXPECT_EQ(var.scaleFactor, 2.0);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[1], -1.0);
    // NaN counts as missing in a float variable when fill and bad value differ, so it comes back
    // as the bad value.
    EXPECT_EQ(back[2], -1.0);
    EXPECT_EQ(back[3], 4.0);
}

TEST_F(ScaledVarTest, FloatVariableWithEqualFillAndBadKeepsNaNBothWays)
{
    ScaledNcVar var = addVar("v", NC_FLOAT, {3});
    // Fill and bad value are both still -32767, so there is nothing to substitute and NaN passes
    // through in both directions.
    const double physical[] = {kNaN, -32767.0, 2.5};
    var.putVar(physical); // direct mode, passed through unchanged
    float stored[3];
    static_cast<netCDF::NcVar &>(var).getVar(stored);
    EXPECT_TRUE(std::isnan(stored[0]));
    EXPECT_EQ(stored[1], -32767.0f);
    double back[3];
    // This read loads the parameters; without a _FillValue the fill is again -32767, equal to the
    // bad value.
    var.getVar(back);
    EXPECT_TRUE(std::isnan(back[0]));
    EXPECT_EQ(back[1], -32767.0);
    EXPECT_EQ(back[2], 2.5);
}

TEST_F(ScaledVarTest, DirectModeSubstitutesBadAndNaNOnlyWhenFillDiffers)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {4});
    // Set on the member alone: no attribute is written and the flag stays unset, so the write runs
    // in direct mode.
    var.fillValue = -100;
    var.assignBadValue(-1.0);
    const float physical[] = {2.75f, -1.0f, static_cast<float>(kNaN), 300.0f};
    var.putVar(physical); // never loaded or set: direct mode, no packing
    // 2.75 is stored as 2 because the library's conversion drops the fraction, where packing mode
    // would round to 3. The bad value and NaN become the fill -100.
    EXPECT_EQ(storedValues(var, 4), (std::vector<long long>{2, -100, -100, 300}));
    EXPECT_TRUE(std::isnan(physical[2]));

    ScaledNcVar same = addVar("same", NC_SHORT, {2});
    // With equal fill and bad value, -32767 is stored as it is.
    const double values[] = {-32767.0, 12.0};
    same.putVar(values);
    EXPECT_EQ(storedValues(same, 2), (std::vector<long long>{-32767, 12}));
}

TEST_F(ScaledVarTest, HyperslabWritesAndReadsTheSelectionOnly)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {3, 4});
    var.setScaleFactors(0.5, 10.0, -32767);
    var.assignBadValue(-1.0);
    // Row by row, with (x - 10) / 0.5: 10.5 stores 1, 11 stores 2, the bad value stores the fill
    // and 12 stores 4.
    const std::vector<double> block = {10.5, 11.0, -1.0, 12.0}; // rows 1-2, columns 1-2
    var.putVar({1, 1}, {2, 2}, block.data());
    std::vector<long long> stored = storedValues(var, 12);
    // Elements outside the selection keep the fill, so a shifted or oversized write would show.
    EXPECT_EQ(stored, (std::vector<long long>{-32767, -32767, -32767, -32767, //
                                              -32767, 1, 2, -32767,           //
                                              -32767, -32767, 4, -32767}));
    std::vector<float> back(4, 0.0f);
    var.getVar({1, 1}, {2, 2}, back.data());
    EXPECT_EQ(back, (std::vector<float>{10.5f, 11.0f, -1.0f, 12.0f}));
    std::vector<double> row(4, 0.0);
    // Reads row 2 across the edge of the written part: its unwritten columns 0, 1 and 3 hold the
    // fill and come back as the bad value.
    var.getVar({2, 0}, {1, 4}, row.data());
    EXPECT_EQ(row, (std::vector<double>{-1.0, -1.0, 12.0, -1.0}));
}

TEST_F(ScaledVarTest, EmptyHyperslabTouchesNoElement)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {3});
    var.setScaleFactors(2.0, 0.0, -32767);
    const double physical[] = {2.0};
    // A count of zero selects nothing, so the call must succeed without reading the array or
    // changing the file.
    var.putVar({1}, {0}, physical);
    // 42 is a marker that must survive the empty read.
    double back[] = {42.0};
    var.getVar({1}, {0}, back);
    EXPECT_EQ(back[0], 42.0);
    EXPECT_EQ(storedValues(var, 3), (std::vector<long long>{-32767, -32767, -32767}));
}

TEST_F(ScaledVarTest, FailedReadLeavesParametersUnloaded)
{
    ScaledNcVar var = addVar("v", NC_SHORT, {3});
    var.putAtt("scale_factor", netCDF::NcType(NC_DOUBLE), 2.0);
    double back[3];
    // Start 5 lies beyond the length 3. If the failed call had set the flag, the next read would
    // skip loading and use scale 1 instead of 2.
    EXPECT_THROW(var.getVar({5}, {1}, back), netCDF::exceptions::NcException);
    EXPECT_FALSE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 1.0);
    var.getVar(back);
    EXPECT_TRUE(var.scaleFactorsSet);
    EXPECT_EQ(var.scaleFactor, 2.0);
}

TEST_F(ScaledVarTest, WriteToReadOnlyFileThrowsTheLibraryException)
{
    addVar("v", NC_SHORT, {2});
    reopen(netCDF::NcFile::read);
    // The handle from before the reopening belongs to the closed file, so the variable is looked
    // up again.
    ScaledNcVar var(file->getVar("v"));
    const double physical[] = {1.0, 2.0};
    EXPECT_THROW(var.putVar(physical), netCDF::exceptions::NcException);
}

// ---- large transfers in blocks ----------------------------------------------------------

// Limits small enough that variables of a few dozen elements go in blocks of a few elements.
class SmallBlocks {
public:
    // The limits are shared state outside any variable. The constructor installs small ones and
    // keeps those it replaced.
    SmallBlocks() : previous_(kelvane::detail::setBlockLimits({16, 12})) {}
    // Restores the limits at the end of the scope, also when a failed assertion or an exception
    // leaves it early, so that other tests are not affected.
    ~SmallBlocks() { kelvane::detail::setBlockLimits(previous_); }

private:
    kelvane::detail::BlockLimits previous_;
};

// Shape, storage and selection of one test variable; an empty count selects the calls that
// transfer the whole variable.
struct BlockLayout {
    const char *name;
    std::vector<size_t> shape;  // 0: unlimited
    std::vector<size_t> chunks; // empty: contiguous
    bool deflate;
    std::vector<size_t> start, count; // empty: the whole variable
};

// The unlimited layout starts at row 1, so the write also creates row 0, which holds nothing but
// the fill, and leaves 6 rows. It is chunked because netCDF-4 cannot store an unlimited dimension
// contiguously.
const BlockLayout kBlockLayouts[] = {
    {"contiguous 2-D, whole", {6, 7}, {}, false, {}, {}},
    {"contiguous 3-D, hyperslab", {3, 4, 5}, {}, false, {1, 0, 1}, {2, 4, 3}},
    {"chunked 2-D, whole", {6, 7}, {4, 3}, false, {}, {}},
    {"chunked and deflated 3-D, hyperslab", {5, 6, 4}, {2, 4, 3}, true, {1, 1, 0}, {4, 5, 4}},
    {"unlimited, grown by the write", {0, 7}, {2, 7}, false, {1, 0}, {5, 7}},
};

// Physical values that reach every branch of packing with scale 0.5 and offset 10 into a
// short: kept values, halves (ties to even), the bad value, NaN and values beyond the range.
std::vector<double> physicalValues(size_t n)
{
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) {
        switch (i % 6) {
        case 0: values[i] = 10.0 + 0.5 * static_cast<double>(i); break;
        // i is odd in this case, so the packed value i / 2 always ends in .5: i = 1 gives 0.5 and
        // rounds to 0, i = 7 gives 3.5 and rounds to 4.
        case 1: values[i] = 10.0 + 0.25 * static_cast<double>(i); break; // half steps
        case 2: values[i] = -999.0; break;
        case 3: values[i] = kNaN; break;
        case 4: values[i] = 1e9; break;
        // i = 5 gives -18.75, which packs to -57.5 and rounds to -58. For an unsigned byte it lies
        // below the range and becomes the fill.
        default: values[i] = -3.75 * static_cast<double>(i); break;
        }
    }
    return values;
}

class BlockedTransferTest : public ScaledVarTest {
protected:
    // A variable of `layout`, named `name`, with the packing parameters set.
    ScaledNcVar layoutVar(const std::string &name, nc_type type, const BlockLayout &layout, bool packed)
    {
        ScaledNcVar var = addVar(name, type, layout.shape);
        if (!layout.chunks.empty()) {
            // Chunking and compression must be settled before any data is written to the variable.
            EXPECT_EQ(nc_def_var_chunking(file->getId(), var.getId(), NC_CHUNKED, layout.chunks.data()), NC_NOERR);
        }
        if (layout.deflate) {
            EXPECT_EQ(nc_def_var_deflate(file->getId(), var.getId(), 1, 1, 5), NC_NOERR);
        }
        // -32767 does not fit an unsigned byte, and 255 is refused as its upper bound, so 254 is
        // used there.
        const double fill = type == NC_UBYTE ? 254.0 : -32767.0;
        // Without packing only the fill is defined and the flag stays unset: writes run in direct
        // mode, and they substitute because the fill differs from the bad value -999.
        if (packed)
            var.setScaleFactors(0.5, 10.0, fill);
        else
            var.assignFillValue(fill);
        var.assignBadValue(-999.0);
        return var;
    }

    static size_t selected(ScaledNcVar &var, const BlockLayout &layout)
    {
        // An unlimited variable has size 0 before its first write, so a layout with such a
        // dimension must give a count.
        return static_cast<size_t>(layout.count.empty() ? var.getDimsSize() : var.getDimsSize(layout.count));
    }

    template <typename T>
    static void write(ScaledNcVar &var, const BlockLayout &layout, const std::vector<T> &values)
    {
        if (layout.count.empty())
            var.putVar(values.data());
        else
            var.putVar(layout.start, layout.count, values.data());
    }

    template <typename T>
    static std::vector<T> read(ScaledNcVar &var, const BlockLayout &layout, size_t n)
    {
        // 123 is a marker for elements that the read failed to fill. n must be the number of
        // selected elements.
        std::vector<T> values(n, T(123));
        if (layout.count.empty())
            var.getVar(values.data());
        else
            var.getVar(layout.start, layout.count, values.data());
        return values;
    }

    std::vector<double> stored(const netCDF::NcVar &var)
    {
        // The size is taken after the write, so rows added to an unlimited dimension are included.
        std::vector<double> values(static_cast<size_t>(ScaledNcVar(var).getDimsSize()));
        EXPECT_EQ(nc_get_var_double(file->getId(), var.getId(), values.data()), NC_NOERR);
        return values;
    }

    // Writes `values` once as a whole and once in blocks, each into a variable of its own,
    // and expects the same stored values.
    template <typename T>
    void expectSameStore(nc_type type, bool packed, const std::vector<T> &values)
    {
        for (const BlockLayout &layout : kBlockLayouts) {
            SCOPED_TRACE(layout.name);
            // The counter lives in the fixture, so names stay unique over several calls within one
            // test.
            const std::string suffix = std::to_string(++vars_);
            ScaledNcVar whole = layoutVar("whole" + suffix, type, layout, packed);
            ScaledNcVar blocked = layoutVar("blocked" + suffix, type, layout, packed);
            // Takes the first elements of values, which must hold at least the largest selection:
            // 80 elements in the deflated layout.
            const std::vector<T> slice(values.begin(), values.begin() + selected(whole, layout));
            write(whole, layout, slice);
            {
                // The small limits apply to this write alone; the reference write and the reads of
                // stored values keep the normal ones.
                SmallBlocks small;
                write(blocked, layout, slice);
            }
            // Compares with ==, which NaN would fail. It works because NaN in the input is stored
            // as the fill in both modes.
            EXPECT_EQ(stored(blocked), stored(whole));
        }
    }

    int vars_ = 0;
};

TEST_F(BlockedTransferTest, BlockedWritesStoreWhatWholeWritesStore)
{
    const std::vector<double> values = physicalValues(200);
    std::vector<float> floats(values.begin(), values.end());
    {
        SCOPED_TRACE("packed short from doubles");
        expectSameStore(NC_SHORT, true, values);
    }
    {
        SCOPED_TRACE("packed unsigned byte from floats");
        expectSameStore(NC_UBYTE, true, floats);
    }
    {
        SCOPED_TRACE("bad values substituted in a float variable");
        // Direct mode: nothing is scaled, but the bad value and NaN must be replaced in every
        // block.
        expectSameStore(NC_FLOAT, false, values);
    }
}

TEST_F(BlockedTransferTest, BlockedReadsGiveWhatWholeReadsGive)
{
    const std::vector<double> values = physicalValues(200);
    for (const BlockLayout &layout : kBlockLayouts) {
        SCOPED_TRACE(layout.name);
        for (nc_type type : {NC_SHORT, NC_UBYTE, NC_INT}) {
            SCOPED_TRACE(type);
            ScaledNcVar var = layoutVar("v" + std::to_string(++vars_), type, layout, true);
            const size_t n = selected(var, layout);
            // Written with the normal limits, so that a difference found below can come only from
            // the blocked read.
            write(var, layout, std::vector<double>(values.begin(), values.begin() + n));
            // Copying to the base type drops the wrapper's members, so both readers start unloaded
            // and must fetch the parameters from the file.
            const netCDF::NcVar plain = var;
            ScaledNcVar wholeReader(plain), blockedReader(plain);
            // The bad value is not stored in the file, so each new reader needs it again.
            wholeReader.assignBadValue(-999.0);
            blockedReader.assignBadValue(-999.0);
            const std::vector<double> whole = read<double>(wholeReader, layout, n);
            const std::vector<float> wholeFloats = read<float>(wholeReader, layout, n);
            // From here to the end of this pass reads go in blocks; the reference results were
            // taken before.
            SmallBlocks small;
            EXPECT_EQ(read<double>(blockedReader, layout, n), whole);
            // A blocked read must load the parameters just as a whole read does, and the float
            // read that follows uses them.
            EXPECT_TRUE(blockedReader.scaleFactorsSet);
            EXPECT_EQ(blockedReader.scaleFactor, 0.5);
            EXPECT_EQ(blockedReader.addOffset, 10.0);
            EXPECT_EQ(read<float>(blockedReader, layout, n), wholeFloats);
        }
    }
}

// A selection that the netCDF library refuses is refused as a whole, before any block is
// written, whichever way the write would go.
TEST_F(BlockedTransferTest, RefusedSelectionsThrowBeforeAnythingIsWritten)
{
    const std::vector<double> values = physicalValues(60);
    for (bool small : {false, true}) {
        SCOPED_TRACE(small ? "blocked" : "whole");
        ScaledNcVar var = layoutVar("v" + std::to_string(++vars_), NC_SHORT, kBlockLayouts[0], true);
        // Installs the small limits only in the second pass; the pointer restores them at the end
        // of the pass.
        std::unique_ptr<SmallBlocks> limits(small ? new SmallBlocks : nullptr);
        // Rows 2 to 6 of a variable with 6 rows: the first blocks would fit, so a check made block
        // by block would write them before failing. The next call exceeds the columns in the same
        // way.
        EXPECT_THROW(var.putVar({2, 0}, {5, 7}, values.data()), netCDF::exceptions::NcException);
        EXPECT_THROW(var.putVar({0, 1}, {6, 7}, values.data()), netCDF::exceptions::NcException);
        // All 42 elements still hold the fill, so neither refused write stored anything.
        EXPECT_EQ(stored(var), std::vector<double>(42, -32767.0));
        std::vector<double> back(42);
        // Braces are needed: with parentheses this line would declare a function. The inner copy
        // drops the loaded parameters.
        ScaledNcVar reader{netCDF::NcVar(var)};
        EXPECT_THROW(reader.getVar({1, 0}, {6, 7}, back.data()), netCDF::exceptions::NcException);
        EXPECT_FALSE(reader.scaleFactorsSet);
    }
}

TEST_F(BlockedTransferTest, BlockedWriteToReadOnlyFileThrowsTheLibraryException)
{
    layoutVar("v", NC_SHORT, kBlockLayouts[0], true);
    reopen(netCDF::NcFile::read);
    ScaledNcVar var(file->getVar("v"));
    // Loads the parameters by hand, because a write does not, so that the blocked write below runs
    // in packing mode.
    var.getScaleFactorsFromFile();
    const std::vector<double> values = physicalValues(42);
    SmallBlocks small;
    EXPECT_THROW(var.putVar(values.data()), netCDF::exceptions::NcException);
}

// ---- catalogue record ownership ------------------------------------------------------------

// Copies share the record; the last owner releases it once (the sanitizer build reports a
// double release or a leak).
TEST_F(ScaledVarTest, CopiesShareTheCatalogueRecord)
{
    ScaledNcVar original = addVar("v", NC_SHORT);
    ProductInfoRecord *record = allocateProductInfo();
    // The release function is handed over with the record and kept by the shared pointer, so
    // whichever copy goes last calls it.
    original.productInfo.reset(record, freeProductInfo);
    {
        ScaledNcVar copy = original;
        ScaledNcVar assigned;
        assigned = copy;
        EXPECT_EQ(copy.productInfo.get(), original.productInfo.get());
        // The three owners are original, copy and assigned; copying the wrapper does not copy the
        // record.
        EXPECT_EQ(assigned.productInfo.use_count(), 3);
        EXPECT_EQ(assigned.productInfo.get(), record);
    }
    // The end of the block destroyed two of the owners, and the record must still be alive.
    EXPECT_EQ(original.productInfo.use_count(), 1);
    ScaledNcVar moved = std::move(original);
    // Moving hands the record over without adding an owner and leaves the source without one.
    EXPECT_EQ(original.productInfo, nullptr);
    EXPECT_EQ(moved.productInfo.get(), record);
    std::vector<ScaledNcVar> many(5, moved);
    // Five copies in the vector and moved itself; the emptied original does not count.
    EXPECT_EQ(moved.productInfo.use_count(), 6);
}

// Variables of user-defined types hold no numbers: every read and write is refused with a
// message naming the variable and its type, before netCDF copies anything into (or out of)
// the caller's array of numbers (a vlen read used to overflow the heap).
TEST(ScaledNcVarTypes, UserDefinedTypesAreRefused)
{
    kt::TempDir dir;
    const std::string path = dir.file("types.nc");
    {
        // Uses the C interface to define one type of each user-defined class: vlen, opaque, enum
        // and compound.
        int ncid = -1, dim = 0, vlen = 0, opaque = 0, enumType = 0, compound = 0, varid = 0;
        ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4, &ncid), NC_NOERR);
        ASSERT_EQ(nc_def_dim(ncid, "n", 2, &dim), NC_NOERR);
        ASSERT_EQ(nc_def_vlen(ncid, "ragged_t", NC_INT, &vlen), NC_NOERR);
        ASSERT_EQ(nc_def_opaque(ncid, 8, "blob_t", &opaque), NC_NOERR);
        ASSERT_EQ(nc_def_enum(ncid, NC_UBYTE, "colour_t", &enumType), NC_NOERR);
        const unsigned char red = 0;
        ASSERT_EQ(nc_insert_enum(ncid, enumType, "red", &red), NC_NOERR);
        ASSERT_EQ(nc_def_compound(ncid, 16, "pair_t", &compound), NC_NOERR);
        // Two doubles at offsets 0 and 8 fill the 16 bytes of the compound type.
        ASSERT_EQ(nc_insert_compound(ncid, compound, "a", 0, NC_DOUBLE), NC_NOERR);
        ASSERT_EQ(nc_insert_compound(ncid, compound, "b", 8, NC_DOUBLE), NC_NOERR);
        // All four share the dimension n. varid is overwritten each time and not used; ids count
        // up from 0, so "ragged" is variable 0.
        for (const auto &[name, type] : {std::pair{"ragged", vlen}, std::pair{"blob", opaque},
                                         std::pair{"colour", enumType}, std::pair{"pair", compound}})
            ASSERT_EQ(nc_def_var(ncid, name, type, 1, &dim, &varid), NC_NOERR);
        ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
        int values[] = {1, 2, 3};
        // Two rows of different length, {1, 2, 3} and {1}, both taken from the same buffer.
        const nc_vlen_t ragged[2] = {{3, values}, {1, values}};
        ASSERT_EQ(nc_put_var(ncid, 0, ragged), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
    }
    // Opened for writing, so that the refused writes below cannot be failing because of a
    // read-only file.
    netCDF::NcFile file(path, netCDF::NcFile::write);
    // The message consists of the variable's name, its type's name and the class of that type in
    // brackets.
    const std::pair<const char *, const char *> cases[] = {
        {"ragged", "ragged is of type ragged_t (vlen), not a numeric type"},
        {"blob", "blob is of type blob_t (opaque), not a numeric type"},
        {"colour", "colour is of type colour_t (enum), not a numeric type"},
        {"pair", "pair is of type pair_t (compound), not a numeric type"},
    };
    for (const auto &[name, message] : cases) {
        ScaledNcVar var(file.getVar(name));
        // Filled with 7 so that any element written by a refused read would show.
        std::vector<double> doubles(2, 7.0);
        std::vector<float> floats(2, 7.0f);
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { var.getVar(doubles.data()); }), message);
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { var.getVar({0}, {2}, floats.data()); }), message);
        EXPECT_THROW(var.getVar(floats.data()), std::invalid_argument);
        EXPECT_THROW(var.getVar({0}, {1}, doubles.data()), std::invalid_argument);
        EXPECT_EQ(doubles, std::vector<double>(2, 7.0)); // nothing was read into them
        // A refused read must not mark the parameters as loaded.
        EXPECT_FALSE(var.scaleFactorsSet);
        // Sets the flag directly to reach packing mode, since neither a read nor a load has turned
        // it on; the refusal must come before the mode is considered.
        var.scaleFactorsSet = true; // packing mode and direct mode alike
        EXPECT_EQ(messageOf<std::invalid_argument>([&] { var.putVar(doubles.data()); }), message);
        var.scaleFactorsSet = false;
        EXPECT_THROW(var.putVar(floats.data()), std::invalid_argument);
        EXPECT_THROW(var.putVar({0}, {2}, doubles.data()), std::invalid_argument);
        EXPECT_THROW(var.putVar({0}, {2}, floats.data()), std::invalid_argument);
    }
    // Closes explicitly, so that an error on closing fails the test.
    file.close();
}

} // namespace
