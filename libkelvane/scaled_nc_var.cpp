// scaled_nc_var: variables packed with scale factor, offset, fill and bad values.
#include "scaled_nc_var.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const char *const kFillOutOfRange = "Given fill value is outside the range of this variable";

// The conversion loops run once per element of every read and write, so they are built to
// vectorise (no branches, no early exits) and, on x86-64 with GCC, cloned for wider vector
// units and picked at load time; x86-64-v2 brings SSE4.1, whose roundpd packing needs for
// nearbyint (the baseline clone calls the C library for it). Every clone rounds exactly as
// the code is written: no multiply-add is fused, so all give the same results; assuming
// that floating-point operations do not trap only lets the compiler select instead of
// branch.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KELVANE_CONVERSION_LOOP                                                              \
    __attribute__((target_clones("default", "arch=x86-64-v2", "arch=x86-64-v3",              \
                                 "arch=x86-64-v4"),                                          \
                   optimize("tree-vectorize", "no-trapping-math", "fp-contract=off")))
#else
#define KELVANE_CONVERSION_LOOP
#endif

// One row per storage type that the object fully supports.
struct StorageType {
    int code;
    const char *keyword; // the product catalogue's name of the type
    double lower;        // value range, both bounds valid values
    double upper;
    double defaultFill;
    bool isInteger;
    void (*defineFill)(int groupId, int varId, double value);
};

// Hands `value` to the netCDF library as the fill value, converted to the storage type's C
// type (truncating toward zero for integers; the caller has checked that it fits).
template <typename C>
void defineFillAs(int groupId, int varId, double value)
{
    const C stored = static_cast<C>(value);
    netCDF::ncCheck(nc_def_var_fill(groupId, varId, 0, &stored), __FILE__, __LINE__);
}

const StorageType kStorageTypes[] = {
    {NC_BYTE, "byte", -128.0, 127.0, -1.0, true, defineFillAs<signed char>},
    {NC_UBYTE, "ubyte", 0.0, 255.0, 255.0, true, defineFillAs<unsigned char>},
    {NC_SHORT, "short", -32768.0, 32767.0, -32767.0, true, defineFillAs<short>},
    {NC_USHORT, "ushort", 0.0, 65535.0, 65535.0, true, defineFillAs<unsigned short>},
    {NC_INT, "int", -2147483648.0, 2147483647.0, -32767.0, true, defineFillAs<int>},
    {NC_UINT, "uint", 0.0, 4294967295.0, 4294967295.0, true, defineFillAs<unsigned int>},
    {NC_FLOAT, "float", -FLT_MAX, FLT_MAX, -32767.0, false, defineFillAs<float>},
    {NC_DOUBLE, "double", -DBL_MAX, DBL_MAX, -32767.0, false, defineFillAs<double>},
};

const StorageType *findStorageType(int code)
{
    for (const StorageType &type : kStorageTypes)
        if (type.code == code)
            return &type;
    return nullptr;
}

// Fill values outside the storage type, including NaN for an integer type, are refused.
// NC_DOUBLE takes every value; other types have no range and take none.
bool acceptsFillValue(const StorageType *type, double value)
{
    if (type == nullptr)
        return false;
    if (type->code == NC_DOUBLE)
        return true;
    if (type->isInteger && std::isnan(value))
        return false;
    return !(value <= type->lower || value >= type->upper);
}

// Narrowing to float follows IEEE 754: with infinities among its values, a double beyond
// FLT_MAX lies between FLT_MAX and infinity, and rounds to nearest like any other value.
static_assert(std::numeric_limits<float>::is_iec559, "IEEE 754 single precision required");

// Floating-point variable, read: NaN and fill elements become the bad value.
template <typename T>
KELVANE_CONVERSION_LOOP void markMissing(T *values, std::uint64_t n, double fill, double bad)
{
    const T badElement = static_cast<T>(bad);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const bool missing = (x != x) | (x == fill);
        values[i] = missing ? badElement : values[i];
    }
}

