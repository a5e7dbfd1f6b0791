/* meridel: the time library. Current time and its ISO 8601 text forms. */
#ifndef MERIDEL_H
#define MERIDEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Current time in seconds since 1970-01-01T00:00:00Z, with the fraction of a second. */
double now(void);

/* Ordinal-date text of time t, for example "2026-354T19:02:53.123Z".
 * zone: 'G' for UTC (suffix "Z"); 'L' for local time with a numeric offset ("+01:00").
 * Returns a text in a buffer owned by the library, one per thread, valid until that
 * thread's next call to ydhmsf or unix2isodate. Never NULL: a time that cannot be shown
 * (NaN, infinite, out of range) or an unknown zone gives a fixed text instead. */
char *ydhmsf(double t, char zone);

/* Calendar-date text of time t, for example "2026-12-20T19:02:53.123Z".
 * Same zone codes, buffer rules and failure texts as ydhmsf. */
char *unix2isodate(double t, char zone);

#ifdef __cplusplus
}
#endif

#endif /* MERIDEL_H */
