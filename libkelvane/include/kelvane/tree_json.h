/* tree_json: the group tree of a netCDF file as one JSON document (groups, dimensions,
 * variables, attributes with their types and values, and optionally variable data). The
 * document's JSON schema is tree_json.schema.json, installed beside the sample data.
 *
 * Thread safety (README): neither function may run concurrently with any netCDF call. */
#ifndef KELVANE_TREE_JSON_H
#define KELVANE_TREE_JSON_H

#include "export.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvane {

// What the document holds besides the structure.
struct KELVANE_API TreeJsonOptions {
    // Variables whose values are written as "data", chosen as selectVariables
    // (variable_values.h) chooses them: paths ("group/v", "/group/v") or bare names (any group).
    std::vector<std::string> dataVariables;
    // Data as physical values (PhysicalDecoding: null where masked) instead of stored ones.
    bool physical = false;
    // Indented, one member per line (arrays on one line); otherwise one line.
    bool pretty = true;
};

// Writes the JSON document of the open file or group `ncid` and everything below it to
// `out`, followed by a newline. The document is a group object:
//   {"dimensions": {NAME: {"length": N, "unlimited": BOOL}, ...},
//    "variables": {NAME: {"type": T, "dimensions": [NAME, ...], "attributes": {...},
//                         "data": ...}, ...},
//    "attributes": {NAME: {"type": T, "data": ...}, ...},
//    "groups": {NAME: GROUP, ...}}
// in netCDF's order. Types are the names of typename_nc (nc4utils.h), or netCDF's name of
// a user-defined type. A text (char) attribute's data is one string with every character,
// NUL bytes included; other attributes give an array of their values. Integers are exact,
// int64 and uint64 included; float values are written with the fewest digits that read
// back to the same float; NaN and infinities are the strings "NaN", "Infinity" and
// "-Infinity". Values of user-defined types are null. Variable data is nested arrays
// following the dimensions (a single value for a scalar); for char variables the last
// dimension forms strings without their trailing NUL padding; fill values are null. Text
// that is not valid UTF-8 is written byte by byte as the characters U+0000 to U+00FF.
//
// Before anything is written, a name of options.dataVariables that chooses no variable
// throws std::invalid_argument ("no variable named NAME"), a malformed path the
// VariablePathError of variable_path.h, and with options.physical a
// chosen numeric variable whose scale_factor or add_offset is not one number throws the
// std::invalid_argument of PhysicalDecoding. A failed netCDF call throws
// kelvane::Error (error.h) with netCDF's message; the group-tree loaders of nc4utils used here
// end the process on their own failures as they document.
KELVANE_API void writeTreeJson(std::ostream &out, int ncid, const TreeJsonOptions &options);

// The document of the file at `path`, opened read-only for the call and closed again.
// Throws kelvane::Error ("cannot open PATH: REASON") when it cannot be opened, and
// whatever writeTreeJson throws.
KELVANE_API std::string treeJson(const std::string &path, const TreeJsonOptions &options);

} // namespace kelvane

#endif
