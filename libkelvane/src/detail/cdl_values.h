// The values of a CDL attribute line as CDL reads them (ncgen being the reference): typed
// number literals, double-quoted strings with their escapes, lists of either, and where a
// line's comment starts. Private to the library: the template builders write what this
// reading gives, and compare what they do otherwise with it.
#pragma once

#include "nc_value.h"

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::detail {

// One number literal: "2" int, "0.25f" float, "2.5" double, "3s" short, "7UB" ubyte, "NaNf".
struct CdlNumber {
    nc_type type = NC_INT;            // the type CDL gives the literal
    bool integral = true;             // written as an integer (no point, exponent, NaN)
    bool negative = false;            // integral: the sign
    unsigned long long magnitude = 0; // integral: the absolute value
    double real = 0;                  // the value as a double
    std::string text;                 // as written
};

// The values after the "=" of an attribute line.
struct CdlValues {
    bool ok = false; // one or more constants of one kind, ended by ";" (a comment may follow)
    std::string why; // !ok: what CDL reads otherwise, e.g. "\"2x\" is no CDL constant"
    bool isText = false;
    std::string text;               // isText: the strings, escapes decoded, one after the other
    std::vector<CdlNumber> numbers; // otherwise
    nc_type type = NC_NAT;          // NC_CHAR for text, else the type of every number
    std::string written;            // the values as written, blanks around them removed
};

// Reads `text` (what follows the "=") as CDL does. The escapes \" \\ \n \t \r \' are taken;
// any other, octal and hexadecimal numbers, numbers past their type's range, numbers of
// different types in one list and text mixed with numbers are left outside (ok false).
CdlValues readCdlValues(const std::string &text);

// The position of a "//" that starts a comment (outside double quotes), or npos.
std::size_t commentStart(const std::string &line);

// `number` in numeric type `type` (integers truncated toward zero, as CDL converts a fill
// value); false when it lies outside the type's range or is NaN or infinite for an integer.
bool toNcValue(const CdlNumber &number, nc_type type, NcValue *out);

// A number literal with the value `value`, as the legacy reader took numbers (a double).
CdlNumber numberOf(double value);

// "-32768 to 32767": the range of numeric type `type` for a message.
std::string typeRangeText(nc_type type);

} // namespace kelvane::detail
