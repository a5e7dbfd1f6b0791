/* variable_values: every value of one netCDF variable read into memory, with what a dump
 * needs to show them: which values are fill values, and their physical (unpacked) form.
 *
 * Thread safety (README): only isReadableType, isIntegerType and the const members of a VariableValues
 * may run concurrently. */
#ifndef KELVANE_VARIABLE_VALUES_H
#define KELVANE_VARIABLE_VALUES_H

#include "export.h"

#include "physical_values.h"
#include "variable_path.h"

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// True for the types whose values VariableValues reads: the atomic types NC_BYTE to
// NC_STRING. User-defined types (compound, enum, opaque, variable-length) are not read.
KELVANE_API bool isReadableType(nc_type type);

// True for netCDF's integer types, NC_BYTE to NC_UINT64 but NC_CHAR; false for every other
// type code, the user-defined ones included.
KELVANE_API bool isIntegerType(nc_type type);

// The variables of the open file or group `ncid` and every group below it that `names`
// choose, in the file's order (each group's variables, then its child groups, depth
// first), each once, as ncdump -v chooses them: a name with a "/" chooses the variable at that
// path (findVariable, variable_path.h: "obs/t" and "/obs/t" alike), a name without one every
// variable of that name in any group. Names that choose no variable are appended to
// `*unmatched` when it is not null. Throws the VariablePathError of a malformed path
// ("obs/t/", "obs//t"), and kelvane::Error (error.h) with netCDF's message when a netCDF
// inquiry fails.
KELVANE_API std::vector<VariableRef> selectVariables(int ncid, const std::vector<std::string> &names,
                                                     std::vector<std::string> *unmatched);

// The values of one variable, read in full when the object is made (netCDF's row-major
// order), together with its fill value and, when asked for, its PhysicalDecoding. Owns its buffer and, for
// NC_STRING, the strings netCDF allocated; not copyable.
class KELVANE_API VariableValues {
public:
    // Reads every value of variable `varid` of group `grpid` at the variable's current
    // extent; with `physical`, also its PhysicalDecoding (`label` names the variable in its
    // refusals). Throws std::invalid_argument for a type that isReadableType refuses, and
    // with `physical` what PhysicalDecoding throws (NotNumericError for char and string);
    // kelvane::Error (error.h) with netCDF's message when a netCDF call fails or the values would
    // not fit in memory.
    VariableValues(int grpid, int varid, bool physical = false, const std::string &label = "");
    // Reads the box of the variable that starts at index `start` and spans `count` indices
    // in each dimension (one entry per dimension each); shape() is then `count`. The rest as
    // above, and std::invalid_argument when the box does not have one entry per dimension.
    VariableValues(int grpid, int varid, const std::vector<size_t> &start, const std::vector<size_t> &count,
                   bool physical = false, const std::string &label = "");
    ~VariableValues();
    VariableValues(const VariableValues &) = delete;
    VariableValues &operator=(const VariableValues &) = delete;

    nc_type type() const { return type_; }
    // The length of each dimension when the values were read; empty for a scalar.
    const std::vector<size_t> &shape() const { return shape_; }
    // The number of values (1 for a scalar).
    size_t count() const { return count_; }

    // True when value i equals the variable's fill value (its _FillValue attribute, or
    // netCDF's default fill value for the type unless fill is turned off). NaN matches a
    // NaN fill value. Always false for NC_CHAR and NC_STRING.
    bool isFill(size_t i) const;
    // Value i of a signed integer type (NC_BYTE, NC_SHORT, NC_INT, NC_INT64), exact.
    std::int64_t signedValue(size_t i) const;
    // Value i of an unsigned integer type (NC_UBYTE, NC_USHORT, NC_UINT, NC_UINT64), exact.
    std::uint64_t unsignedValue(size_t i) const;
    // Value i of any numeric type as a double (integers of more than 53 bits are rounded).
    double number(size_t i) const;
    // Value i as a physical value (PhysicalDecoding: NaN where masked, else unpacked), and
    // whether it is masked; only for objects made with `physical` (std::logic_error else).
    double physical(size_t i) const;
    bool isMasked(size_t i) const;
    // The decoding of an object made with `physical`; null otherwise.
    const PhysicalDecoding *decoding() const { return decoding_ ? &*decoding_ : nullptr; }
    // Character i of an NC_CHAR variable.
    char character(size_t i) const;
    // String i of an NC_STRING variable; a missing (null) string reads as empty.
    std::string text(size_t i) const;
    // True when value i of an NC_STRING variable is a null string.
    bool isNullText(size_t i) const;

    // True when the variable has a scale_factor or an add_offset attribute.
    bool isPacked() const { return packed_; }

private:
    template <typename T>
    T at(size_t i) const;
    // The type, the fill value, the packing and (with `physical`) the decoding of the
    // variable; returns its shape.
    std::vector<size_t> describe(int grpid, int varid, bool physical, const std::string &label);
    // Reads the box (start, count) into values_ and sets shape_ and count_ from `count`.
    void read(int grpid, int varid, const std::vector<size_t> &start, const std::vector<size_t> &count);

    nc_type type_ = NC_NAT;
    std::vector<size_t> shape_;
    size_t count_ = 0;
    std::vector<unsigned char> values_;
    std::vector<unsigned char> fill_; // one value of the type, empty when there is none
    bool packed_ = false;
    std::optional<PhysicalDecoding> decoding_;
};

// Reads every value of variable `varid` of group `grpid` in blocks of about 1 MiB (the
// scaled variables' block size) and calls `visit(block, first)` with each block in turn, in
// netCDF's row-major order: `block` holds the values from element `first` of the whole
// variable onward (with its decoding when `physical`, `label` naming the variable), a whole
// number of rows of the last dimension for NC_CHAR (so that each string of characters lies
// in one block). Only one block is in memory at a time; `block` is valid during its call. A
// variable with no values gives no call. Throws what the VariableValues constructors
// throw, and whatever `visit` throws.
KELVANE_API void forEachValueBlock(int grpid, int varid,
                                   const std::function<void(const VariableValues &, size_t)> &visit,
                                   bool physical = false, const std::string &label = "");

} // namespace kelvane

#endif
