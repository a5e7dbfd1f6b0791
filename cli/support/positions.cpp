/*
 * Declares the LAT and LON arguments, checks how they combine and answers them through one
 * callback, whatever their source. Both stay text, so that empty can mean not given and "-" can
 * select standard input. requirePosition has to pass before answerPositions, which does not check
 * the combination again.
 */
#include "positions.h"

#include "exit_status.h"
#include "numbers.h"

#include <unistd.h>

namespace kelvane::cli {

void addPositionArguments(CLI::App *sub, std::string &lat, std::string &lon)
{
    sub->add_option("LAT", lat,
                    "latitude in degrees north, or - to read \"LAT LON [ID...]\" lines "
                    "from standard input and print one record per line")
        ->check(kNumberOrDash);
    sub->add_option("LON", lon, "longitude in degrees east")->check(kNumber);
}

void requirePosition(const std::string &lat, const std::string &lon, bool needed)
{
    if (!needed) {
        // Positionals fill in order, so an empty LAT means LON is empty too.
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

int answerPositions(const std::string &latText, const std::string &lonText,
                    const std::function<void(PositionLine &)> &take, const std::function<void()> &beforeMessage)
{
    if (latText == "-") return readPositionLines(STDIN_FILENO, take, beforeMessage);
    PositionLine given; // both numbers checked by the option validators
    // Joining the two lets the same splitter serve both sources: "51.5" and "-0.1" become "51.5
    // -0.1", with no extra fields.
    splitPositionLine(latText + " " + lonText, given);
    take(given);
    return kExitSuccess;
}

} // namespace kelvane::cli
