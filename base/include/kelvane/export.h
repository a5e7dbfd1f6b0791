/* export: the mark of what libkelvane.so exports.
 *
 * The library is built with hidden symbol visibility: only the functions, classes and
 * variables of the public headers marked KELVANE_API are in its dynamic symbol table, and
 * everything else (the private helpers under libkelvane/src and base/src) stays inside it.
 * The mark means default visibility both while the library is built and where it is used; a
 * static build of the sources needs no other setting. C and C++. */
#ifndef KELVANE_EXPORT_H
#define KELVANE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define KELVANE_API __attribute__((visibility("default")))
#else
#define KELVANE_API
#endif

#endif /* KELVANE_EXPORT_H */
