/* global_attrs: common global metadata of a product file (site-wide attributes from a JSON
 * file under $QRDATAROOT, processing version, product DOI, history, creation date) and the
 * helpers that build a history entry.
 *
 * Thread safety (README): only call_sequence may run concurrently. */
#ifndef KELVANE_GLOBAL_ATTRS_H
#define KELVANE_GLOBAL_ATTRS_H

#include "export.h"

#include <ncFile.h>

#include <string>
#include <vector>

/* History entry for the current run: a UTC time stamp made with the strftime format
 * "%Y-%m-%dT%XZ", then ":", then for each of the argc arguments of argv (the program name
 * included) one space and the argument's last path component as POSIX basename gives it.
 * argv must hold argc valid texts; they are only read (the basename is taken from copies).
 * With argc 0 the result is the stamp followed by ":". */
KELVANE_API std::string call_sequence(int argc, const char *const *argv);

/* The "history" global attribute of the open file followed by "; ", ready for a new entry
 * to be appended; an empty string when the file has no such attribute or its text is empty.
 * NUL characters at the end of the stored text (a C terminator some writers store) are left
 * out. file must not be NULL and stays owned by the caller. netCDF-C++4 exceptions raised
 * while reading (for example a history that is not a text attribute) reach the caller. */
KELVANE_API std::string get_history(netCDF::NcFile *file);

/* Writes the common global text attributes on a file open for writing, in this order:
 *  1. every member of the JSON object in $QRDATAROOT "/common/global_metadata.json", in file
 *     order, name and value each taken up to their first NUL;
 *  2. "processing_version" = processing_version, when it is not empty;
 *  3. "identifier_product_doi_authority" = the DOI resolver base URL and
 *     "identifier_product_doi" = doi, when doi is not empty;
 *  4. "history" = history, unchanged, when it is not empty;
 *  5. "date_created" = unix2isodate(now(), 'G').
 * A name written again replaces the earlier value. file must not be NULL and stays owned by
 * the caller.
 * Failures that end the process with exit status 1, before any attribute is written:
 *  QRDATAROOT not set ("-E- QRDATAROOT environment variable is not defined." on standard
 *  output); metadata file that cannot be opened or read ("Error: reading PATH" on standard
 *  error); a standard exception while it is read ("Exception: WHAT" on standard error); a
 *  metadata file that is not valid JSON, whose top level is not an object, or that has a
 *  member value that is not a string (a "-E- PATH: ..." message on standard error).
 * netCDF-C++4 exceptions raised while attributes are written reach the caller; attributes
 * written before stay in the file. */
KELVANE_API void set_global_attrs(netCDF::NcFile *file, std::string history, std::string doi,
                                  std::string processing_version);

namespace kelvane {

/* A global text attribute: its name and its text. */
struct GlobalText {
    std::string name;
    std::string text;
};

/* set_global_attrs(file, ...) that also gives what it wrote: every attribute in the order
 * written (a name written again appears again, with its later text). The same failures. */
KELVANE_API std::vector<GlobalText> writeGlobalMetadata(netCDF::NcFile *file, const std::string &history,
                                                        const std::string &doi,
                                                        const std::string &processingVersion);

} // namespace kelvane

/* The same on the existing netCDF file at path: opens it for writing, writes the attributes
 * as above and closes it. The file is closed also when an exception passes through; failing
 * to open it raises netCDF-C++4's exception. */
KELVANE_API void set_global_attrs(std::string path, std::string history, std::string doi,
                                  std::string processing_version);

#endif /* KELVANE_GLOBAL_ATTRS_H */
