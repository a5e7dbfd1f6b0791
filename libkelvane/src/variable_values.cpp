// variable_values: one variable's values in memory, with its fill value and packing.
#include <kelvane/variable_values.h>

#include <kelvane/error.h>
#include "detail/block_plan.h"
#include "detail/nc_lists.h"
#include "detail/nc_types.h"
#include "detail/nc_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace kelvane {

namespace {

using detail::checkNetcdf;
using detail::orThrow;

// Reads one variable, whole or as a box, into a flat byte buffer and interprets each element on
// request by the variable's netCDF type. Both constructors first run describe, which sets the
// type, the fill bytes, the packing flag and, if asked, the decoding; read then depends on that
// type to size and fill the buffer. The accessors take a row-major index within what was read and
// throw when the type or the missing decoding doesn't suit them. selectVariables turns names and
// paths into variable references, and forEachValueBlock builds one short-lived VariableValues per
// block so that a large variable need not be held at once.
bool isNumericType(nc_type type)
{
    return isReadableType(type) && type != NC_CHAR && type != NC_STRING;
}

// A packing attribute (scale_factor, add_offset) as one number; false when there is none.
bool packingAttribute(int grpid, int varid, const char *name, double &value)
{
    nc_type type = NC_NAT;
    size_t length = 0;
    // An attribute that is text or holds more than one number counts as absent, so the conversion
    // to double below sees only a single numeric value.
    if (nc_inq_att(grpid, varid, name, &type, &length) != NC_NOERR || length != 1 || !isNumericType(type))
        return false;
    return nc_get_att_double(grpid, varid, name, &value) == NC_NOERR;
}

// Whether `wanted` is a variable path (it holds a "/") rather than a name to look for in every
// group.
bool isPath(const std::string &wanted)
{
    return wanted.find('/') != std::string::npos;
}

bool sameVariable(const VariableRef &a, int grpid, int varid)
{
    // Ids are compared instead of paths, so "a/t" and "/a/t" in a request lead to the same
    // variable.
    return a.grpid == grpid && a.varid == varid;
}

// Chooses the variables of `grpid` and the groups below it called one of `bareNames` or found
// at one of `atPaths`, in the file's order.
void selectInGroup(int grpid, const std::string &prefix, const std::vector<std::string> &bareNames,
                   const std::vector<VariableRef> &atPaths, std::vector<VariableRef> &chosen)
{
    std::vector<int> varids;
    checkNetcdf(detail::variableIds(grpid, varids), orThrow<Error>("variables"));
    for (int varid : varids) {
        // NC_MAX_NAME leaves out the terminating NUL, hence the extra byte.
        char name[NC_MAX_NAME + 1] = "";
        checkNetcdf(nc_inq_varname(grpid, varid, name), orThrow<Error>("variable name"));
        const bool named = std::find(bareNames.begin(), bareNames.end(), name) != bareNames.end();
        const bool atPath = std::any_of(atPaths.begin(), atPaths.end(),
                                        [&](const VariableRef &ref) { return sameVariable(ref, grpid, varid); });
        // The walk meets a variable once, so one asked for both by name and by path is still
        // chosen once.
        if (named || atPath) chosen.push_back({grpid, varid, prefix + name});
    }
    std::vector<int> grpids;
    checkNetcdf(detail::childGroupIds(grpid, grpids), orThrow<Error>("groups"));
    for (int child : grpids) {
        char name[NC_MAX_NAME + 1] = "";
        checkNetcdf(nc_inq_grpname(child, name), orThrow<Error>("group name"));
        // A group's own variables come before those of its child groups. The prefix grows with the
        // depth: "/" at the start, then "/a/", then "/a/b/".
        selectInGroup(child, prefix + name + "/", bareNames, atPaths, chosen);
    }
}

// Whether a variable of `chosen` is called `name`.
bool anyCalled(const std::vector<VariableRef> &chosen, const std::string &name)
{
    return std::any_of(chosen.begin(), chosen.end(), [&](const VariableRef &ref) {
        // The stored path begins with "/", so rfind finds one. In "/a/b/temp" the last is at 4,
        // and the comparison runs from 5 to the end, so "emp" or "tem" doesn't match.
        return ref.path.compare(ref.path.rfind('/') + 1, std::string::npos, name) == 0;
    });
}

} // namespace