// Integer variable, read: NaN and fill elements become the bad value, the others are
// unpacked as x * scale + offset in double. With scale 1 and offset 0 this gives back the
// element itself (stored integers are never -0), so the identity needs no separate loop.
// `stored` and `values` may be the same array (each element is read before it is written).
template <typename S, typename T>
KELVANE_CONVERSION_LOOP void unpack(const S *stored, T *values, std::uint64_t n, double scale,
                                    double offset, double fill, double bad)
{
    const T badElement = static_cast<T>(bad);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = stored[i];
        const bool missing = (x != x) | (x == fill);
        const T physical = static_cast<T>(x * scale + offset);
        values[i] = missing ? badElement : physical;
    }
}

// Direct write with distinct fill and bad values: bad and NaN elements become the fill value.
template <typename T>
KELVANE_CONVERSION_LOOP void substituteMissing(const T *values, double *out, std::uint64_t n,
                                               double fill, double bad)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const bool missing = (x != x) | (x == bad);
        out[i] = missing ? fill : x;
    }
}

// Packing write: p = (x - offset) / scale, kept when it lies in [lower, upper], otherwise
// (bad value, NaN, infinite or NaN p, out of range) the fill value. A kept p is rounded to
// the nearest integer, halves to even (nearbyint under the default rounding mode, as CF
// and numpy's around do it), so that values that pack exactly come back unchanged despite
// the error in p; the fill value keeps its truncation toward zero, as in the file's
// _FillValue. The bounds are whole numbers, so a rounded p stays within them: both the
// kept p and `fill` are representable in I, and every conversion is defined.
template <typename T, typename I>
KELVANE_CONVERSION_LOOP void pack(const T *values, I *out, std::uint64_t n, double scale,
                                  double offset, double lower, double upper, double fill,
                                  double bad)
{
    const double storedFill = std::trunc(fill);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const double p = (x - offset) / scale;
        const bool kept = (x != bad) & (p >= lower) & (p <= upper);
        out[i] = static_cast<I>(kept ? std::nearbyint(p) : storedFill);
    }
}

// The fill value for the packing temporary's integer type; refused when it has no value
// there (NaN, or outside the type), since converting it would be undefined.
template <typename I>
double checkedPackedFill(double fill)
{
    const double lowest = static_cast<double>(std::numeric_limits<I>::min());
    const double beyondHighest = std::ldexp(1.0, std::numeric_limits<I>::digits);
    if (!(std::trunc(fill) >= lowest && fill < beyondHighest))
        throw std::out_of_range(kFillOutOfRange);
    return fill;
}

// Temporary buffer of a write, at least one element so that an empty selection still hands
// the netCDF library a valid pointer.
template <typename E>
std::unique_ptr<E[]> temporary(std::uint64_t n)
{
    return std::unique_ptr<E[]>(new E[n > 0 ? n : 1]);
}

// The two selections of the data operations.
struct WholeVariable {
    std::uint64_t elements(ScaledNcVar &var) const { return var.getDimsSize(); }
    template <typename E>
    void read(const netCDF::NcVar &var, E *values) const
    {
        var.getVar(values);
    }
    template <typename E>
    void write(const netCDF::NcVar &var, const E *values) const
    {
        var.putVar(values);
    }
};

struct Hyperslab {
    std::vector<size_t> start;
    std::vector<size_t> count;
    std::uint64_t elements(ScaledNcVar &var) const { return var.getDimsSize(count); }
    template <typename E>
    void read(const netCDF::NcVar &var, E *values) const
    {
        var.getVar(start, count, values);
    }
    template <typename E>
    void write(const netCDF::NcVar &var, const E *values) const
    {
        var.putVar(start, count, values);
    }
};

const netCDF::NcVar &raw(const ScaledNcVar &var)
{
    return var;
}

