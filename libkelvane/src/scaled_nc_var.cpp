// scaled_nc_var: variables packed with scale factor, offset, fill and bad values.
#include <kelvane/scaled_nc_var.h>

#include "detail/block_plan.h"
#include "detail/nc_types.h"
#include "detail/scaled_kernels.h"
#include <kelvane/error.h>
#include <kelvane/physical_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace {

using kelvane::detail::blockLimits;
using kelvane::detail::BlockLimits;
using kelvane::detail::BlockPlan;
using kelvane::detail::Box;
using kelvane::detail::markMissing;
using kelvane::detail::pack;
using kelvane::detail::substituteMissing;
using kelvane::detail::unpack;

const char *const kFillOutOfRange = "Given fill value is outside the range of this variable";

// The object's policy for each storage type that it fully supports: the default fill value.
// Names, ranges and C types come from the table of netCDF types.
struct StorageType {
    int code;
    double defaultFill;
    const kelvane::detail::NcTypeRow &row() const { return kelvane::detail::kNcTypes[code]; }
};

const StorageType kStorageTypes[] = {
    {NC_BYTE, -1.0},    {NC_UBYTE, 255.0},       {NC_SHORT, -32767.0}, {NC_USHORT, 65535.0},
    {NC_INT, -32767.0}, {NC_UINT, 4294967295.0}, {NC_FLOAT, -32767.0}, {NC_DOUBLE, -32767.0},
};

// Hands `value` to the netCDF library as the fill value of the variable, converted to the
// C type of its storage type (truncating toward zero for integers; the caller has checked
// that it fits).
void defineFill(const StorageType &type, int groupId, int varId, double value)
{
    kelvane::detail::visitNcType(
        type.code,
        [&](auto tag) {
            using C = typename decltype(tag)::type;
            const C stored = static_cast<C>(value);
            netCDF::ncCheck(nc_def_var_fill(groupId, varId, 0, &stored), __FILE__, __LINE__);
        },
        [] {});
}

const StorageType *findStorageType(int code)
{
    for (const StorageType &type : kStorageTypes)
        if (type.code == code) return &type;
    return nullptr;
}

// Fill values outside the storage type, including NaN for an integer type, are refused.
// NC_DOUBLE takes every value; other types have no range and take none.
bool acceptsFillValue(const StorageType *type, double value)
{
    if (type == nullptr) return false;
    if (type->code == NC_DOUBLE) return true;
    if (type->row().isInteger && std::isnan(value)) return false;
    return !(value <= type->row().lowest || value >= type->row().highest);
}

// Narrowing to float follows IEEE 754: with infinities among its values, a double beyond
// FLT_MAX lies between FLT_MAX and infinity, and rounds to nearest like any other value.
static_assert(std::numeric_limits<float>::is_iec559, "IEEE 754 single precision required");

// The fill value for the packing temporary's integer type; refused when it has no value
// there (NaN, or outside the type), since converting it would be undefined.
template <typename I>
double checkedPackedFill(double fill)
{
    const double lowest = static_cast<double>(std::numeric_limits<I>::min());
    const double beyondHighest = std::ldexp(1.0, std::numeric_limits<I>::digits);
    if (!(std::trunc(fill) >= lowest && fill < beyondHighest)) throw std::out_of_range(kFillOutOfRange);
    return fill;
}

// Temporary buffer of a write, at least one element so that an empty selection still hands
// the netCDF library a valid pointer.
template <typename E>
std::unique_ptr<E[]> temporary(std::uint64_t n)
{
    return std::unique_ptr<E[]>(new E[n > 0 ? n : 1]);
}