// Paths are resolved first and bare names are matched during the walk. The result follows the
// file's order, not that of `names`; `unmatched`, when given, is appended to in the order of
// `names` and isn't cleared first.
std::vector<VariableRef> selectVariables(int ncid, const std::vector<std::string> &names,
                                         std::vector<std::string> *unmatched)
{
    std::vector<std::string> bareNames, missingPaths;
    std::vector<VariableRef> atPaths;
    for (const std::string &wanted : names) {
        // "temp" matches in every group from `ncid` down, while "/temp" is a path and can only
        // mean the variable directly in `ncid`.
        if (!isPath(wanted)) {
            bareNames.push_back(wanted);
            continue;
        }
        try {
            atPaths.push_back(findVariable(ncid, wanted));
        } catch (const VariablePathError &e) {
            // A malformed path is an error of the request and goes on to the caller. A missing
            // group or variable is only noted, so the other names are still looked up.
            if (e.fault() == VariablePathError::Fault::Malformed) throw;
            missingPaths.push_back(wanted);
        }
    }
    std::vector<VariableRef> chosen;
    selectInGroup(ncid, "/", bareNames, atPaths, chosen);
    if (unmatched) {
        for (const std::string &wanted : names) {
            const bool found = isPath(wanted) ? std::find(missingPaths.begin(), missingPaths.end(), wanted) ==
                                                    missingPaths.end()
                                              : anyCalled(chosen, wanted);
            if (!found) unmatched->push_back(wanted);
        }
    }
    return chosen;
}

bool isReadableType(nc_type type)
{
    // The atomic types have consecutive ids from NC_BYTE to NC_STRING; NC_NAT lies below them and
    // user-defined types above.
    return type >= NC_BYTE && type <= NC_STRING;
}

bool isIntegerType(nc_type type)
{
    // A type without a row in the table counts as not an integer, so any id may be passed.
    const detail::NcTypeRow *row = detail::findNcType(type);
    return row != nullptr && row->isInteger;
}

VariableValues::VariableValues(int grpid, int varid, bool physical, const std::string &label)
{
    const std::vector<size_t> shape = describe(grpid, varid, physical, label);
    // The whole variable is the box that starts at zero in each dimension and has the full shape
    // as its count.
    read(grpid, varid, std::vector<size_t>(shape.size(), 0), shape);
}

VariableValues::VariableValues(int grpid, int varid, const std::vector<size_t> &start,
                               const std::vector<size_t> &count, bool physical, const std::string &label)
{
    const std::vector<size_t> shape = describe(grpid, varid, physical, label);
    // netCDF takes start and count as bare pointers and reads one entry per dimension, so a
    // shorter vector would be read past its end.
    if (start.size() != shape.size() || count.size() != shape.size())
        throw std::invalid_argument("the box needs one start and count per dimension");
    read(grpid, varid, start, count);
}

// Fills the members that describe the variable and returns its full shape. It reads no values, so
// the box constructor can check its arguments before any data is fetched.
std::vector<size_t> VariableValues::describe(int grpid, int varid, bool physical, const std::string &label)
{
    checkNetcdf(nc_inq_vartype(grpid, varid, &type_), orThrow<Error>("variable"));
    if (!isReadableType(type_)) throw std::invalid_argument("values of a user-defined type are not read");
    std::vector<int> dimids;
    checkNetcdf(detail::variableDimensionIds(grpid, varid, dimids), orThrow<Error>("variable dimensions"));
    std::vector<size_t> shape;
    for (int dimid : dimids) {
        size_t length = 0;
        checkNetcdf(nc_inq_dimlen(grpid, dimid, &length), orThrow<Error>("dimension length"));
        shape.push_back(length);
    }
    size_t size = 0;
    checkNetcdf(nc_inq_type(grpid, type_, nullptr, &size), orThrow<Error>("type"));
    if (isNumericType(type_)) {
        int noFill = 0;
        fill_.resize(size);
        // netCDF writes one value of the variable's own type here, so the buffer must already have
        // that type's size. An empty fill_ afterwards means that no element is a fill value, which
        // also holds for text types.
        if (nc_inq_var_fill(grpid, varid, &noFill, fill_.data()) != NC_NOERR || noFill) fill_.clear();
    }
    double unused = 0;
    // Either attribute alone makes the variable packed. Their values don't matter here, only that
    // they exist as single numbers.
    packed_ = packingAttribute(grpid, varid, "scale_factor", unused) ||
              packingAttribute(grpid, varid, "add_offset", unused);
    if (physical) decoding_.emplace(grpid, varid, label);
    return shape;
}