// Stored integers of type S that T holds exactly are read unconverted into the far end of
// the caller's array and unpacked from its front, block by block through a small buffer:
// one pass over the array instead of the netCDF library's conversion followed by ours, with
// the same values. The writes of a block end at byte sizeof(T) * (i + m), at or before the
// first stored value of the next block at sizeof(T) * n - sizeof(S) * (n - i - m), so
// nothing is overwritten before it is read.
template <typename S, typename T, typename Selection>
void readStoredAndUnpack(ScaledNcVar &var, const Selection &selection, T *values)
{
    static_assert(sizeof(S) <= sizeof(T), "stored values must fit the caller's elements");
    const std::uint64_t n = selection.elements(var);
    S *stored = reinterpret_cast<S *>(reinterpret_cast<char *>(values) + n * (sizeof(T) - sizeof(S)));
    selection.read(raw(var), stored);
    if (!var.scaleFactorsSet)
        var.getScaleFactorsFromFile();
    constexpr std::uint64_t kBlock = 4096;
    S block[kBlock];
    for (std::uint64_t i = 0; i < n; i += kBlock) {
        const std::uint64_t m = std::min(kBlock, n - i);
        std::memcpy(block, stored + i, m * sizeof(S));
        unpack(block, values + i, m, var.scaleFactor, var.addOffset, var.fillValue, var.badValue);
    }
}

// Reads through the netCDF library's conversion to T, then marks or unpacks in place.
template <typename T, typename Selection>
void readConvertedAndUnpack(ScaledNcVar &var, const Selection &selection, T *values)
{
    selection.read(raw(var), values);
    if (!var.scaleFactorsSet)
        var.getScaleFactorsFromFile();
    const std::uint64_t n = selection.elements(var);
    if (var.isFloatingPoint()) {
        if (var.fillValue != var.badValue)
            markMissing(values, n, var.fillValue, var.badValue);
        return;
    }
    unpack(values, values, n, var.scaleFactor, var.addOffset, var.fillValue, var.badValue);
}

template <typename T, typename Selection>
void readPhysical(ScaledNcVar &var, const Selection &selection, T *values)
{
    // 32-bit integers are exact in double only; in float they keep the converted read.
    constexpr bool wide = sizeof(T) >= 8;
    switch (var.varType) {
    case NC_BYTE:
        return readStoredAndUnpack<signed char>(var, selection, values);
    case NC_UBYTE:
        return readStoredAndUnpack<unsigned char>(var, selection, values);
    case NC_SHORT:
        return readStoredAndUnpack<short>(var, selection, values);
    case NC_USHORT:
        return readStoredAndUnpack<unsigned short>(var, selection, values);
    case NC_INT:
        if constexpr (wide) return readStoredAndUnpack<int>(var, selection, values);
        break;
    case NC_UINT:
        if constexpr (wide) return readStoredAndUnpack<unsigned int>(var, selection, values);
        break;
    default:
        break;
    }
    readConvertedAndUnpack(var, selection, values);
}

template <typename I, typename T, typename Selection>
void writePacked(ScaledNcVar &var, const Selection &selection, const T *values,
                 std::uint64_t n)
{
    const double fill = checkedPackedFill<I>(var.fillValue);
    const std::pair<double, double> bounds = var.range();
    std::unique_ptr<I[]> packed = temporary<I>(n);
    pack(values, packed.get(), n, var.scaleFactor, var.addOffset, bounds.first, bounds.second,
         fill, var.badValue);
    selection.write(raw(var), packed.get());
}

template <typename T, typename Selection>
void writePhysical(ScaledNcVar &var, const Selection &selection, const T *values)
{
    const std::uint64_t n = selection.elements(var);
    if (var.scaleFactorsSet && !var.isFloatingPoint()) {
        // Packed values go out in the storage type's own integer type: it holds the whole
        // range of the type, and the netCDF library has nothing left to convert.
        switch (var.varType) {
        case NC_BYTE:
            return writePacked<signed char>(var, selection, values, n);
        case NC_SHORT:
            return writePacked<short>(var, selection, values, n);
        case NC_UBYTE:
            return writePacked<unsigned char>(var, selection, values, n);
        case NC_USHORT:
            return writePacked<unsigned short>(var, selection, values, n);
        case NC_UINT:
            return writePacked<unsigned int>(var, selection, values, n);
        case NC_INT64:
            return writePacked<long long>(var, selection, values, n);
        case NC_UINT64:
            return writePacked<unsigned long long>(var, selection, values, n);
        default:   // NC_INT, and types without a range, whose elements all become the fill
            return writePacked<int>(var, selection, values, n);
        }
    }
    if (var.fillValue == var.badValue) {
        selection.write(raw(var), values);
        return;
    }
    std::unique_ptr<double[]> substituted = temporary<double>(n);
    substituteMissing(values, substituted.get(), n, var.fillValue, var.badValue);
    selection.write(raw(var), substituted.get());
}

