// The position arguments of the lookup commands: LAT LON, or "-" for lines of standard input.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>

namespace kelvane::cli {

// Footer of the help of a command that takes positions.
extern const char *const kBulkFooter;

// Adds the LAT and LON positionals to `sub`, stored as given in `lat` and `lon`.
void addPositionArguments(CLI::App *sub, std::string &lat, std::string &lon);

// LAT LON, or "-" alone, when `needed`; none otherwise. Throws CLI::ValidationError; run it
// once the subcommand's arguments are all read.
void requirePosition(const std::string &lat, const std::string &lon, bool needed);

// Answers one position with `lookup`, or every "LAT LON" line of standard input when the
// position is "-". Lines that are not two numbers get "nan" on `out` and a message on
// standard error. Returns the exit status: success, or a usage error after such a line.
int answerPositions(const std::string &latText, const std::string &lonText, FILE *out,
                    const std::function<void(float, float)> &lookup);

} // namespace kelvane::cli
