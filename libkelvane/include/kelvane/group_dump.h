/* group_dump: the text dump of a group tree, loaded, printed and released one group at a
 * time, so that its memory is that of one group's records however large the file.
 * Thread safety (README): printGroupTree may not run concurrently with any netCDF call. */
#ifndef KELVANE_GROUP_DUMP_H
#define KELVANE_GROUP_DUMP_H

#include "export.h"
#include "nc4utils.h"

namespace kelvane {

/* Prints the group `grpid` of an open netCDF file and every group below it on standard
 * output, byte for byte as print_grp_nc prints the tree that load_grp_nc loads (see
 * nc4utils.h), and flushes it after each group. Each group is loaded, printed up to its
 * child groups and released before the first child is loaded; its closing line follows
 * the children. What stays in memory besides one group's records is a name and a list of
 * child ids per level of nesting; after each group the blocks that HDF5 keeps on its free
 * lists go back to the C library. Failures are those of load_grp_nc: a netCDF or allocation
 * failure prints "-E- FILE:LINE: MESSAGE" on standard error and ends the process with exit
 * status 1, after the groups before it have been printed. */
KELVANE_API void printGroupTree(int grpid);

/* How printGroupTree prints attribute values. */
enum class DumpNumbers {
    /* As format_ncval writes them (nc4utils.h): "%g" for floats and doubles, the
     * unknown-type text for int64, uint64 and string values. */
    Specified,
    /* In full: floats and doubles as the shortest text that reads back as the same value
     * (number_text.h; a float followed by "f"), int64 and uint64 exactly with the suffixes
     * "LL" and "ULL", strings and text (char) quoted and escaped as ncdump writes them
     * (cdl_text.h): a missing string as NIL, text in full up to its trailing NUL padding
     * (a NUL inside it as \000) rather than up to its first NUL. Every other text (lines,
     * names, the other integers) is the same as with Specified. */
    Exact,
};

/* printGroupTree(grpid) with attribute values printed as `numbers` says; the same output,
 * memory and failures otherwise. */
KELVANE_API void printGroupTree(int grpid, DumpNumbers numbers);

/* Prints the attribute records `atts` (`natts` of them, as load_atts_nc loads them) on
 * standard output as print_atts_nc does, one line each ("\t\tOWNER:NAME = VALUES ;", OWNER
 * "" for global attributes), with the values printed as `numbers` says. */
KELVANE_API void printAttributes(const att_nc_t *atts, int natts, const char *owner, DumpNumbers numbers);

} // namespace kelvane

#endif /* KELVANE_GROUP_DUMP_H */