void VariableValues::read(int grpid, int varid, const std::vector<size_t> &start, const std::vector<size_t> &count)
{
    shape_ = count;
    // Starting from 1 gives a scalar, which has no dimensions, its one value; any zero length
    // makes the count 0.
    count_ = 1;
    for (size_t length : shape_) {
        // Dividing tests the product before it can wrap. With a 64-bit size_t, a count of 2^40 and
        // a length of 2^30 give a limit of 2^34 - 1, so the product is refused.
        if (length != 0 && count_ > SIZE_MAX / length)
            throw Error("the variable has more values than memory can hold");
        count_ *= length;
    }
    size_t size = 0;
    checkNetcdf(nc_inq_type(grpid, type_, nullptr, &size), orThrow<Error>("type"));
    if (count_ > SIZE_MAX / size) throw Error("the variable has more values than memory can hold");
    values_.resize(count_ * size);
    // With no values there is nothing to fetch, and the destructor likewise has no strings to
    // free.
    if (count_ > 0)
        checkNetcdf(nc_get_vara(grpid, varid, start.data(), shape_.data(), values_.data()),
                    orThrow<Error>("values"));
}

VariableValues::~VariableValues()
{
    // For NC_STRING the buffer holds pointers to strings that netCDF allocated, and only netCDF's
    // own call may release them. The pointers and texts are valid no longer than this object.
    if (type_ == NC_STRING && count_ > 0) nc_free_string(count_, reinterpret_cast<char **>(values_.data()));
}

// T must have the size of the stored type, since it sets the byte offset, and `i` must be below
// the count: neither is checked here. Copying the bytes avoids reading a T through a pointer into
// a byte buffer.
template <typename T>
T VariableValues::at(size_t i) const
{
    T value;
    std::memcpy(&value, values_.data() + i * sizeof(T), sizeof(T));
    return value;
}

bool VariableValues::isFill(size_t i) const
{
    if (fill_.empty()) return false;
    const auto sameBytes = [&] {
        return std::memcmp(values_.data() + i * fill_.size(), fill_.data(), fill_.size()) == 0;
    };
    return detail::visitNcType(
        type_,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Floating-point values are compared as numbers because equal ones can differ in their
            // bytes: -0.0 matches a fill of 0.0. NaN equals nothing, itself included, so a NaN
            // fill needs its own test, which accepts any NaN.
            if constexpr (std::is_floating_point_v<T>) {
                T stored;
                std::memcpy(&stored, fill_.data(), sizeof stored);
                const double fill = stored, value = at<T>(i);
                return value == fill || (std::isnan(value) && std::isnan(fill));
            } else {
                return sameBytes();
            }
        },
        sameBytes);
}

std::int64_t VariableValues::signedValue(size_t i) const
{
    const auto wrongType = []() -> std::int64_t {
        throw std::logic_error("signedValue: not a signed integer type");
    };
    return detail::visitNcType(
        type_,
        [&](auto tag) -> std::int64_t {
            using T = typename decltype(tag)::type;
            // The visitor is compiled for each type it may be given, so the choice is made at
            // compile time; an unsigned or floating type ends in the same exception as a type that
            // has no number.
            if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
                return at<T>(i);
            else
                return wrongType();
        },
        wrongType);
}

std::uint64_t VariableValues::unsignedValue(size_t i) const
{
    const auto wrongType = []() -> std::uint64_t {
        throw std::logic_error("unsignedValue: not an unsigned integer type");
    };
    return detail::visitNcType(
        type_,
        [&](auto tag) -> std::uint64_t {
            using T = typename decltype(tag)::type;
            // Full-range 64-bit values come through unchanged, which neither signedValue nor a
            // double could promise.
            if constexpr (std::is_unsigned_v<T>)
                return at<T>(i);
            else
                return wrongType();
        },
        wrongType);
}

