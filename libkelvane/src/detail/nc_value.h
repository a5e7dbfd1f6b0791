// One attribute or fill value in a numeric netCDF type, as nc_put_att and nc_def_var_fill
// take it, and the writes of one variable that the variable definitions share (createNCDF
// and the template builders).
#pragma once

#include <netcdf.h>

#include <cstddef>

namespace kelvane::detail {

union NcValue {
    signed char i8;
    unsigned char u8;
    short i16;
    unsigned short u16;
    int i32;
    unsigned int u32;
    long long i64;
    unsigned long long u64;
    float f;
    double d;
};

// True when `a` is below `b`, both values of numeric type `type` (false for other types).
bool valueBelow(nc_type type, const NcValue &a, const NcValue &b);

// nc_def_var, and the chunking of the lengths when every one of the `rank` is above 0; a
// failing definition ends the process ("-E- FILE LINE: TEXT for NAME" on standard output).
// Returns the variable id.
int defineVariableWithChunks(int ncid, const char *name, int type, int rank, const int *dimids,
                             const size_t *chunk_lengths);

// Text attribute `attname` of `strlen(text)` characters (no terminating NUL); a failing
// write ends the process with the attribute message.
void putTextAttribute(int ncid, int varid, const char *attname, const char *text);

// One value of the variable's type `type` as attribute `attname`; failures as above.
void putValueAttribute(int ncid, int varid, const char *attname, nc_type type, const NcValue &value);

// Sets the fill value (fill mode on); a failing status goes to check_err.
void setFillValue(int ncid, int varid, const NcValue &value);

} // namespace kelvane::detail
