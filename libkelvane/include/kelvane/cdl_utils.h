/* cdl_utils: netCDF-4 files built from CDL text templates.
 *
 * The builders write the running account on standard output (or the stream of
 * setRunningAccountStream), and their failures end the whole process.
 * Thread safety (README): only expandEnvVar, expandTemplatePath and parseDims may run concurrently. */
#ifndef KELVANE_CDL_UTILS_H
#define KELVANE_CDL_UTILS_H

#include "export.h"

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <unordered_map>

// Builds a netCDF-4 file from a line-oriented CDL template: root dimensions, first-level
// groups and their variables with long_name, units, _FillValue, valid_min/valid_max,
// flag_values, flag_meanings and _ChunkSizes. A running account goes to standard output,
// one flushed line per item. The created file belongs to the caller: it stays open until
// close(); the destructor does not close it.
//
// What a line says is read as CDL reads it: what follows "//" outside double quotes is a
// comment; blanks may stand around a declaration's name and before its "("; a text is the
// double-quoted string with the escapes \" \\ \n \t \r \' decoded (strings one after the
// other are joined); a group ends at a line whose first character other than blanks is "}"
// (ncdump -h indents "} // group NAME"). A variable gets a _FillValue only from a _FillValue
// line, and then always; valid_min and valid_max each from their own line (both are dropped
// when valid_max is not above valid_min); all three in the variable's own type, for every
// numeric type from byte to uint64 (a char variable takes none). long_name is always written
// (empty without a line); long_name and units are inherited from the previous declaration of
// the group. kelvane::checkTemplate (template_check.h) lists every line that the reader takes
// otherwise than CDL (ncgen) reads it.
//
// Failures end the process with exit status 1: netCDF failures through check_err, variable
// and attribute definitions as createNCDF reports them ("-E- FILE LINE: TEXT for NAME" on
// standard output),
// "\"<path>\" not found" on standard output for a template that cannot be opened. Templates
// the reader cannot follow are refused with a line beginning "-E- " on standard error: a null
// template path, a template that is the output file itself (by any path or link), more than
// kMaxRootDims root dimensions, more than kMaxGroups groups, a variable with more than
// kMaxVarDims dimension entries, a declaration without "(" or ")" in its dimension list
// ("-E- CDL template PATH line N: declaration without a dimension list closed by \")\":
// LINE"), a group inside a group ("-E- CDL template PATH line N: a group inside group \"G\"
// (the groups of a template are not nested): LINE"), a _FillValue, valid_min or valid_max
// outside the variable's type ("-E- CDL template PATH line N: valid_max 40000 is outside the
// range of short (-32768 to 32767): LINE"), a dimension length that is negative or does not
// fit 32 bits ("-E- dimension length outside 0 to 4294967295: LINE"), a NUL byte inside a
// dimension, group, variable or attribute name or an attribute text ("-E- NUL byte inside a
// group name: LINE", the NUL shown as \0), and a template that ends before "dimensions:",
// before a group's "variables:", inside a variables section, before any group (cdlCreateDim)
// or at the root level without a line beginning "}".
//
// Both builders expand and open the template and read it up to its "dimensions:" line
// before they create the output, so a template that is missing, unreadable, ends early or
// is the output leaves an existing output file as it was. A failure later in the build
// leaves a partly built output. Each failure goes through the failure handler
// (failure_handler.h); when a handler throws, the builder closes the partly built file
// before the exception leaves it (getNcid() keeps the closed id).
class KELVANE_API ncdfFile {
public:
    static constexpr int kMaxGroups = 10;     // groups one template may define
    static constexpr int kMaxRootDims = 1024; // root dimensions one build may define
    static constexpr int kMaxVarDims = 1024;  // dimension entries of one variable

    ncdfFile();
    ~ncdfFile();

    // Creates `l1bfilename` as netCDF-4 (an existing file is replaced) and everything
    // template `cdlfile` describes; `cdlfile` may
    // start with "$NAME/" (see expandEnvVar). Root variables and global attributes of the
    // template are not read. The line that ends the dimension lines is read again at the
    // root level when it begins with "group:" (it opens the first group) or "}" (it ends
    // the template), and discarded otherwise. `numDims` is not used. Returns 0 with the
    // file left open.
    int cdlCreate(const char *l1bfilename, const char *cdlfile, int numDims);

