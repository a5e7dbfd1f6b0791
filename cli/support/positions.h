// The position arguments of the lookup commands: LAT LON, or "-" for lines of standard input.
#pragma once

#include "position_lines.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace kelvane::cli {

// Adds the LAT and LON positionals to `sub`, stored as given in `lat` and `lon`.
void addPositionArguments(CLI::App *sub, std::string &lat, std::string &lon);

// LAT LON, or "-" alone, when `needed`; none otherwise. Throws CLI::ValidationError; run it
// once the subcommand's arguments are all read.
void requirePosition(const std::string &lat, const std::string &lon, bool needed);

// Hands the position LAT LON of the command line, or with "-" each line of standard input
// (readPositionLines, position_lines.h: "LAT LON [ID...]", blanks or commas between fields),
// to `take` as a PositionLine; `beforeMessage` runs before the message of a line that is not
// a position. Returns the exit status: success, or a usage error after such a line.
int answerPositions(const std::string &latText, const std::string &lonText,
                    const std::function<void(PositionLine &)> &take, const std::function<void()> &beforeMessage);

} // namespace kelvane::cli
