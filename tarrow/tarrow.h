/* tarrow: the product catalogue. Looks a data product up by name in a JSON catalogue. */
#ifndef TARROW_H
#define TARROW_H

#ifdef __cplusplus
extern "C" {
#endif

/* One catalogue entry. Texts are NUL-terminated heap strings owned by the record;
 * an absent text is NULL, which is distinct from an empty text "". */
typedef struct {
    char  *name;          /* the product's name */
    char  *description;
    char  *units;
    char  *standardName;
    char  *dataType;      /* storage keyword: "byte", "ubyte", "short", ... */
    double fillValue;     /* default -32767 */
    double validMin;      /* -3.4028234663852886e38: no minimum (the default) */
    double validMax;      /*  3.4028234663852886e38: no maximum (the default) */
    double scaleFactor;   /* default 1 */
    double addOffset;     /* default 0 */
    char  *reference;
    char  *comment;
} ProductInfoRecord;

/* A new empty record (all texts NULL, numbers at their defaults), owned by the caller and
 * released with freeProductInfo. Ends the process with exit status 1 when memory runs out. */
ProductInfoRecord *allocateProductInfo(void);

/* Looks the product `name` up in the catalogue: the file named by the environment variable
 * TARROW_CATALOGUE if set, else $QRDATAROOT/common/product_catalogue.json, read once per
 * process and path. Among the entries whose name equals `name` exactly, takes the one whose
 * "key" equals catalogKey, else the one without a "key". On a match, fills `record`
 * (releasing whatever it held) and returns 1; otherwise returns 0 and leaves it unchanged.
 * A catalogue that cannot be found, read or parsed, or whose members have the wrong JSON
 * types, prints a "-E- " message naming the file on standard error and exits with status 1. */
int findProductInfo(const char *name, int catalogKey, ProductInfoRecord *record);

/* Releases the record and every text it holds. NULL is accepted and does nothing. */
void freeProductInfo(ProductInfoRecord *record);

#ifdef __cplusplus
}
#endif

#endif /* TARROW_H */
