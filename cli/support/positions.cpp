#include "positions.h"

#include "exit_status.h"
#include "numbers.h"
#include "position_lines.h"

#include "detail/excerpt.h"

#include <unistd.h>

namespace kelvane::cli {

const char *const kBulkFooter =
    "With -, each non-blank input line gives one output line; a line that is not two\n"
    "decimal numbers gives nan and a message on standard error, and the exit status is then 2.";

void addPositionArguments(CLI::App *sub, std::string &lat, std::string &lon)
{
    sub->add_option("LAT", lat,
                    "latitude in degrees north, or - to read \"LAT LON\" lines "
                    "from standard input and print one value per line")
        ->check(kNumberOrDash);
    sub->add_option("LON", lon, "longitude in degrees east")->check(kNumber);
}

void requirePosition(const std::string &lat, const std::string &lon, bool needed)
{
    if (!needed) {
        if (!lat.empty()) throw CLI::ValidationError("LAT LON", "no position is taken with --box or --info");
        return;
    }
    if (lat.empty())
        throw CLI::ValidationError("LAT LON", "a position is required: LAT LON, or - to read "
                                              "\"LAT LON\" lines from standard input");
    if (lat == "-" && !lon.empty())
        throw CLI::ValidationError("LAT LON", "\"-\" stands for both LAT and LON; got \"" + lon + "\" after it");
    if (lat != "-" && lon.empty()) throw CLI::ValidationError("LAT LON", "LON is missing after LAT " + lat);
}

int answerPositions(const std::string &latText, const std::string &lonText, FILE *out,
                    const std::function<void(float, float)> &lookup)
{
    if (latText != "-") {
        double lat = 0, lon = 0;
        parseNumber(latText, lat); // both checked by the option validators
        parseNumber(lonText, lon);
        lookup(static_cast<float>(lat), static_cast<float>(lon));
        return kExitSuccess;
    }
    int status = kExitSuccess;
    std::string line;
    LineReader input(STDIN_FILENO);
    for (unsigned long lineNumber = 1; input.next(line); ++lineNumber) {
        if (line.find_first_not_of(" \t\r") == std::string::npos && !input.tooLong()) continue;
        float lat = 0, lon = 0;
        if (!input.tooLong() && parsePosition(line, lat, lon)) {
            lookup(lat, lon);
            continue;
        }
        std::fflush(out);
        std::fprintf(stderr, "kelvane: standard input line %lu: %s, got \"%s\"\n", lineNumber,
                     lineProblem(input, "LAT LON").c_str(), detail::excerpt(line).c_str());
        std::fputs("nan\n", out);
        status = kExitUsage;
    }
    return status;
}

} // namespace kelvane::cli
