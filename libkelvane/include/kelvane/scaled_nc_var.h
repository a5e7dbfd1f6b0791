/* scaled_nc_var: variables packed with scale factor, offset, fill and bad values. */
#ifndef KELVANE_SCALED_NC_VAR_H
#define KELVANE_SCALED_NC_VAR_H

#include "export.h"

#include <netcdf>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarrow.h"

/*
 * ScaledNcVar: a handle on one netCDF variable whose stored values may be packed integers
 * standing for physical values, physical = stored * scaleFactor + addOffset.
 *
 * It is a value handle like its base netCDF::NcVar (which may be null). Failures are
 * reported by exceptions only: std::out_of_range, std::invalid_argument, std::runtime_error
 * (kelvane::Error of error.h for the library's own), and netCDF-C++4's
 * netCDF::exceptions::NcException family passed through. Nothing prints and nothing ends
 * the process.
 *
 * The packing parameters are loaded lazily from the file by the first read (getVar) unless
 * the caller has set them (setScaleFactors, populateScaleFactors). Writes (putVar) pack
 * only once the parameters are known (scaleFactorsSet) and the storage type is an integer.
 *
 * Catalogue record and copies: productInfo owns the catalogue record that described the
 * variable. Copies of a ScaledNcVar share that record (shared ownership); it is handed to
 * freeProductInfo exactly once, when the last object holding it is destroyed or detaches it.
 * A moved-from object holds no record. Objects without a record copy as plain values.
 *
 * The getVar/putVar members below hide the base class's data accessors of the same name:
 * call them through a netCDF::NcVar reference to read or write stored values raw.
 *
 * Thread safety (README): only productInfoType2ncType may run concurrently.
 */
class KELVANE_API ScaledNcVar : public netCDF::NcVar {
public:
    /* The variable's netCDF type class (netCDF::NcType::getTypeClass); for the atomic types
     * the netCDF type code. 16 (NC_COMPOUND) while no variable is attached. */
    std::int32_t varType = 16;
    /* True once the packing parameters and fill value are known to the object. */
    bool scaleFactorsSet = false;
    double scaleFactor = 1.0;    /* stored -> physical multiplier */
    double addOffset = 0.0;      /* added after the multiplication */
    double fillValue = -32767.0; /* stored value of a missing element, as passed in or read */
    double badValue = -32767.0;  /* physical value of a missing element in caller arrays */
    /* The catalogue entry that described the variable, or null; shared by copies and
     * released through freeProductInfo with the last owner. */
    std::shared_ptr<ProductInfoRecord> productInfo;

    /* A null variable, every member at its initial value. */
    ScaledNcVar();

    /* Wraps `var` (copies the handle). Members start at their initial values; for a
     * non-null handle varType is read from the variable's type. Nothing else is read. */
    ScaledNcVar(const netCDF::NcVar &var);

    /* True exactly when varType is NC_FLOAT or NC_DOUBLE. */
    bool isFloatingPoint();

    /* The default fill value of varType: -1 (byte), 255 (ubyte), 65535 (ushort),
     * 4294967295 (uint), -32767 otherwise. Changes nothing. */
    double initFillValue();

    /* Sets badValue; nothing is written to the file. */
    void assignBadValue(double value);

    /* Defines `value` as the variable's fill value in the file (fill mode on) and stores it,
     * unconverted, in fillValue. The value must lie strictly inside the range of the storage
     * type (see range()); NC_DOUBLE accepts every value, NC_FLOAT also accepts NaN. Integer
     * types receive the value truncated toward zero.
     * Throws std::out_of_range("Given fill value is outside the range of this variable") for
     * a value outside the range, for NaN with an integer type, and for any storage type
     * other than the eight numeric ones (their range is empty); nothing is written then.
     * A refusal by the netCDF library throws its NcException. fillValue changes only on
     * success. */
    void assignFillValue(double value);

    /* Number of elements of the whole variable: the product of its dimensions' current
     * lengths; 1 without dimensions. Throws NcException for a null handle. */
    std::uint64_t getDimsSize();

    /* Product of the entries of `counts`; 1 for an empty list. */
    std::uint64_t getDimsSize(std::vector<size_t> counts);

    /* Loads scaleFactor, addOffset and fillValue from the attributes scale_factor,
     * add_offset and _FillValue (the first value of each) and sets scaleFactorsSet. A missing,
     * empty or non-numeric attribute (any NcException while reading it) leaves that
     * member's default: 1.0, 0.0, -32767.0. badValue is not touched. */
    void getScaleFactorsFromFile();

    /* Store fillValue at `out` (must not be NULL); the float form rounds it to single
     * precision, overflowing to an infinity of the same sign. */
    void getFillValue(double *out);
    void getFillValue(float *out);

    /* Sets the packing parameters: scaleFactorsSet := true, then the fill value through
     * assignFillValue (its exceptions pass on), then, unless scale == 1.0 and offset == 0.0
     * (NaN counts as different), stores scale and offset and writes them as NC_DOUBLE
     * attributes scale_factor and add_offset.
     * Throws std::invalid_argument("Setting scale/offset for a float/double is not allowed\n")
     * for a non-identity scale/offset on an NC_FLOAT or NC_DOUBLE variable, after the fill
     * value has been defined; scale and offset are then neither stored nor written. */
    void setScaleFactors(double scale, double offset, double fill);

