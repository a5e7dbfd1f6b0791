/* nc_gridutils: regular latitude/longitude grids: description, lookup, interpolation, areas (C linkage).
 *
 * Thread safety (README): only the allocators and the calls that only compute may run concurrently. */
#ifndef KELVANE_NC_GRIDUTILS_H
#define KELVANE_NC_GRIDUTILS_H

#include "export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the name and path fields, terminator included: texts of up to 255 characters. */
#define GRIDUTILS_NAME_SIZE 256
/* netCDF's largest number of dimensions of one variable. */
#define GRIDUTILS_MAX_VAR_DIMS 1024

/* A variable's name, dimensions and fill value, as load_varinfo reads them. */
typedef struct varinfo {
    char name[GRIDUTILS_NAME_SIZE];
    int ndims;
    int dimids[GRIDUTILS_MAX_VAR_DIMS];
    size_t dimlen[GRIDUTILS_MAX_VAR_DIMS];
    double FillValue; /* "_FillValue" as a double; -32767.0 when absent */
} varinfo;

/* A variable on a regular latitude/longitude grid, indexed (row, column) = (lat, lon),
 * and the file that holds it (left open by init_gridinfo for the lookups below). */
typedef struct gridinfo {
    char file[GRIDUTILS_NAME_SIZE];
    int ncid;
    int varid;
    char varname[GRIDUTILS_NAME_SIZE];
    double FillValue;
    int nodeOffset;     /* global "node_offset"; 0 when absent */
    size_t numLat;      /* rows: length of the first dimension */
    double startLat;    /* outer edge of row 0 */
    double deltaLat;    /* row spacing; negative when rows run north to south */
    double validLat[2]; /* lowest and highest latitude covered, edges included */
    int globalLat;      /* 1 when the covered span is 180 degrees or more */
    size_t numLon;      /* columns: length of the second dimension */
    double startLon;    /* outer (western) edge of column 0 */
    double deltaLon;    /* column spacing */
    double validLon[2]; /* first and last longitude covered; the second may exceed 180 */
    int globalLon;      /* 1 when validLon[1] - validLon[0] is 360 or more */
} gridinfo;

/* The block of cells under a latitude/longitude box, filled by get_grid_area. */
typedef struct gridarea {
    gridinfo *grid;      /* the description the block was read from (not owned) */
    size_t numLat;       /* rows read */
    double latBounds[2]; /* outer edges of the first and last row read (single precision) */
    size_t numLon;       /* columns read */
    double lonBounds[2]; /* western edge of the first column, eastern edge of the last */
    double *data;        /* numLat x numLon values row by row; the caller frees it */
} gridarea;

#if defined(__GNUC__)
#define GRIDUTILS_NORETURN __attribute__((noreturn))
#else
#define GRIDUTILS_NORETURN
#endif

/* ---- grid description --------------------------------------------------- */

/* Prints "-E- FILE:LINE: TEXT\n" on standard error (TEXT is nc_strerror(status)) and ends
 * the process with exit status 1. Never returns. */
KELVANE_API void handle_nc_error(int status, const char *file, int line) GRIDUTILS_NORETURN;

/* Returns a new, uninitialised varinfo for the caller to free with free(). A failed
 * allocation prints a located "-E- " message on standard error and exits with status 1. */
KELVANE_API varinfo *allocate_varinfo(void);

/* Returns a new varinfo (caller frees) describing variable `varid` of file `ncid`: name,
 * dimension ids and lengths, and "_FillValue" as a double (-32767.0 when it cannot be read).
 * Inquiry statuses are not checked: fields a failed inquiry cannot fill stay empty (name "",
 * ndims 0). Returns NULL when the variable's name is longer than 255 characters. Exits with
 * status 1 when memory runs out. */
KELVANE_API varinfo *load_varinfo(int ncid, int varid);

/* Looks the names of the NULL-terminated list `names` up in file `ncid` in list order;
 * the first that is a variable sets *varid and gives 0. Otherwise returns the netCDF status
 * of the last attempt, or NC_ENOTVAR for an empty list (names NULL or names[0] NULL), and
 * leaves *varid unchanged. */
KELVANE_API int find_varid(int ncid, const char *names[], int *varid);

/* Returns a new gridinfo (caller frees) with empty file and varname and ncid = varid = -1;
 * the other fields are unset. A failed allocation prints a located "-E- " message on
 * standard error and exits with status 1. */
KELVANE_API gridinfo *allocate_gridinfo(void);