// The two selections of the data operations. Each gives its element count, its box in the
// variable of dimensions `dims` (nothing when its lists do not match them; the netCDF
// library then judges the selection itself), and its read and write.
struct WholeVariable {
    std::uint64_t elements(ScaledNcVar &var) const { return var.getDimsSize(); }
    std::optional<Box> box(const std::vector<netCDF::NcDim> &dims) const
    {
        Box box{std::vector<size_t>(dims.size(), 0), std::vector<size_t>(dims.size())};
        for (size_t d = 0; d < dims.size(); ++d) box.count[d] = dims[d].getSize();
        return box;
    }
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
    std::optional<Box> box(const std::vector<netCDF::NcDim> &dims) const
    {
        if (start.size() != dims.size() || count.size() != dims.size()) return std::nullopt;
        return Box{start, count};
    }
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

// ---- blocks ---------------------------------------------------------------------------
// A transfer that would move more than the threshold in one piece goes in blocks of about
// a megabyte (see block_plan.h): a write packs and writes one block at a time through one
// small temporary, which glibc recycles instead of mapping (and faulting in) fresh pages on
// every call, and which stays in the cache between the packing and the write; a read
// reads each block into one small buffer and unpacks it from there into the caller's
// array, so that the stored values never make the trip to memory and back.

// The chunk sizes of a chunked variable, ones for any other storage.
std::vector<size_t> chunkUnits(const ScaledNcVar &var, size_t rank)
{
    std::vector<size_t> unit(rank, 1);
    int storage = NC_CONTIGUOUS;
    std::vector<size_t> chunks(rank);
    if (nc_inq_var_chunking(var.getParentGroup().getId(), var.getId(), &storage, chunks.data()) == NC_NOERR &&
        storage == NC_CHUNKED)
        unit = chunks;
    return unit;
}

// The plan of blocks for a transfer of n elements that would move `pieceBytes` per element
// in one piece (the caller's array of a read, the temporary of a write), in blocks of
// `blockElementBytes` per element; nothing when it goes whole: when it is small, when one
// block would hold it all, and when its selection is not one that the netCDF library
// takes as it stands, so that the library's failure stays what it is unblocked, thrown
// before anything is transferred. Only a write may reach beyond an unlimited dimension.
template <typename Selection>
std::optional<BlockPlan> blockPlan(const ScaledNcVar &var, const Selection &selection, std::uint64_t n,
                                   size_t pieceBytes, size_t blockElementBytes, bool writing = false)
{
    const BlockLimits limits = blockLimits();
    if (n <= limits.thresholdBytes / pieceBytes) return std::nullopt;
    const std::vector<netCDF::NcDim> dims = var.getDims();
    std::optional<Box> box = selection.box(dims);
    if (!box || dims.empty()) return std::nullopt;
    for (size_t d = 0; d < dims.size(); ++d) {
        const size_t length = dims[d].getSize();
        const bool growable = writing && dims[d].isUnlimited();
        if (!growable && (box->start[d] > length || box->count[d] > length - box->start[d])) return std::nullopt;
    }
    BlockPlan plan(std::move(*box), chunkUnits(var, dims.size()),
                   std::max<std::uint64_t>(limits.blockBytes / blockElementBytes, 1));
    if (plan.blockCount() <= 1) return std::nullopt;
    return plan;
}

// Converts the caller's n values into a temporary of E with `convert(from, to, count)` and
// writes it, in blocks when the plan asks for them.
template <typename E, typename T, typename Selection, typename Convert>
void writeConverted(ScaledNcVar &var, const Selection &selection, const T *values, std::uint64_t n, Convert convert)
{
    if (const std::optional<BlockPlan> plan = blockPlan(var, selection, n, sizeof(E), sizeof(E), true)) {
        std::unique_ptr<E[]> block = temporary<E>(plan->largestBlock());
        plan->forEachBlock([&](const Box &box) {
            plan->forEachRun(box, [&](std::uint64_t from, std::uint64_t to, std::uint64_t length) {
                convert(values + from, block.get() + to, length);
            });
            raw(var).putVar(box.start, box.count, block.get());
        });
        return;
    }
    std::unique_ptr<E[]> whole = temporary<E>(n);
    convert(values, whole.get(), n);
    selection.write(raw(var), whole.get());
}

// ---- reads ----------------------------------------------------------------------------

// The first value of a numeric attribute, or `fallback` when the attribute is missing,
// empty or cannot be read as a number.
double numericAttributeOr(const netCDF::NcVar &var, const char *name, double fallback)
{
    try {
        const netCDF::NcVarAtt att = var.getAtt(name);
        const size_t length = att.getAttLength();
        if (length == 0) return fallback;
        std::vector<double> values(length);
        att.getValues(values.data());
        return values.front();
    } catch (const netCDF::exceptions::NcException &) {
        return fallback;
    }
}

// The parameters that unpack stored values.
struct Packing {
    double scale;
    double offset;
    double fill;
};

Packing packingFromFile(const netCDF::NcVar &var)
{
    return {numericAttributeOr(var, "scale_factor", 1.0), numericAttributeOr(var, "add_offset", 0.0),
            numericAttributeOr(var, "_FillValue", -32767.0)};
}

void adopt(ScaledNcVar &var, const Packing &packing)
{
    var.scaleFactor = packing.scale;
    var.addOffset = packing.offset;
    var.fillValue = packing.fill;
    var.scaleFactorsSet = true;
}

// Where stored values of type S go to be unpacked in place: the far end of the caller's n
// elements of T.
template <typename S, typename T>
S *storedEnd(T *values, std::uint64_t n)
{
    return reinterpret_cast<S *>(reinterpret_cast<char *>(values) + n * (sizeof(T) - sizeof(S)));
}

// Unpacks the n stored values at storedEnd<S>(values, n) into values, from the front,
// piece by piece through a small buffer: one pass over the array, with the same values as
// the netCDF library's conversion followed by ours. The writes of a piece end at byte
// sizeof(T) * (i + m), at or before the first stored value of the next piece at sizeof(T) *
// n - sizeof(S) * (n - i - m), so nothing is overwritten before it is read.
template <typename S, typename T>
void unpackFromEnd(T *values, std::uint64_t n, const Packing &packing, double bad)
{
    static_assert(sizeof(S) <= sizeof(T), "stored values must fit the caller's elements");
    const S *stored = storedEnd<S>(values, n);
    constexpr std::uint64_t kPiece = 4096;
    S piece[kPiece];
    for (std::uint64_t i = 0; i < n; i += kPiece) {
        const std::uint64_t m = std::min(kPiece, n - i);
        std::memcpy(piece, stored + i, m * sizeof(S));
        unpack(piece, values + i, m, packing.scale, packing.offset, packing.fill, bad);
    }
}

// Reads a large selection block by block into one small buffer and unpacks each block into
// its place in the caller's array while it is still in the cache. The buffer is the
// read's own business: when it cannot be had, the read goes whole (false is returned and
// nothing has been read). The parameters that a first read loads from the file are kept
// only once every block has been read, as a failed read leaves them unloaded.
template <typename S, typename T>
bool readBlocksAndUnpack(ScaledNcVar &var, const BlockPlan &plan, T *values)
{
    const std::unique_ptr<S[]> block(new (std::nothrow) S[plan.largestBlock()]);
    if (!block) return false;
    const Packing packing = var.scaleFactorsSet ? Packing{var.scaleFactor, var.addOffset, var.fillValue}
                                                : packingFromFile(raw(var));
    plan.forEachBlock([&](const Box &box) {
        raw(var).getVar(box.start, box.count, block.get());
        plan.forEachRun(box, [&](std::uint64_t to, std::uint64_t from, std::uint64_t length) {
            unpack(block.get() + from, values + to, length, packing.scale, packing.offset, packing.fill,
                   var.badValue);
        });
    });
    adopt(var, packing);
    return true;
}

// Stored integers of type S that T holds exactly are read unconverted and unpacked by us:
// one pass instead of the netCDF library's conversion followed by ours, with the same
// values. A large selection goes in blocks; any other is read into the caller's array and
// unpacked in place (unpackFromEnd), allocating nothing.
template <typename S, typename T, typename Selection>
void readStoredAndUnpack(ScaledNcVar &var, const Selection &selection, T *values)
{
    const std::uint64_t n = selection.elements(var);
    if (const std::optional<BlockPlan> plan = blockPlan(var, selection, n, sizeof(T), sizeof(S))) {
        if (readBlocksAndUnpack<S>(var, *plan, values)) return;
    }
    selection.read(raw(var), storedEnd<S>(values, n));
    if (!var.scaleFactorsSet) var.getScaleFactorsFromFile();
    unpackFromEnd<S>(values, n, Packing{var.scaleFactor, var.addOffset, var.fillValue}, var.badValue);
}

// Reads through the netCDF library's conversion to T, then marks or unpacks in place.
template <typename T, typename Selection>
void readConvertedAndUnpack(ScaledNcVar &var, const Selection &selection, T *values)
{
    selection.read(raw(var), values);
    if (!var.scaleFactorsSet) var.getScaleFactorsFromFile();
    const std::uint64_t n = selection.elements(var);
    if (var.isFloatingPoint()) {
        if (var.fillValue != var.badValue) markMissing(values, n, var.fillValue, var.badValue);
        return;
    }
    unpack(values, values, n, var.scaleFactor, var.addOffset, var.fillValue, var.badValue);
}

// Values of a user-defined type (enum, compound, opaque, vlen) are no numbers, and the
// netCDF library would copy them, in their own size, into the caller's array of numbers:
// refused before anything is read or written (NotNumericError, an std::invalid_argument
// naming the variable and its type).
void refuseUserDefinedTypes(const ScaledNcVar &var)
{
    if (!var.isNull() && var.varType > NC_MAX_ATOMIC_TYPE)
        kelvane::requireNumbers(var.getParentGroup().getId(), var.getId(), var.getName());
}

template <typename T, typename Selection>
void readPhysical(ScaledNcVar &var, const Selection &selection, T *values)
{
    refuseUserDefinedTypes(var);
    // 32-bit integers are exact in double only; in float they keep the converted read.
    constexpr bool wide = sizeof(T) >= 8;
    const bool unconverted = kelvane::detail::visitNcType(
        var.varType,
        [&](auto tag) {
            using S = typename decltype(tag)::type;
            if constexpr (std::is_integral_v<S> && (sizeof(S) <= 2 || (sizeof(S) == 4 && wide))) {
                readStoredAndUnpack<S>(var, selection, values);
                return true;
            }
            return false;
        },
        [] { return false; });
    if (unconverted) return;
    readConvertedAndUnpack(var, selection, values);
}

// ---- writes ---------------------------------------------------------------------------

// Packed values go out in I, the storage type's own integer type: it holds the whole range
// of the type (every value of NC_UINT's included), and the netCDF library has nothing left
// to convert. Types without a range use int; all their elements are the fill value.
template <typename I, typename T, typename Selection>
void writePacked(ScaledNcVar &var, const Selection &selection, const T *values, std::uint64_t n)
{
    const double fill = checkedPackedFill<I>(var.fillValue);
    const std::pair<double, double> bounds = var.range();
    writeConverted<I>(var, selection, values, n, [&](const T *from, I *to, std::uint64_t count) {
        pack(from, to, count, var.scaleFactor, var.addOffset, bounds.first, bounds.second, fill, var.badValue);
    });
}

template <typename T, typename Selection>
void writePhysical(ScaledNcVar &var, const Selection &selection, const T *values)
{
    refuseUserDefinedTypes(var);
    const std::uint64_t n = selection.elements(var);
    if (var.scaleFactorsSet && !var.isFloatingPoint()) {
        // Integers go out in their storage type's C type; the types without a range, whose
        // elements all become the fill, as int.
        return kelvane::detail::visitNcType(
            var.varType,
            [&](auto tag) {
                using S = typename decltype(tag)::type;
                if constexpr (std::is_integral_v<S>)
                    return writePacked<S>(var, selection, values, n);
                else
                    return writePacked<int>(var, selection, values, n);
            },
            [&] { return writePacked<int>(var, selection, values, n); });
    }
    if (var.fillValue == var.badValue) {
        selection.write(raw(var), values);
        return;
    }
    // Bad and NaN elements become the fill value in a temporary of doubles.
    writeConverted<double>(var, selection, values, n, [&](const T *from, double *to, std::uint64_t count) {
        substituteMissing(from, to, count, var.fillValue, var.badValue);
    });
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
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Units worth an attribute: present, not empty, and not one of the words for "no units".
bool hasRealUnits(const char *units)
{
    if (units == nullptr || *units == '\0') return false;
    for (const char *none : {"dimensionless", "unitless", "none"})
        if (equalsIgnoringCase(units, none)) return false;
    return true;
}

void putTextIfPresent(const netCDF::NcVar &var, const char *name, const char *text)
{
    if (text != nullptr) var.putAtt(name, std::string(text));
}

constexpr double kNoMinimum = kelvane::detail::kCatalogueNoMinimum;
constexpr double kNoMaximum = kelvane::detail::kCatalogueNoMaximum;

} // namespace

ScaledNcVar::ScaledNcVar() = default;

ScaledNcVar::ScaledNcVar(const netCDF::NcVar &var) : netCDF::NcVar(var)
{
    if (!isNull()) varType = getType().getTypeClass();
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
    return type != nullptr ? std::make_pair(type->row().lowest, type->row().highest) : std::make_pair(1.0, -1.0);
}

void ScaledNcVar::assignBadValue(double value)
{
    badValue = value;
}

void ScaledNcVar::assignFillValue(double value)
{
    const StorageType *type = findStorageType(varType);
    if (!acceptsFillValue(type, value)) throw std::out_of_range(kFillOutOfRange);
    defineFill(*type, getParentGroup().getId(), getId(), value);
    fillValue = value;
}

std::uint64_t ScaledNcVar::getDimsSize()
{
    std::uint64_t n = 1;
    for (const netCDF::NcDim &dim : getDims()) n *= dim.getSize();
    return n;
}

std::uint64_t ScaledNcVar::getDimsSize(std::vector<size_t> counts)
{
    std::uint64_t n = 1;
    for (size_t count : counts) n *= count;
    return n;
}

void ScaledNcVar::getScaleFactorsFromFile()
{
    adopt(*this, packingFromFile(*this));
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
    if (scale == 1.0 && offset == 0.0) return;
    if (isFloatingPoint()) throw std::invalid_argument("Setting scale/offset for a float/double is not allowed\n");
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

void ScaledNcVar::putVar(std::vector<size_t> start, std::vector<size_t> count, const float *values)
{
    writePhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

void ScaledNcVar::putVar(std::vector<size_t> start, std::vector<size_t> count, const double *values)
{
    writePhysical(*this, Hyperslab{std::move(start), std::move(count)}, values);
}

bool ScaledNcVar::populateScaleFactors(int catalogKey)
{
    if (!productInfo) {
        RecordGuard record = newRecord();
        if (findProductInfo(getName().c_str(), catalogKey, record.get()) != 1) return false;
        productInfo = std::shared_ptr<ProductInfoRecord>(record.release(), freeProductInfo);
    }
    const ProductInfoRecord &info = *productInfo;
    if (info.description != nullptr && std::string(info.description) != "no description")
        putAtt("long_name", std::string(info.description));
    if (hasRealUnits(info.units)) putAtt("units", std::string(info.units));
    putTextIfPresent(*this, "standard_name", info.standardName);
    assignFillValue(info.fillValue);
    const netCDF::NcType ownType(static_cast<nc_type>(varType));
    if (info.validMin != kNoMinimum) putAtt("valid_min", ownType, info.validMin);
    if (info.validMax != kNoMaximum) putAtt("valid_max", ownType, info.validMax);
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
        if (typeStr == type.row().cdlName) return type.code;
    throw kelvane::Error("productInfoType2ncType could not lookup typeStr = " + typeStr);
}

ScaledNcVar newScaledNcVar(const netCDF::NcGroup &group, const std::string &productName,
                           const std::vector<netCDF::NcDim> &dims, int catalogKey)
{
    RecordGuard record = newRecord();
    if (findProductInfo(productName.c_str(), catalogKey, record.get()) == 0)
        throw kelvane::Error("newScaledNcVar could not find product = " + productName);
    if (record->dataType == nullptr)
        throw kelvane::Error("newScaledNcVar found no storage type for product = " + productName);
    const int type = productInfoType2ncType(record->dataType);
    ScaledNcVar var(group.addVar(productName, netCDF::NcType(static_cast<nc_type>(type)), dims));
    var.productInfo = std::shared_ptr<ProductInfoRecord>(record.release(), freeProductInfo);
    var.populateScaleFactors(catalogKey);
    return var;
}
