// meridel: the time library. The current time and its ISO 8601 text forms.
//
// Dates are computed here from a day count (proleptic Gregorian calendar), not through
// gmtime, so that times before 1970 and far from it need neither time_t nor the C
// library's tables; the C library is asked only for the local offset of zone 'L'.
#include "meridel.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kBufferSize = 96; // the longest text is 33 characters
constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00 and 10000-01-01T00:00:00 in seconds since 1970: the texts have
// four-digit years, so only [0000, 9999] can be shown.
constexpr double kFirstShownSecond = -62167219200.0;
constexpr double kEndOfShownSeconds = 253402300800.0;

const char kInvalidTimeText[] = "invalid time";
const char kInvalidZoneText[] = "invalid zone";

thread_local char textBuffer[kBufferSize];

struct CivilDate {
    std::int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// A time split into whole seconds since 1970 and milliseconds 0..999.
struct SplitTime {
    std::int64_t seconds;
    int millis;
};

// Days since 1970-01-01 to the civil date (proleptic Gregorian, any sign).
CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // March = 0
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Day of the year, 1..366.
int ordinalDay(const CivilDate &date)
{
    static const int daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int leapDay = (date.month > 2 && isLeapYear(date.year)) ? 1 : 0;
    return daysBeforeMonth[date.month - 1] + date.day + leapDay;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Milliseconds are truncated toward the earlier time, after rounding to the nearest
// microsecond so that binary representation error (1.001 held as 1.000999...) does not
// cost a millisecond. A time such as 59.9996 s therefore shows as 59.999, never as
// "60.000"; only a time within half a microsecond of the next second moves to it.
SplitTime splitTime(double t)
{
    const double whole = std::floor(t);
    std::int64_t seconds = static_cast<std::int64_t>(whole);
    long micros = std::lround((t - whole) * 1e6);
    if (micros >= 1000000) {
        ++seconds;
        micros -= 1000000;
    }
    return {seconds, static_cast<int>(micros / 1000)};
}

bool isShownRange(double t)
{
    return std::isfinite(t) && t >= kFirstShownSecond && t < kEndOfShownSeconds;
}

// Offset of local time from UTC at the given instant, in seconds east of Greenwich.
bool localOffset(std::int64_t utcSeconds, long *offset)
{
    tzset();
    const std::time_t clock = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (!localtime_r(&clock, &local)) return false;
    *offset = local.tm_gmtoff;
    return true;
}

// "Z" for UTC; "+hh:mm" (or "+hh:mm:ss" for the historic offsets with seconds) for 'L'.
void formatZoneSuffix(char zone, long offset, char *out, std::size_t size)
{
    if (zone == 'G') {
        std::snprintf(out, size, "Z");
        return;
    }
    const char sign = offset < 0 ? '-' : '+';
    const long magnitude = offset < 0 ? -offset : offset;
    // Offsets are below a day; the modulo only tells the compiler the width.
    const int hours = static_cast<int>(magnitude / 3600 % 100);
    const int minutes = static_cast<int>(magnitude / 60 % 60);
    const int seconds = static_cast<int>(magnitude % 60);
    if (seconds != 0)
        std::snprintf(out, size, "%c%02d:%02d:%02d", sign, hours, minutes, seconds);
    else
        std::snprintf(out, size, "%c%02d:%02d", sign, hours, minutes);
}

enum class DateForm { Ordinal, Calendar };

char *fixedText(const char *text)
{
    std::snprintf(textBuffer, sizeof textBuffer, "%s", text);
    return textBuffer;
}

char *formatTime(double t, char zone, DateForm form)
{
    if (zone != 'G' && zone != 'L') return fixedText(kInvalidZoneText);
    if (!isShownRange(t)) return fixedText(kInvalidTimeText);

    const SplitTime split = splitTime(t);
    long offset = 0;
    if (zone == 'L' && !localOffset(split.seconds, &offset)) return fixedText(kInvalidTimeText);
    const std::int64_t shown = split.seconds + offset;
    if (!isShownRange(static_cast<double>(shown))) return fixedText(kInvalidTimeText);

    const std::int64_t days = floorDiv(shown, kSecondsPerDay);
    const std::int64_t secondOfDay = shown - days * kSecondsPerDay;
    const CivilDate date = civilFromDays(days);
    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>(secondOfDay / 60 % 60);
    const int second = static_cast<int>(secondOfDay % 60);

    char suffix[16];
    formatZoneSuffix(zone, offset, suffix, sizeof suffix);
    const long long year = static_cast<long long>(date.year);
    if (form == DateForm::Ordinal)
        std::snprintf(textBuffer, sizeof textBuffer, "%04lld-%03dT%02d:%02d:%02d.%03d%s", year, ordinalDay(date),
                      hour, minute, second, split.millis, suffix);
    else
        std::snprintf(textBuffer, sizeof textBuffer, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%s", year, date.month,
                      date.day, hour, minute, second, split.millis, suffix);
    return textBuffer;
}

} // namespace

extern "C" {

double now(void)
{
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

char *ydhmsf(double t, char zone)
{
    return formatTime(t, zone, DateForm::Ordinal);
}

char *unix2isodate(double t, char zone)
{
    return formatTime(t, zone, DateForm::Calendar);
}

} // extern "C"