// The first value of a numeric attribute, or `fallback` when the attribute is missing,
// empty or cannot be read as a number.
double numericAttributeOr(const netCDF::NcVar &var, const char *name, double fallback)
{
    try {
        const netCDF::NcVarAtt att = var.getAtt(name);
        const size_t length = att.getAttLength();
        if (length == 0)
            return fallback;
        std::vector<double> values(length);
        att.getValues(values.data());
        return values.front();
    } catch (const netCDF::exceptions::NcException &) {
        return fallback;
    }
}

// Catalogue records owned here until they are attached to a ScaledNcVar.
using RecordGuard = std::unique_ptr<ProductInfoRecord, void (*)(ProductInfoRecord *)>;

RecordGuard newRecord()
{
    return RecordGuard(allocateProductInfo(), freeProductInfo);
}

bool equalsIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Units worth an attribute: present, not empty, and not one of the words for "no units".
bool hasRealUnits(const char *units)
{
    if (units == nullptr || *units == '\0')
        return false;
    for (const char *none : {"dimensionless", "unitless", "none"})
        if (equalsIgnoringCase(units, none))
            return false;
    return true;
}

void putTextIfPresent(const netCDF::NcVar &var, const char *name, const char *text)
{
    if (text != nullptr)
        var.putAtt(name, std::string(text));
}

constexpr double kNoMinimum = -3.4028234663852886e38;
constexpr double kNoMaximum = 3.4028234663852886e38;

} // namespace

ScaledNcVar::ScaledNcVar() = default;

ScaledNcVar::ScaledNcVar(const netCDF::NcVar &var) : netCDF::NcVar(var)
{
    if (!isNull())
        varType = getType().getTypeClass();
}

bool ScaledNcVar::isFloatingPoint()
{
    return varType == NC_FLOAT || varType == NC_DOUBLE;
}

double ScaledNcVar::initFillValue()
{
    const StorageType *type = findStorageType(varType);
    return type != nullptr ? type->defaultFill : -32767.0;
}

std::pair<double, double> ScaledNcVar::range()
{
    const StorageType *type = findStorageType(varType);
    return type != nullptr ? std::make_pair(type->lower, type->upper) : std::make_pair(1.0, -1.0);
}

void ScaledNcVar::assignBadValue(double value)
{
    badValue = value;
}

void ScaledNcVar::assignFillValue(double value)
{
    const StorageType *type = findStorageType(varType);
    if (!acceptsFillValue(type, value))
        throw std::out_of_range(kFillOutOfRange);
    type->defineFill(getParentGroup().getId(), getId(), value);
    fillValue = value;
}

std::uint64_t ScaledNcVar::getDimsSize()
{
    std::uint64_t n = 1;
    for (const netCDF::NcDim &dim : getDims())
        n *= dim.getSize();
    return n;
}

std::uint64_t ScaledNcVar::getDimsSize(std::vector<size_t> counts)
{
    std::uint64_t n = 1;
    for (size_t count : counts)
        n *= count;
    return n;
}

void ScaledNcVar::getScaleFactorsFromFile()
{
    scaleFactor = numericAttributeOr(*this, "scale_factor", 1.0);
    addOffset = numericAttributeOr(*this, "add_offset", 0.0);
    fillValue = numericAttributeOr(*this, "_FillValue", -32767.0);
    scaleFactorsSet = true;
}

void ScaledNcVar::getFillValue(double *out)
{
    *out = fillValue;
}

void ScaledNcVar::getFillValue(float *out)
{
    *out = static_cast<float>(fillValue);
}

