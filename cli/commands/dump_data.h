// The data section of kelvane dump -v: the values of chosen variables, as ncdump -v lists them.
#pragma once

#include <kelvane/variable_values.h>

#include <cstdio>
#include <vector>

namespace kelvane::cli {

// Prints "data:" and, for each variable, an empty line and " PATH = VALUES ;" with PATH
// relative to the root group: a scalar or one dimension on the same line, more dimensions
// one row of the last dimension per line; lines wrapped at 80 columns; fill values as "_";
// text quoted and escaped; floats and doubles in the fewest digits that read back as the
// stored value, in ncdump's notation; with `physical`, numbers as PhysicalDecoding reads
// them, "_" where masked. Values of user-defined types are not printed (a comment says
// so). Throws what VariableValues throws.
void printData(FILE *out, const std::vector<VariableRef> &variables, bool physical);

} // namespace kelvane::cli
