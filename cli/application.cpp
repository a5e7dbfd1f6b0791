#include "application.h"

namespace kelvane::cli {
namespace {

// The subcommands, in the order --help lists them.
constexpr Command (*const kCommands[])(CLI::App &) = {
    addCreateCommand, addDumpCommand,      addStampCommand, addGridCommand,
    addRegionCommand, addQuicklookCommand, addBinCommand,
};

} // namespace

std::vector<Command> defineCommands(CLI::App &app, bool &quiet)
{
    std::vector<Command> commands;
    for (const auto addCommand : kCommands) {
        commands.push_back(addCommand(app));
        commands.back().app->add_flag("--quiet,-q", quiet,
                                      "silence the library's running account and progress lines; "
                                      "results and errors still appear");
    }
    return commands;
}

} // namespace kelvane::cli
