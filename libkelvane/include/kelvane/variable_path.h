/* variable_path: a variable or a group of an open netCDF file found by its path, by the one
 * set of rules that the library, the kelvane command and the Python module all follow.
 *
 * A path names groups and, last, a variable, separated by "/": "sst", "geophysical_data/sst",
 * "a/b/c/v". It is read from the group given (a file's id stands for its root group), and each
 * name is matched exactly as netCDF stores it. A leading "/" is optional and changes nothing:
 * "/geophysical_data/sst" is "geophysical_data/sst", and "/sst" is "sst". Refused as
 * malformed: an empty path, an empty name (a doubled "/" as in "a//v" or "//v"), a trailing
 * "/" ("a/v/" would name a group, not a variable) and a NUL character. A group path follows
 * the same rules, except that "" and "/" name the group given and that it may end with "/"
 * ("geophysical_data/").
 *
 * Thread safety (README): only parseVariablePath may run concurrently. */
#ifndef KELVANE_VARIABLE_PATH_H
#define KELVANE_VARIABLE_PATH_H

#include "export.h"

#include "error.h"

#include <string>

namespace kelvane {

// A variable found by its path: its group and variable ids, and its full path from the group
// searched ("/v" for a variable of that group, "/group/sub/v" below it).
struct KELVANE_API VariableRef {
    int grpid;
    int varid;
    std::string path;
};

// Why a path finds nothing: an Error (error.h) without a category. what() begins "no
// variable" or "no group" and names the path (without its leading "/"), so that a caller can
// put the file's name in front:
//   Malformed   no variable at the path "a//v": it has an empty name (a doubled "/")
//   NoGroup     no group a/b (for variable a/b/v)
//   NoVariable  no variable a/v          (or "no variable a/v: a/v is a group")
class KELVANE_API VariablePathError : public Error {
public:
    enum class Fault { Malformed, NoGroup, NoVariable };
    VariablePathError(Fault fault, const std::string &message);
    Fault fault() const noexcept { return fault_; }

private:
    Fault fault_;
};

// A variable path split into its group path ("a/b", "" for the group searched; no leading or
// trailing "/") and the variable's name.
struct KELVANE_API VariablePath {
    std::string group;
    std::string name;
};

// Splits a variable path by the rules above. Throws VariablePathError (Malformed) for a
// malformed path.
KELVANE_API VariablePath parseVariablePath(const std::string &path);

// The id of the group at `path` below the open file or group `ncid` (`ncid` itself for "" or
// "/"). Throws VariablePathError: Malformed, or NoGroup naming the first group missing.
KELVANE_API int findGroup(int ncid, const std::string &path);

// The variable at `path` below the open file or group `ncid`. Throws VariablePathError:
// Malformed, NoGroup naming the first group missing, or NoVariable.
KELVANE_API VariableRef findVariable(int ncid, const std::string &path);

} // namespace kelvane

#endif // KELVANE_VARIABLE_PATH_H
