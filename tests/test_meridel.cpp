// The time library: texts of ydhmsf and unix2isodate, the local zone, the per-thread
// buffer, out-of-range inputs, and now().
#include "meridel.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The time of day is the same in both texts of a row, so a row that fails in one text alone points
// at the date part.
struct TimeCase {
    double t;
    const char *ordinal;  // ydhmsf(t, 'G')
    const char *calendar; // unix2isodate(t, 'G')
};

// 1735646400 is 20088 days and 43200 seconds. Day 19723 is 2024-01-01, so the date is 365 days
// later, ordinal 366, at 12:00. For the fractions, 59.9996 is 59999600 microseconds and is cut to
// .999, while 59.9999999 rounds to 60000000 microseconds and carries into the next minute.
const TimeCase kUtcCases[] = {
    {0.0, "1970-001T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
    {1797793373.123, "2026-354T19:02:53.123Z", "2026-12-20T19:02:53.123Z"},
    {1735646400.0, "2024-366T12:00:00.000Z", "2024-12-31T12:00:00.000Z"}, // leap year's last day
    {1709164800.0, "2024-060T00:00:00.000Z", "2024-02-29T00:00:00.000Z"},
    {978220800.0, "2000-366T00:00:00.000Z", "2000-12-31T00:00:00.000Z"},   // 400-year rule
    {-2177539200.0, "1900-365T00:00:00.000Z", "1900-12-31T00:00:00.000Z"}, // 100-year rule
    {-2208988800.0, "1900-001T00:00:00.000Z", "1900-01-01T00:00:00.000Z"},
    // milliseconds: truncated, after rounding to the microsecond
    {1.001, "1970-001T00:00:01.001Z", "1970-01-01T00:00:01.001Z"},
    {59.9996, "1970-001T00:00:59.999Z", "1970-01-01T00:00:59.999Z"},
    {59.9999999, "1970-001T00:01:00.000Z", "1970-01-01T00:01:00.000Z"},
    {86399.9995, "1970-001T23:59:59.999Z", "1970-01-01T23:59:59.999Z"},
    {DBL_TRUE_MIN, "1970-001T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
    // before 1970
    {-1.0, "1969-365T23:59:59.000Z", "1969-12-31T23:59:59.000Z"},
    {-0.5, "1969-365T23:59:59.500Z", "1969-12-31T23:59:59.500Z"},
    {-0.0004, "1969-365T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
    {-86400.0, "1969-365T00:00:00.000Z", "1969-12-31T00:00:00.000Z"},
    // the ends of the four-digit years
    {-62167219200.0, "0000-001T00:00:00.000Z", "0000-01-01T00:00:00.000Z"},
    {253402300799.5, "9999-365T23:59:59.500Z", "9999-12-31T23:59:59.500Z"},
    {253402300800.0, "invalid time", "invalid time"},
    {-62167219200.5, "invalid time", "invalid time"},
    {std::numeric_limits<double>::quiet_NaN(), "invalid time", "invalid time"},
    {std::numeric_limits<double>::infinity(), "invalid time", "invalid time"},
    {-std::numeric_limits<double>::infinity(), "invalid time", "invalid time"},
    {1e300, "invalid time", "invalid time"},
    {DBL_MAX, "invalid time", "invalid time"},
    {-DBL_MAX, "invalid time", "invalid time"},
    {9.3e18, "invalid time", "invalid time"}, // beyond a 64-bit second count
};

TEST(MeridelUtc, OrdinalAndCalendarTexts)
{
    for (const TimeCase &c : kUtcCases) {
        SCOPED_TRACE(c.ordinal);
        // Each text is compared before the next call, because both functions return the calling
        // thread's one buffer.
        EXPECT_STREQ(ydhmsf(c.t, 'G'), c.ordinal);
        EXPECT_STREQ(unix2isodate(c.t, 'G'), c.calendar);
    }
}

TEST(MeridelZone, UnknownZoneGivesFixedText)
{
    // The lower-case letters show that the zone letter is case-sensitive.
    for (char zone : {'X', 'g', 'l', 'Z', '\0'}) {
        EXPECT_STREQ(ydhmsf(0.0, zone), "invalid zone");
        // 1e300 is out of range as well, so this fixes the precedence: an unknown zone is reported
        // before an invalid time.
        EXPECT_STREQ(unix2isodate(1e300, zone), "invalid zone");
    }
}

// Whole seconds spread over years 0000 to 9999, against GNU date.
TEST(MeridelUtc, AgreesWithGnuDate)
{
    // 951782400 and 951868800 are 29 February and 1 March 2000; the last two values are the first
    // and last seconds of the years 0000 to 9999.
    std::vector<long long> times = {0, -1, 951782400, 951868800, -62167219200LL, 253402300799LL};
    // A fixed seed gives the same 400 instants on each run, so a failure can be repeated.
    std::uint64_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        // A linear congruential step; the unsigned product wraps modulo 2^64, which is well
        // defined.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const long long span = 253402300800LL + 62167219200LL;
        // The low bits of such a generator repeat quickly, so 11 are dropped. The remainder is 0
        // to span - 1, and the subtraction moves it to -62167219200 to 253402300799, the range
        // both functions accept.
        times.push_back(static_cast<long long>((state >> 11) % static_cast<std::uint64_t>(span)) - 62167219200LL);
    }
    kt::TempDir dir;
    std::ostringstream input, expected;
    for (long long t : times) {
        input << '@' << t << '\n';
        // Copied into a string, because the call for the calendar text overwrites the buffer.
        std::string ordinal = ydhmsf(static_cast<double>(t), 'G');
        std::string calendar = unix2isodate(static_cast<double>(t), 'G');
        expected << ordinal << ' ' << calendar << '\n';
    }
    kt::writeFile(dir.file("times"), input.str());
    // A single run of date reads all the instants from the file, in the order in which the
    // expected lines were built.
    kt::ChildResult r = kt::runCommand("TZ=UTC0 date -u -f " + kt::shellQuote(dir.file("times")) +
                                       " '+%Y-%jT%H:%M:%S.000Z %Y-%m-%dT%H:%M:%S.000Z'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.str());
}

// Zone 'L' follows TZ; each case runs in a child whose TZ is set before the first call.
struct LocalCase {
    // POSIX notation counts the offset westwards: CET-1 is one hour ahead of UTC and EST5 five
    // hours behind.
    const char *tz;
    double t;
    const char *expected; // "ordinal calendar"
};

// 253402300700 is 100 seconds before the end of 9999 in UTC, so 14 hours more land in year 10000.
// The LMT row shows that an offset gets a seconds part when it has one.
const LocalCase kLocalCases[] = {
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1797793373.123, "2026-354T20:02:53.123+01:00 2026-12-20T20:02:53.123+01:00"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200.0, "2026-182T14:00:00.000+02:00 2026-07-01T14:00:00.000+02:00"},
    {"EST5", 0.0, "1969-365T19:00:00.000-05:00 1969-12-31T19:00:00.000-05:00"},
    {"IST-5:30", 0.0, "1970-001T05:30:00.000+05:30 1970-01-01T05:30:00.000+05:30"},
    {"UTC0", -0.5, "1969-365T23:59:59.500+00:00 1969-12-31T23:59:59.500+00:00"},
    {"LMT-0:09:21", 0.0, "1970-001T00:09:21.000+00:09:21 1970-01-01T00:09:21.000+00:09:21"},
    // the offset pushes the local year past 9999
    {"EAST-14", 253402300700.0, "invalid time invalid time"},
    {"EAST-14", std::numeric_limits<double>::quiet_NaN(), "invalid time invalid time"},
};

TEST(MeridelLocal, UsesTzWithNumericOffset)
{
    for (const LocalCase &c : kLocalCases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.expected);
        kt::ChildResult r = kt::runInChild([&] {
            setenv("TZ", c.tz, 1);
            std::string ordinal = ydhmsf(c.t, 'L');
            // The ordinal text was copied first; with both calls inside this printf the two
            // pointers would be equal and one text would print twice.
            std::printf("%s %s", ordinal.c_str(), unix2isodate(c.t, 'L'));
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

// Whole seconds in a zone with summer time, against GNU date's %:z.
TEST(MeridelLocal, AgreesWithGnuDate)
{
    const char *tz = "CET-1CEST,M3.5.0,M10.5.0/3";
    std::vector<long long> times;
    // 1774746000 is 01:00 UTC on 29 March 2026, when the rule moves the clock; nine samples, half
    // an hour apart, cover two hours on either side.
    for (long long t = 1774746000LL - 7200; t <= 1774746000LL + 7200; t += 1800) times.push_back(t); // spring 2026
    // Here local times repeat: 1792888200 is 02:30+02:00 and 1792891800 is 02:30+01:00, so the
    // offset alone tells them apart.
    for (long long t = 1792890000LL - 7200; t <= 1792890000LL + 7200; t += 1800) times.push_back(t); // autumn 2026
    // This instant is in 1938, so the zone's rule is also compared for a negative time.
    times.push_back(-1000000000LL);
    kt::TempDir dir;
    std::ostringstream input;
    for (long long t : times) input << '@' << t << '\n';
    kt::writeFile(dir.file("times"), input.str());

    kt::ChildResult ours = kt::runInChild([&] {
        setenv("TZ", tz, 1);
        for (long long t : times) {
            std::string ordinal = ydhmsf(static_cast<double>(t), 'L');
            std::printf("%s %s\n", ordinal.c_str(), unix2isodate(static_cast<double>(t), 'L'));
        }
    });
    kt::ChildResult theirs = kt::runCommand(std::string("TZ='") + tz + "' date -f " +
                                            kt::shellQuote(dir.file("times")) +
                                            " '+%Y-%jT%H:%M:%S.000%:z %Y-%m-%dT%H:%M:%S.000%:z'");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, theirs.out);
}

TEST(MeridelBuffer, OnePerThreadAndValidUntilThatThreadsNextCall)
{
    char *mine = ydhmsf(0.0, 'G');
    char *theirs = nullptr;
    std::string theirText;
    std::thread other([&] {
        theirs = unix2isodate(1797793373.123, 'G');
        // The text is copied while its thread still runs, because the buffer belongs to that
        // thread; after the join the pointer is compared but not read through.
        theirText = theirs;
    });
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "1970-001T00:00:00.000Z");
    EXPECT_EQ(theirText, "2026-12-20T19:02:53.123Z");
    // the same thread's next call reuses its buffer
    EXPECT_EQ(unix2isodate(-1.0, 'G'), mine);
    // The earlier pointer now shows the new text, which proves that the buffer was overwritten and
    // not replaced.
    EXPECT_STREQ(mine, "1969-12-31T23:59:59.000Z");
}

TEST(MeridelNow, CurrentTimeWithFraction)
{
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double t = now();
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The system clock readings before and after bracket the sample, with a millisecond of
    // tolerance at both ends.
    EXPECT_GE(t, before - 0.001);
    EXPECT_LE(t, after + 0.001);

    bool sawFraction = false;
    // A sample could fall on a whole second by chance, so up to 1000 are tried until one has a
    // fraction.
    for (int i = 0; i < 1000 && !sawFraction; ++i) {
        const double sample = now();
        sawFraction = sample != std::floor(sample);
    }
    EXPECT_TRUE(sawFraction);
    // The current time has no fixed text, so the length is compared: 24 characters for a
    // four-digit year.
    EXPECT_EQ(std::strlen(unix2isodate(now(), 'G')), std::strlen("2026-12-20T19:02:53.123Z"));
}

} // namespace
