/* failure_handler: what happens when a library call fails in a way that ends the process.
 *
 * The library's failures that end the process (those its headers describe as "exits with
 * status 1" or "ends the process", in libkelvane and in the product catalogue tarrow) all
 * pass through one handler. The default handler writes the failure's message on its stream,
 * standard output being flushed first, and ends the process with the failure's exit status
 * after flushing every stream: what host programs see is unchanged. A program that must go
 * on after a failure (an interpreter, a command that cleans up) installs a handler of its
 * own that throws a C++ exception. The library then passes that exception to the caller
 * of the failing call, and on the way releases what the call held: the netCDF ids it
 * opened, its descriptors and its memory. Files that the call created stay as far as they
 * were written. The georegion mask that fails to load is left unloaded, so the next lookup
 * tries again.
 *
 * Thread safety (README): install the handler before the threads start; it runs on the failing thread. */
#ifndef KELVANE_FAILURE_HANDLER_H
#define KELVANE_FAILURE_HANDLER_H

#include "export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What failed, by the job that failed. */
typedef enum {
    KELVANE_FAILURE_TEMPLATE = 1,    /* a CDL template: not found, unreadable, refused */
    KELVANE_FAILURE_NETCDF = 2,      /* a netCDF call returned an error status */
    KELVANE_FAILURE_CATALOGUE = 3,   /* the product catalogue: not located, unreadable, malformed */
    KELVANE_FAILURE_METADATA = 4,    /* the global metadata file or QRDATAROOT */
    KELVANE_FAILURE_ALLOCATION = 5,  /* memory could not be allocated */
    KELVANE_FAILURE_REGION_MASK = 6, /* the georegion mask: not set, malformed */
    KELVANE_FAILURE_STORAGE = 7,     /* chunk cache or chunking settings refused */
    KELVANE_FAILURE_ARGUMENT = 8     /* a call given what it cannot take (a NULL record) */
} kelvane_failure_category;

/* One failure, as the handler receives it; every pointer is valid during the call only. */
typedef struct kelvane_failure {
    const char *message;               /* the text the default writes, line feed included */
    FILE *stream;                      /* where the default writes it: stdout or stderr */
    const char *file;                  /* the library source file that reported it */
    int line;                          /* and its line */
    int exit_status;                   /* the status the default ends the process with */
    kelvane_failure_category category; /* what failed */
} kelvane_failure;

/* A failure handler. It may throw a C++ exception (from C++ code), which reaches the
 * caller of the failing library function. A handler that returns ends the process with
 * the failure's exit status, streams flushed, without writing the message. */
typedef void (*kelvane_failure_handler)(const kelvane_failure *failure);

/* Installs `handler` for every later failure of libkelvane and of tarrow, and returns the
 * handler it replaces (kelvane_default_failure_handler when none was installed). NULL
 * installs the default. See Thread safety above. */
KELVANE_API kelvane_failure_handler kelvane_set_failure_handler(kelvane_failure_handler handler);

/* The default: flushes standard output, writes the message on its stream, flushes every
 * stream and ends the process with the failure's exit status. A handler of one's own may
 * call it to end the process as the library always has. */
KELVANE_API void kelvane_default_failure_handler(const kelvane_failure *failure);

/* The category's name in lower case: "template", "netCDF", "catalogue", "metadata",
 * "allocation", "region mask", "storage", "argument"; "unknown" for any other value.
 * A static string. */
KELVANE_API const char *kelvane_failure_category_name(kelvane_failure_category category);

#ifdef __cplusplus
}

namespace kelvane {

using Failure = kelvane_failure;
using FailureHandler = kelvane_failure_handler;

/* kelvane_set_failure_handler, for C++. */
inline FailureHandler setFailureHandler(FailureHandler handler)
{
    return kelvane_set_failure_handler(handler);
}

} // namespace kelvane
#endif

#endif /* KELVANE_FAILURE_HANDLER_H */
