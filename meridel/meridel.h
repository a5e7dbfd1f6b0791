/* meridel: the time library. Current time and its ISO 8601 text forms.
 *
 * Thread safety (README): every function may run concurrently (a text buffer per thread). */
#ifndef MERIDEL_H
#define MERIDEL_H

/* What libmeridel.so exports: it is built with hidden symbol visibility, and only the
 * functions marked MERIDEL_API below are in its dynamic symbol table. */
#if defined(__GNUC__) || defined(__clang__)
#define MERIDEL_API __attribute__((visibility("default")))
#else
#define MERIDEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Current time in seconds since 1970-01-01T00:00:00Z, with the fraction of a second. */
MERIDEL_API double now(void);

/* Ordinal-date text of time t (seconds since 1970, any sign), for example
 * "2026-354T19:02:53.123Z" (year, day of the year 001..366, time of day, milliseconds).
 * zone: 'G' for UTC (suffix "Z"); 'L' for local time as the TZ environment variable or the
 * system's zone gives it, with its numeric offset ("+01:00", "-05:00"; an offset that has
 * seconds, as some historic local mean times do, shows them: "+00:09:21").
 * Milliseconds are truncated toward the earlier time, after rounding t to the nearest
 * microsecond: 59.9996 s shows as "59.999", never as "60.000".
 * Returns a text in a buffer owned by the library, one per thread, valid until that
 * thread's next call to ydhmsf or unix2isodate; the caller does not release it.
 * Never NULL: a time that cannot be shown with a four-digit year (NaN, infinite, before
 * 0000-01-01 or from 10000-01-01 on, after the zone's offset) gives "invalid time", and a
 * zone other than 'G' and 'L' gives "invalid zone". */
MERIDEL_API char *ydhmsf(double t, char zone);

/* Calendar-date text of time t, for example "2026-12-20T19:02:53.123Z".
 * Same zone codes, millisecond rule, buffer rules and failure texts as ydhmsf. */
MERIDEL_API char *unix2isodate(double t, char zone);

#ifdef __cplusplus
}
#endif

#endif /* MERIDEL_H */