// Gives the stored number without applying scale or offset; physical does that. Integers beyond
// 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double VariableValues::number(size_t i) const
{
    return detail::visitNcType(
        type_, [&](auto tag) { return static_cast<double>(at<typename decltype(tag)::type>(i)); },
        []() -> double { throw std::logic_error("number: not a numeric type"); });
}

double VariableValues::physical(size_t i) const
{
    if (!decoding_) throw std::logic_error("physical: values read without their decoding");
    double value = 0;
    // The decoder is handed the address of element `i` and a count of 1, so the offset is worked
    // out here in stored bytes.
    decoding_->toPhysical(values_.data() + i * decoding_->storedSize(), 1, &value);
    return value;
}

bool VariableValues::isMasked(size_t i) const
{
    if (!decoding_) throw std::logic_error("isMasked: values read without their decoding");
    // Here the decoder gets the start of the buffer and the index, unlike in physical, so no
    // offset may be added.
    return decoding_->isMasked(values_.data(), i);
}

char VariableValues::character(size_t i) const
{
    if (type_ != NC_CHAR) throw std::logic_error("character: not an NC_CHAR variable");
    return at<char>(i);
}

bool VariableValues::isNullText(size_t i) const
{
    // The message says "text" because text calls this first and leaves the type check to it.
    if (type_ != NC_STRING) throw std::logic_error("text: not an NC_STRING variable");
    return at<const char *>(i) == nullptr;
}

std::string VariableValues::text(size_t i) const
{
    // A null string reads as empty, since building a std::string from a null pointer is undefined.
    // Callers that must tell the two apart ask isNullText.
    if (isNullText(i)) return std::string();
    return at<const char *>(i);
}

void forEachValueBlock(int grpid, int varid, const std::function<void(const VariableValues &, size_t)> &visit,
                       bool physical, const std::string &label)
{
    nc_type type = NC_NAT;
    checkNetcdf(nc_inq_vartype(grpid, varid, &type), orThrow<Error>("variable"));
    if (!isReadableType(type)) throw std::invalid_argument("values of a user-defined type are not read");
    std::vector<int> dimids;
    checkNetcdf(detail::variableDimensionIds(grpid, varid, dimids), orThrow<Error>("variable dimensions"));
    detail::Box whole{std::vector<size_t>(dimids.size(), 0), std::vector<size_t>(dimids.size(), 1)};
    for (size_t d = 0; d < dimids.size(); ++d)
        checkNetcdf(nc_inq_dimlen(grpid, dimids[d], &whole.count[d]), orThrow<Error>("dimension"));
    size_t size = 0;
    checkNetcdf(nc_inq_type(grpid, type, nullptr, &size), orThrow<Error>("type"));
    if (whole.count.empty()) {
        // A scalar has no dimension to divide, so it is visited once, as a whole, with first index
        // 0.
        visit(VariableValues(grpid, varid, physical, label), 0);
        return;
    }
    // Units of one element keep the blocks in row-major order, one after the other; for text
    // a unit is a whole row of the last dimension.
    std::vector<size_t> unit(whole.count.size(), 1);
    if (type == NC_CHAR) unit.back() = whole.count.back();
    // The limit is given in bytes and the plan counts elements, hence the division by the element
    // size.
    const detail::BlockPlan plan(whole, unit, detail::blockLimits().blockBytes / size);
    size_t first = 0;
    plan.forEachBlock([&](const detail::Box &block) {
        const VariableValues values(grpid, varid, block.start, block.count, physical, label);
        // The values are destroyed after each visit, so the visitor must copy what it wants to
        // keep.
        visit(values, first);
        // `first` is the row-major index in the whole variable of the block's first value: blocks
        // of 100, 100 and 50 values are visited with 0, 100 and 200. This holds only while the
        // blocks follow one another without gaps.
        first += values.count();
    });
}

} // namespace kelvane