    /* The value range (lower, upper) of the storage type; (1, -1), an empty range, for any
     * type other than the eight numeric ones. */
    std::pair<double, double> range();

    /* Reading physical values into the caller's array of n elements, n being the element
     * count of the whole variable or the product of `count`. The stored values are read by
     * the netCDF library; if scaleFactorsSet is false the parameters are then loaded from
     * the file. Floating-point variables: NaN and fill elements become badValue unless
     * fillValue == badValue; no scaling. Integer variables: NaN and fill elements become
     * badValue, the others element * scaleFactor + addOffset (computed in double and
     * rounded once to the element type). Nothing the caller can see is allocated: no
     * allocation failure reaches the caller. netCDF failures throw NcException and leave
     * scaleFactorsSet as it was; the array's contents are then unspecified, as with any
     * failed netCDF read. `values` must hold n elements. A variable of a user-defined
     * type (enum, compound, opaque, vlen) holds no numbers: reads and writes throw
     * kelvane::NotNumericError (a std::invalid_argument naming the variable and its type)
     * before anything is read or written. */
    void getVar(float *values);
    void getVar(double *values);
    void getVar(std::vector<size_t> start, std::vector<size_t> count, float *values);
    void getVar(std::vector<size_t> start, std::vector<size_t> count, double *values);

    /* Writing physical values from the caller's array of n elements; the caller's array is
     * never modified, and the parameters are never loaded from the file here.
     * Packing mode (integer storage type and scaleFactorsSet): badValue, NaN and every
     * element whose packed value p = (x - addOffset) / scaleFactor is not finite or lies
     * outside range() are stored as fillValue (truncated toward zero); the others as p
     * rounded to the nearest integer, halves to even (as CF conventions, netCDF4-python and
     * numpy's around do), for every integer storage type and both array types. The range
     * test comes before the rounding, so a rounded value never leaves range(): with
     * range() [-32768, 32767], p = 32766.5 stores 32766, p = 32767.5 the fill value.
     * Every value of the storage type's range is stored exactly (NC_UINT's included); types
     * without a range store the fill value in every element.
     * Throws std::out_of_range("Given fill value is outside the range of this variable")
     * before writing if fillValue, truncated, is not a value of the storage type (of a
     * 32-bit signed integer for the types without a range).
     * Direct mode (otherwise): with fillValue == badValue the caller's array is written as it
     * is; else badValue and NaN elements become fillValue.
     * netCDF failures throw NcException; a failed allocation std::bad_alloc, with nothing
     * written. A selection that the netCDF library refuses is refused before anything is
     * written; a large write goes in several netCDF writes, so a failure part way (a full
     * disk) leaves the parts before it written. `values` must hold n elements. A
     * user-defined type is refused as by getVar. */
    void putVar(const float *values);
    void putVar(const double *values);
    void putVar(std::vector<size_t> start, std::vector<size_t> count, const float *values);
    void putVar(std::vector<size_t> start, std::vector<size_t> count, const double *values);

    /* Describes the variable from its product catalogue entry. Without an attached record,
     * looks the variable's own name up with `catalogKey` (findProductInfo) and attaches the
     * record found; otherwise reuses the attached record without a lookup.
     * Then writes, in this order: long_name (description, unless absent or exactly
     * "no description"), units (unless absent, empty, or "dimensionless", "unitless" or
     * "none" in any letter case), standard_name (if present, even empty), the fill value
     * (assignFillValue), valid_min and valid_max in the variable's own type (unless they are
     * the no-minimum / no-maximum markers -/+3.4028234663852886e38), scale_factor and
     * add_offset as NC_DOUBLE and into scaleFactor/addOffset unless scale 1 and offset 0
     * (floating-point variables included), reference, comment; finally scaleFactorsSet.
     * Returns true when described; false when the product is not in the catalogue, with no
     * record attached and nothing else changed. Exceptions of assignFillValue and of the
     * netCDF library (e.g. a valid range that does not fit the type) pass on; attributes
     * written before stay written, and the attached record stays attached. */
    bool populateScaleFactors(int catalogKey);
};

/* The netCDF type code of a catalogue storage keyword: "byte", "ubyte", "short", "ushort",
 * "int", "uint", "float", "double" (exact, case-sensitive). Throws kelvane::Error (error.h, a
 * std::runtime_error) ("productInfoType2ncType could not lookup typeStr = " + typeStr) for
 * any other text. */
KELVANE_API int productInfoType2ncType(std::string typeStr);

/* Defines the variable `productName` in `group` over `dims` (in order) as its catalogue entry
 * (found with `catalogKey`) describes it, and returns it described (populateScaleFactors),
 * owning the record, with scaleFactorsSet true so that writes pack at once.
 * Throws kelvane::Error("newScaledNcVar could not find product = " + productName) for
 * a product not in the catalogue, kelvane::Error("newScaledNcVar found no storage type
 * for product = " + productName) for an entry without a "type", and the exception of
 * productInfoType2ncType for an unknown keyword; no variable is defined then. Failures of
 * addVar pass on as NcException. A failure while describing (e.g. the std::out_of_range of
 * a refused fill value) passes on after the record has been released; the variable then
 * stays defined with the attributes written so far. The record is never leaked. */
KELVANE_API ScaledNcVar newScaledNcVar(const netCDF::NcGroup &group, const std::string &productName,
                                       const std::vector<netCDF::NcDim> &dims, int catalogKey);

#endif /* KELVANE_SCALED_NC_VAR_H */