/* Sets netCDF's chunk cache for files opened from now on to 240,000,000 bytes (process-wide),
 * opens `path` read-only, picks the first of the NULL-terminated `varnames` that is a
 * variable, and fills `grid` with it and its geometry: from the global attributes
 * "lower_lat"/"upper_lat" and "left_lon"/"right_lon" (with "node_offset") when both of a
 * pair are present, else from the first and last values of a coordinate variable
 * ("y", "lat", "latitude", "Latitude"; "x", "lon", "longitude", "Longitude").
 * Returns 0 on success; the netCDF status of a failed open or name search; 1 when the path
 * is longer than 255 characters, the variable is not two-dimensional, its name is longer than
 * 255 characters, an axis has neither attributes nor a fitting coordinate variable, or an axis
 * has no finite non-zero spacing (a single row or column, or equal first and last values)
 * or outer edges beyond the range of doubles.
 * All failures returning 1 but the dimension count print a located "-E- " message on
 * standard error. Once the open has succeeded, grid->ncid holds the file, on success and
 * failure alike, for the caller to close with nc_close; fields a failed call did not reach
 * keep their contents. A failed coordinate read exits with status 1. */
KELVANE_API int init_gridinfo(const char *path, const char *varnames[], gridinfo *grid);

/* Prints every field of `grid` on standard output, one "name\t= value" line each. */
KELVANE_API void print_gridinfo(gridinfo grid);

/* ---- lookup, interpolation, areas --------------------------------------- */

/* Normalises a position in place in single precision: latitudes below -90 or above 90 are
 * reflected at the pole, longitudes brought into [-180, 180] (huge ones by a remainder). Returns 1, changing nothing, when either
 * value is NaN or infinite; else 0. */
KELVANE_API int fix_latlon(float *lat, float *lon);

/* Writes the fractional (row, column) index of a position, measured in cells from the grid's
 * outer edges, and returns 0. A normalised longitude outside validLon is tried plus 360,
 * then minus 360, and the first that lies inside is used, so a grid whose columns run from
 * 0 to 360, or one that crosses the 180-degree meridian, is reached from every longitude
 * it covers; a longitude inside validLon as normalised is used as it is. Returns 1 with
 * findex = (-999.0, -999.0) when the position is not a number, its latitude lies outside
 * validLat, or no such longitude lies inside validLon. */
KELVANE_API int latlon_findex(gridinfo *grid, double findex[2], float lat, float lon);

/* Writes the whole (row, column) index of the cell holding a position and returns 0; a
 * position on the grid's far edge falls into the last row or column. Returns 1 as
 * latlon_findex does, leaving index untouched. */
KELVANE_API int latlon_index(gridinfo *grid, size_t index[2], float lat, float lon);

/* Reads the value of the cell holding a position into *value. Returns 0 for a value other
 * than the fill value; 1 for a NULL grid, a position off the grid or a value equal to the
 * fill value (then *value holds FillValue; for a NULL grid it is untouched). A failed read
 * exits through handle_nc_error. */
KELVANE_API int get_bylatlon(gridinfo *grid, double *value, float lat, float lon);

/* Returns 1 when the grid's last column repeats its first (it spans more than 360 degrees
 * by over half a column), else 0. */
KELVANE_API int has_extra_column(gridinfo *grid);

/* Interpolates bilinearly between the cell holding a position and its neighbours one row
 * and one column further (wrapping at the seam of a global grid; falling back to the cell
 * itself off the grid). A neighbour whose value equals FillValue (as get_bylatlon tells it)
 * is left out and the weights of the others are scaled to sum to 1; with all four holding
 * data the value is the plain weighted sum. Returns 0 with the value, or 1 with FillValue
 * when the position is off the grid or every neighbour with a non-zero weight holds the
 * fill value. A failed read exits through handle_nc_error. */
KELVANE_API int interp_gridvar(gridinfo *grid, double *value, float lat, float lon);

/* Reads the block of cells under the box (north, south, east, west) into `area`; area->data
 * is a new malloc block that the caller frees. The corners' longitudes are wrapped into the
 * grid's own as latlon_findex does. A box whose western corner lies east of its eastern one
 * in the grid's columns crosses the grid's longitude seam (west -10 to east 10 on a grid
 * from 0 to 360: columns 350 to 359, then 0 to 10); one within a single column yields
 * that column. Latitude edges in the outermost row or beyond are pulled onto the grid's
 * edge; the corners are then pushed outward by 2^-23 (single precision), except where that
 * would move an edge lying on the grid off it. Returns 0, or 1 when a corner lies off the
 * grid (area untouched).
 * A failed read exits through handle_nc_error; a failed allocation prints a located "-E- "
 * message on standard error and exits with status 1. */
KELVANE_API int get_grid_area(gridinfo *grid, gridarea *area, float north, float south, float east, float west);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NC_GRIDUTILS_H */