void ScaledNcVar::setScaleFactors(double scale, double offset, double fill)
{
    scaleFactorsSet = true;
    assignFillValue(fill);
    if (scale == 1.0 && offset == 0.0)
        return;
    if (isFloatingPoint())
        throw std::invalid_argument("Setting scale/offset for a float/double is not allowed\n");
    scaleFactor = scale;
    addOffset = offset;
    const netCDF::NcType doubleType(netCDF::NcType::nc_DOUBLE);
    putAtt("scale_factor", doubleType, scale);
    putAtt("add_offset", doubleType, offset);
}

void ScaledNcVar::getVar(float *values)
{
    readPhysical(*this, WholeVariable{}, values);
}

void ScaledNcVar::getVar(double *values)
{
    readPhysical(*this, WholeVariable{}, values);
}

void ScaledNcVar::getVar(std::vector<size_t> start, std::vector<size_t> count, float *values)
{
    readPhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

void ScaledNcVar::getVar(std::vector<size_t> start, std::vector<size_t> count, double *values)
{
    readPhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

void ScaledNcVar::putVar(const float *values)
{
    writePhysical(*this, WholeVariable{}, values);
}

void ScaledNcVar::putVar(const double *values)
{
    writePhysical(*this, WholeVariable{}, values);
}

void ScaledNcVar::putVar(std::vector<size_t> start, std::vector<size_t> count,
                         const float *values)
{
    writePhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

void ScaledNcVar::putVar(std::vector<size_t> start, std::vector<size_t> count,
                         const double *values)
{
    writePhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

bool ScaledNcVar::populateScaleFactors(int catalogKey)
{
    if (!productInfo) {
        RecordGuard record = newRecord();
        if (findProductInfo(getName().c_str(), catalogKey, record.get()) != 1)
            return false;
        productInfo = std::shared_ptr<ProductInfoRecord>(record.release(), freeProductInfo);
    }
    const ProductInfoRecord &info = *productInfo;
    if (info.description != nullptr && std::string(info.description) != "no description")
        putAtt("long_name", std::string(info.description));
    if (hasRealUnits(info.units))
        putAtt("units", std::string(info.units));
    putTextIfPresent(*this, "standard_name", info.standardName);
    assignFillValue(info.fillValue);
    const netCDF::NcType ownType(static_cast<nc_type>(varType));
    if (info.validMin != kNoMinimum)
        putAtt("valid_min", ownType, info.validMin);
    if (info.validMax != kNoMaximum)
        putAtt("valid_max", ownType, info.validMax);
    if (!(info.scaleFactor == 1.0 && info.addOffset == 0.0)) {
        const netCDF::NcType doubleType(netCDF::NcType::nc_DOUBLE);
        putAtt("scale_factor", doubleType, info.scaleFactor);
        putAtt("add_offset", doubleType, info.addOffset);
        scaleFactor = info.scaleFactor;
        addOffset = info.addOffset;
    }
    putTextIfPresent(*this, "reference", info.reference);
    putTextIfPresent(*this, "comment", info.comment);
    scaleFactorsSet = true;
    return true;
}

int productInfoType2ncType(std::string typeStr)
{
    for (const StorageType &type : kStorageTypes)
        if (typeStr == type.keyword)
            return type.code;
    throw std::runtime_error("productInfoType2ncType could not lookup typeStr = " + typeStr);
}

ScaledNcVar newScaledNcVar(const netCDF::NcGroup &group, const std::string &productName,
                           const std::vector<netCDF::NcDim> &dims, int catalogKey)
{
    RecordGuard record = newRecord();
    if (findProductInfo(productName.c_str(), catalogKey, record.get()) == 0)
        throw std::runtime_error("newScaledNcVar could not find product = " + productName);
    if (record->dataType == nullptr)
        throw std::runtime_error("newScaledNcVar found no storage type for product = " +
                                 productName);
    const int type = productInfoType2ncType(record->dataType);
    ScaledNcVar var(group.addVar(productName, netCDF::NcType(static_cast<nc_type>(type)), dims));
    var.productInfo = std::shared_ptr<ProductInfoRecord>(record.release(), freeProductInfo);
    var.populateScaleFactors(catalogKey);
    return var;
}
