/* A small C host program built against the installed package. */
#include <kelvane/createNCDF.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_init_compress.h>
#include <kelvane/nc_gridutils.h>
#include <meridel.h>
#include <tarrow.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    check_err(NC_NOERR, __LINE__, __FILE__);
    ProductInfoRecord *rec = allocateProductInfo();
    freeProductInfo(rec);
    const char *date = unix2isodate(0.0, 'G');
    if (strcmp(date, "1970-01-01T00:00:00.000Z") != 0) {
        fprintf(stderr, "unexpected date %s\n", date);
        return 1;
    }
    printf("C consumer: %s\n", date);
    return 0;
}
