/* physical_values: how the stored values of one numeric netCDF variable read as physical
 * values and how physical values are stored, element for element as netCDF4-python's
 * automatic masking and scaling (numpy 1.24) does it. Every reader of physical values in the
 * library, the command and the Python module goes through it.
 *
 * Reading (toPhysical), per stored value v:
 *   - integer variables with _Unsigned = "true" (in any case) read their bits as the
 *     unsigned type of the same size;
 *   - v is masked (NaN) when it equals the fill (a _FillValue that the stored type holds
 *     exactly; without one, netCDF's default fill of the type, except for byte and ubyte
 *     variables whose filling is off, and never for _Unsigned variables), equals one of the
 *     missing_value values (used only when the type holds all of them exactly), or lies
 *     outside valid_range (two values, both held exactly) or else valid_min / valid_max;
 *     every comparison is made in the stored domain, a NaN attribute matching NaN;
 *   - the others become v * scale_factor + add_offset (either may be absent; an identity is
 *     not applied), computed in the precision numpy gives the product and the sum (single
 *     precision for a float variable, or for a 8- or 16-bit integer variable with a float
 *     scale_factor), so that the doubles equal netCDF4-python's values. scale_factor and
 *     add_offset may be of any numeric type on a variable of any numeric type; an integer
 *     result is computed in double (numpy would wrap it around on overflow).
 *
 * Writing (toStored), per physical value x: p = (x - add_offset) / scale_factor in double
 * (as netCDF4-python packs a masked array); for an integer variable p is rounded to the
 * nearest integer, halves to even (also without packing, where numpy would truncate);
 * NaN, and any p outside the values of the stored type (the unsigned range with _Unsigned),
 * store the write fill instead: the single missing_value, else the _FillValue, else
 * netCDF's default fill of the type (what netCDF4-python stores for a masked element).
 *
 * Types that are not numbers (char, string, enum, compound, opaque, variable-length) have no
 * physical values: the constructor refuses them with NotNumericError. A scale_factor or
 * add_offset that is not one number (text, a list) is refused with std::invalid_argument:
 * netCDF4-python fails on text and would broadcast a list, which is no packing.
 *
 * Thread safety (README): the members of a constructed PhysicalDecoding may run concurrently. */
#ifndef KELVANE_PHYSICAL_VALUES_H
#define KELVANE_PHYSICAL_VALUES_H

#include "export.h"

#include <netcdf.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

namespace detail {
class DecodingRules;
}

// A variable whose type is not a number. what(): "VARIABLE is of type TYPE (KIND), not
// a numeric type", KIND being char, string, enum, compound, opaque or vlen.
class KELVANE_API NotNumericError : public std::invalid_argument {
public:
    NotNumericError(const std::string &message, nc_type type, int typeClass)
        : std::invalid_argument(message), type_(type), typeClass_(typeClass)
    {}
    nc_type type() const { return type_; }
    // netCDF's class of the type: NC_CHAR, NC_STRING, NC_ENUM, NC_COMPOUND, NC_OPAQUE, NC_VLEN.
    int typeClass() const { return typeClass_; }

private:
    nc_type type_;
    int typeClass_;
};

// The class name netCDF's type class `typeClass` has in messages ("enum", "vlen", ...).
KELVANE_API const char *typeClassName(int typeClass);

// Throws NotNumericError when variable `varid` of group `group` is not of a numeric type;
// `label` names it in the message (its path). kelvane::Error (error.h) when netCDF cannot
// tell.
KELVANE_API void requireNumbers(int group, int varid, const std::string &label);

// The decoding of one variable, read from its type and attributes once; a small value that
// copies share.
class KELVANE_API PhysicalDecoding {
public:
    // Reads the rules of variable `varid` of group `group` (an open file). `label` names the
    // variable in messages (its path). Throws NotNumericError for a type that is not a
    // number, std::invalid_argument for a packing attribute that is not one number,
    // kelvane::Error (error.h) with netCDF's message when an inquiry fails.
    PhysicalDecoding(int group, int varid, const std::string &label);

    nc_type storedType() const;     // the variable's type code in the file
    nc_type valueType() const;      // the type the stored bits are read as (the unsigned twin with _Unsigned)
    std::size_t storedSize() const; // bytes of one stored value
    bool isUnsigned() const;        // integers read as unsigned (_Unsigned, or an unsigned type)

    // The attributes as used, in the value domain, as doubles (64-bit integers rounded):
    std::optional<double> fill() const;        // the fill that masks (see above); none when none does
    std::vector<double> missingValues() const; // empty when none is used
    std::optional<double> validMin() const;    // from valid_range or valid_min; none without
    std::optional<double> validMax() const;
    double scaleFactor() const; // 1 when not applied
    double addOffset() const;   // 0 when not applied
    bool isPacked() const;      // scale_factor or add_offset is applied
    // Every physical value is exactly a float (numpy would give float32, or the values are
    // 8- or 16-bit integers or floats left unscaled).
    bool exactlyFloats() const;
    // The stored value that toStored writes for NaN and out-of-range values, as a double.
    double writeFill() const;

    // Turns `n` stored values (the variable's own type, as nc_get_vara gives them) into
    // physical values at `out`; NaN where masked. `stored` and `out` must not overlap.
    void toPhysical(const void *stored, std::size_t n, double *out) const;
    void toPhysical(const void *stored, std::size_t n, float *out) const;
    // Whether stored value i of `stored` is masked (a NaN that no rule masks is not).
    bool isMasked(const void *stored, std::size_t i) const;

    // Turns `n` physical values into stored values of the variable's type at `stored`
    // (n * storedSize() bytes), as described above.
    void toStored(const double *physical, std::size_t n, void *stored) const;
    void toStored(const float *physical, std::size_t n, void *stored) const;

private:
    std::shared_ptr<const detail::DecodingRules> rules_;
};

} // namespace kelvane

#endif
