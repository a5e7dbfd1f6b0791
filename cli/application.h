// The kelvane command's definitions: its subcommands and their options on one CLI::App.
// The command itself parses with them, and the manual page and the bash completion are
// made from them when the project is built (docs/make_docs.cpp).
#pragma once

#include "commands/commands.h"

#include <CLI/CLI.hpp>

#include <vector>

namespace kelvane::cli {

// Which options defineCommands adds: those of the subcommand that the command line names,
// as the parse meets it, or all of them at once (for the manual page and the completion).
enum class Options { OfTheGivenSubcommand, All };

// Adds the subcommands to `app`, in the order --help lists them, each with its options and
// the --quiet flag that every subcommand takes (it sets `quiet`, which must outlive the
// parse). Returns what runs each one; the subcommands are owned by `app`.
std::vector<Command> defineCommands(CLI::App &app, bool &quiet, Options options);

} // namespace kelvane::cli
