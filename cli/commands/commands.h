// The subcommands of kelvane. Each one adds itself to the application and hands back what
// main needs once the command line is parsed; application.cpp lists them in one table.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kelvane::cli {

struct Command {
    CLI::App *app = nullptr; // the subcommand, owned by the application
    // Adds the subcommand's options and arguments to `app`, once. Defining them costs time
    // at every start, so the command does it for the subcommand given only.
    std::function<void()> defineOptions;
    std::function<int(int, char **)> run; // runs it with main's argc, argv: exit status
    std::function<std::string()> subject; // the file an error of the library is about
    // The files the command reads, checked before it runs: one that is missing or cannot be
    // read ends the command with the failure status. None when empty.
    std::function<std::vector<std::string>()> inputs;
};

// One per subcommand, each in commands/NAME.cpp: adds NAME to `app`.
Command addCreateCommand(CLI::App &app);
Command addDumpCommand(CLI::App &app);
Command addStampCommand(CLI::App &app);
Command addGridCommand(CLI::App &app);
Command addRegionCommand(CLI::App &app);
Command addQuicklookCommand(CLI::App &app);
Command addBinCommand(CLI::App &app);

} // namespace kelvane::cli