    // Like cdlCreate, but the root dimensions are the caller's: `numDims` names and
    // lengths (0 = unlimited); the template's own dimension lines are skipped. The line
    // that ends them, when it begins with "group:", opens the first group (there are then
    // no global attributes); any other is discarded. Also writes the template's global
    // attribute lines up to the first "group:" line, with product_name = `l1bfilename`,
    // date_created = ydhmsf(now(), 'G'), history = "Generated by cubeport; cdlfile=<cdlfile
    // as passed>" kept in full whatever its length, and orbit_number = NC_INT 0. The others
    // are typed as CDL types their values: a text, or numbers of one type ("2" int, "0.25f"
    // float, "2.5" double, "3s" short, "7UB" ubyte, "1, 2, 3" an int array); a line that is
    // neither keeps the legacy text (between the first two double quotes, else the whole
    // line). Texts are stored with their own length, without a terminating NUL. `numGrps`
    // is not used. Returns 0 with the file left open.
    int cdlCreateDim(const char *l1bfilename, const char *cdlfile, const char **dimNames, const size_t *dimSize,
                     size_t numDims, size_t numGrps);

    // Turns dimension list `dimString` (the text after a declaration's "(") into
    // `*numDims` ids of this object's root dimensions, written to `varDims`, which must
    // have room for kMaxVarDims entries. Tokens end at "," or, for the last, at the first
    // ")"; each token's first word names a root dimension or is dropped. A list without
    // ")" or with more than kMaxVarDims recognised entries is refused (exit 1). Returns 0.
    int parseDims(std::string dimString, int *numDims, int *varDims);

    int getNcid();                // id of the created file, -1 before a build
    int getGid(const char *name); // id of root child group `name`; unknown: check_err exits
    // nc_close on the file; returns its status: 0, or the netCDF status of a close that
    // failed (for example when the definitions could not be written to a full disk, which
    // leaves an unreadable file). getNcid() keeps its value either way.
    int close();

private:
    // The builds of cdlCreate and cdlCreateDim, which close the file when a failure unwinds.
    void buildFromTemplate(const char *l1bfilename, const char *cdlfile, int numDims);
    void buildFromTemplate(const char *l1bfilename, const char *cdlfile, const char **dimNames,
                           const size_t *dimSize, size_t numDims, size_t numGrps);
    void createAfterTemplateStart(const char *l1bfilename, const std::string &path, std::ifstream &in);
    void defineRootDim(const char *name, size_t length);
    void defineGroup(const std::string &name);
    void readGroups(std::istream &in, const std::string &path, std::string line);

    int ncid;
    int ngrps;
    int gid[kMaxGroups];
    int ndims;
    int dimid[kMaxRootDims];
    // The names of the root dimensions of the running build, read back from netCDF once
    // each when defined, with their ids: parseDims looks every token up here.
    std::unordered_map<std::string, int> rootDimIds;
};

// Expands a leading "$NAME/" of `*sValue` in place to the value of environment variable
// NAME followed by the text from the first "/" on. A path without "$" or without "/" (or a
// null pointer) is left alone. NAME is the text from the second character to the first "/"
// (all text after the first character when "/" comes first). An unset NAME prints
// "Environment variable: NAME not defined.\n" on standard output and exits 1. Returns 0.
KELVANE_API int expandEnvVar(std::string *sValue);

namespace kelvane {
// The expansion of expandEnvVar, without ending the process: returns false, leaving `path`
// as it is, when NAME is not set.
KELVANE_API bool expandTemplatePath(std::string &path);

// Sets the stream the builders write their running account on (standard output until it
// is set; nullptr drops the account) and returns the one it replaces. Failure messages are
// not part of it: they go through the failure handler. One setting for the whole process:
// set it while no builder runs, as the failure handler is.
KELVANE_API std::FILE *setRunningAccountStream(std::FILE *stream);
} // namespace kelvane

#endif /* KELVANE_CDL_UTILS_H */
