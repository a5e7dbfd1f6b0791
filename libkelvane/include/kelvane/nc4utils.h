/* nc4utils: netCDF status reporters, and the in-memory group tree of a netCDF-4 file
 * with its text dump. C linkage.
 *
 * Thread safety (README): only the free functions, find_var_byname_nc and format_ncval may run concurrently. */
#ifndef KELVANE_NC4UTILS_H
#define KELVANE_NC4UTILS_H

#include "export.h"

#include <stddef.h>
#include <netcdf.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status reporters --------------------------------------------------- */

/* For a non-zero netCDF status, prints "line %d of %s: %s\n" (line, file, nc_strerror text)
 * on standard error, flushes it and ends the process with exit status 1. Status 0 returns
 * at once and prints nothing. `file` must not be NULL when status is non-zero. */
KELVANE_API void check_err(int status, int line, const char *file);

/* Same message and stream as check_err, but always returns. Status 0 prints nothing. */
KELVANE_API void report_err(int status, int line, const char *file);

/* ---- group tree records ------------------------------------------------- */
/* Every array below is one malloc block with its element count kept beside it. Every
 * netCDF failure and every failed allocation of the loads ends the process with exit
 * status 1 after "-E- FILE:LINE: MESSAGE" on standard error. */

/* A dimension: name and length when it was loaded (current length for an unlimited one). */
typedef struct {
    char name[NC_MAX_NAME + 1];
    size_t len;
} dim_nc_t;

/* An attribute with its values in its own type. `data` is owned by the record: `nvals`
 * values as netCDF returns them, plus one NUL byte for NC_CHAR so the text is a C string.
 * Values that hold pointers (NC_STRING, variable-length types) point into the same block,
 * so releasing `data` releases everything. */
typedef struct {
    char name[NC_MAX_NAME + 1];
    nc_type type;
    size_t nvals;
    void *data;
} att_nc_t;

/* A variable: its ids, type, dimensions and attributes; `data` holds all its values after
 * readall_var, NULL before. `dims` is NULL for a scalar, `atts` NULL when natts is 0. */
typedef struct {
    int grpid;
    int varid;
    char name[NC_MAX_NAME + 1];
    nc_type type;
    int ndims;
    dim_nc_t *dims;
    int natts;
    att_nc_t *atts;
    int dimids[NC_MAX_VAR_DIMS];
    void *data;
} var_nc_t;

/* A group and everything below it. The caller sets `grpid` and calls load_grp_nc; the
 * record itself stays the caller's, everything it points to is released by free_grp_nc.
 * `name` is "/" for the root group. `dims` holds exactly the `ndims` dimensions that the
 * group itself defines (not those of its ancestors). Empty arrays are NULL. */
typedef struct grp_nc_t {
    int grpid;
    char name[NC_MAX_NAME + 1];
    int ndims;
    dim_nc_t *dims;
    int natts;
    att_nc_t *atts;
    int nvars;
    var_nc_t *vars;
    int ngrps;
    struct grp_nc_t *grps;
} grp_nc_t;

/* ---- loading ------------------------------------------------------------ */

/* Loads the group whose id is in grp->grpid and, depth first, every group below it,
 * filling all other fields of *grp. Returns 0 (failures end the process). */
KELVANE_API int load_grp_nc(grp_nc_t *grp);

/* New array of the dimensions that group `grpid` defines itself, in netCDF's order; as many
 * records as nc_inq reports for the group. NULL when it defines none. Free with
 * free_dims_nc. */
KELVANE_API dim_nc_t *load_grpdims(int grpid);

/* New array of every attribute of variable `varid` of group `grpid` (of the group itself
 * for NC_GLOBAL), values included; its length is nc_inq_varnatts' count. NULL when there
 * are none. Free with free_atts_nc. */
KELVANE_API att_nc_t *load_atts_nc(int grpid, int varid);

/* New array of every variable of group `grpid` (count from nc_inq_varids), each with its
 * dimensions and attributes and `data` NULL. NULL when there are none. Free with
 * free_vars_nc. */
KELVANE_API var_nc_t *load_vars_nc(int grpid);

/* ---- releasing (each accepts NULL and then does nothing) ---------------- */

/* Releases a dimension array. */
KELVANE_API void free_dims_nc(dim_nc_t *dims);

/* Releases the value buffers of the first `natts` records, then the array. */
KELVANE_API void free_atts_nc(att_nc_t *atts, int natts);

/* Releases the dimensions, attributes and data of the first `nvars` records, then the
 * array. */
KELVANE_API void free_vars_nc(var_nc_t *vars, int nvars);

/* Releases everything below *grp (dimensions, variables, attributes, child groups
 * recursively) and empties the record; the record itself is not freed and may be loaded
 * again once its grpid is set. */
KELVANE_API void free_grp_nc(grp_nc_t *grp);

/* ---- lookups (they print nothing) --------------------------------------- */

/* Tries the names of the NULL-terminated list `names` in order with nc_inq_dimid on
 * `ncid`; returns 0 with the id in *dimid at the first hit, else the status of the last
 * attempt. An empty list returns NC_EBADDIM and leaves *dimid unchanged. */
KELVANE_API int find_dimid_nc(int ncid, int *dimid, const char *names[]);

/* The same search with nc_inq_varid; an empty list returns NC_ENOTVAR. */
KELVANE_API int find_varid_nc(int ncid, int *varid, const char *names[]);

/* Finds, among the direct children of `grp`, the first whose name is `grpname` and returns
 * its variable named `varname` (a pointer into the tree), or NULL when there is no such
 * child or that child has no such variable. Names compare exactly. */
KELVANE_API var_nc_t *find_var_byname_nc(const char *varname, const char *grpname, grp_nc_t grp);

/* Reads the variable's values into a new buffer stored in var->data (released with the
 * variable's array). Reads exactly the extent recorded at load time (the lengths in
 * var->dims), so a file that grew since then never overruns the buffer. A scalar reads
 * nothing and leaves data as it was. A NULL var prints an error on standard output and
 * ends the process; netCDF and allocation failures end it too. Returns 0. */
KELVANE_API int readall_var(var_nc_t *var);

/* ---- text dump on standard output --------------------------------------- */

/* Names printed for the atomic type codes NC_NAT (0) to NC_STRING (12). */
extern KELVANE_API const char *const typename_nc[13];

/* Prints the group as CDL-like text, its child groups nested inside; flushes stdout. */
KELVANE_API void print_grp_nc(grp_nc_t grp);

/* Prints "\t<name> = <len> ;" for each of the first `ndims` records. */
KELVANE_API void print_dims_nc(dim_nc_t *dims, int ndims);

/* Prints each variable's declaration line followed by its attribute lines. A type outside
 * the atomic ones prints its netCDF type name ("notype" if netCDF cannot tell it). */
KELVANE_API void print_vars_nc(var_nc_t *vars, int nvars);

/* Prints "\t\t<owner>:<name> = <values> ;" for each of the first `natts` attributes that
 * has at least one value; `owner` is the variable name, or "" for group attributes. */
KELVANE_API void print_atts_nc(att_nc_t *atts, int natts, const char *owner);

/* Returns the `nvals` values at `data` of type `type` as one line of text in a new heap
 * string that the caller frees. For NC_CHAR the buffer must have room for nvals + 1 bytes:
 * a NUL is stored at index nvals and the text up to the first NUL is quoted. Types other
 * than the fixed-size atomic ones give an "unknown type" text per value. An allocation
 * failure prints an error and ends the process. */
KELVANE_API char *format_ncval(void *data, nc_type type, size_t nvals);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NC4UTILS_H */
