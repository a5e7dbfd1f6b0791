/* A small C host program built against the installed package: one call into each
 * C-linkage module and both platform libraries. Argument: a scratch netCDF path. */
#include <kelvane/createNCDF.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/nc_init_compress.h>
#include <meridel.h>
#include <tarrow.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Exercises the installed C interfaces in one pass and reports through its exit status: 2 for a
   wrong argument count, 1 for an unexpected result, 0 at the end. It creates the file with a float
   variable over 100 elements, expects compression setup to turn the zero chunk size into 32, and
   reads the group back before closing, with root zeroed and only its id filled in. The remaining
   checks need no file: a fresh gridinfo, an empty product record, and time 0 as an ISO date. */
int main(int argc, char **argv)
{
    int ncid, dimid, varid;
    size_t chunks[1] = {0};
    double fill = -1.0;
    grp_nc_t root;
    gridinfo *grid;
    ProductInfoRecord *rec;
    const char *date;

    if (argc != 2) return 2;
    check_err(nc_create(argv[1], NC_NETCDF4, &ncid), __LINE__, __FILE__);
    check_err(nc_def_dim(ncid, "x", 100, &dimid), __LINE__, __FILE__);
    createNCDF(ncid, "v", "a variable", "", "m", &fill, 0.0, 10.0, "", "", NC_FLOAT, 1, &dimid, NULL);
    check_err(nc_inq_varid(ncid, "v", &varid), __LINE__, __FILE__);
    nc_init_compress(ncid, varid, &dimid, 1, chunks, 5);
    if (chunks[0] != 32 || check_chunksizes(4, 1, chunks) != 0) return 1;

    memset(&root, 0, sizeof root);
    root.grpid = ncid;
    load_grp_nc(&root);
    if (root.nvars != 1 || strcmp(root.vars[0].name, "v") != 0) return 1;
    free_grp_nc(&root);
    check_err(nc_close(ncid), __LINE__, __FILE__);

    grid = allocate_gridinfo();
    if (grid->ncid != -1) return 1;
    free(grid);

    rec = allocateProductInfo();
    freeProductInfo(rec);
    date = unix2isodate(0.0, 'G');
    if (strcmp(date, "1970-01-01T00:00:00.000Z") != 0) {
        fprintf(stderr, "unexpected date %s\n", date);
        return 1;
    }
    printf("C consumer: %s\n", date);
    return 0;
}
