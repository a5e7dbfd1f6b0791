/* tarrow: the product catalogue. Looks a data product up by name in a JSON catalogue.
 *
 * Thread safety (README): every function may run concurrently, on records of its own. */
#ifndef TARROW_H
#define TARROW_H

/* What libtarrow.so exports: it is built with hidden symbol visibility, and only the
 * functions marked TARROW_API below are in its dynamic symbol table. */
#if defined(__GNUC__) || defined(__clang__)
#define TARROW_API __attribute__((visibility("default")))
#else
#define TARROW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One catalogue entry. Texts are NUL-terminated heap strings owned by the record;
 * an absent text is NULL, which is distinct from an empty text "". */
typedef struct {
    char *name; /* the product's name */
    char *description;
    char *units;
    char *standardName;
    char *dataType;     /* storage keyword: "byte", "ubyte", "short", ... */
    double fillValue;   /* default -32767 */
    double validMin;    /* -3.4028234663852886e38: no minimum (the default) */
    double validMax;    /*  3.4028234663852886e38: no maximum (the default) */
    double scaleFactor; /* default 1 */
    double addOffset;   /* default 0 */
    char *reference;
    char *comment;
} ProductInfoRecord;

/* A new empty record (all texts NULL, numbers at their defaults), owned by the caller and
 * released with freeProductInfo. Ends the process with exit status 1 when memory runs out. */
TARROW_API ProductInfoRecord *allocateProductInfo(void);

/* Looks the product `name` up in the catalogue: the file named by the environment variable
 * TARROW_CATALOGUE if set and not empty, else $QRDATAROOT/common/product_catalogue.json.
 * The file is read and checked in full on the first lookup of a path and kept for the rest
 * of the process; later lookups of the same path do not read it again.
 * Format: {"products": [ENTRY, ...]}, an entry being an object with a string "name", an
 * optional integer "key", optional strings "description", "units", "standard_name", "type",
 * "reference", "comment" and optional numbers "fill_value", "valid_min", "valid_max",
 * "scale_factor", "add_offset"; other members are ignored.
 * Among the entries whose name equals `name` exactly, takes the first whose "key" equals
 * catalogKey, else the first without a "key". On a match, fills `record` (releasing the
 * texts it held; absent texts become NULL, absent numbers their defaults) and returns 1.
 * No match, a NULL name or a NULL record: returns 0 and leaves the record unchanged.
 * The catalogue must be a regular file (symbolic links followed) of at most 64 MiB whose
 * JSON values nest at most 64 levels deep; a directory, FIFO or device is refused without
 * being waited on or read.
 * A catalogue that cannot be located, opened, read or parsed, that breaks these bounds, or
 * whose members have the wrong JSON types, prints one line on standard error and exits with
 * status 1:
 *   "-E- product catalogue PATH: FAULT\n", for example
 *   "-E- product catalogue /data/pc.json: products[2] member \"units\" is not a string\n",
 *   "-E- product catalogue /dev/zero: is not a regular file\n",
 *   "-E- product catalogue /data/pc.json: is larger than 67108864 bytes\n",
 *   "-E- product catalogue /data/pc.json: values nested deeper than 64 levels at offset 99\n",
 *   "-E- product catalogue /data/pc.json: not enough memory to read it\n";
 * with neither variable set: "-E- product catalogue: neither TARROW_CATALOGUE nor
 * QRDATAROOT is set\n". */
TARROW_API int findProductInfo(const char *name, int catalogKey, ProductInfoRecord *record);

/* Releases the record and every text it holds. NULL is accepted and does nothing. */
TARROW_API void freeProductInfo(ProductInfoRecord *record);

#ifdef __cplusplus
}
#endif

#endif /* TARROW_H */
