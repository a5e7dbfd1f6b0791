/*
 * Builds the command line from a table of functions that each add one subcommand, and settles
 * whether a subcommand's options are defined at once or only when the parse reaches it.
 */
#include "application.h"

namespace kelvane::cli {
namespace {

// The subcommands, in the order --help lists them.
constexpr Command (*const kCommands[])(CLI::App &) = {
    addCreateCommand, addDumpCommand,      addStampCommand, addGridCommand,
    addRegionCommand, addQuicklookCommand, addBinCommand,
};

} // namespace

std::vector<Command> defineCommands(CLI::App &app, bool &quiet, Options options)
{
    std::vector<Command> commands;
    for (const auto addCommand : kCommands) {
        commands.push_back(addCommand(app));
        // This reference holds only until the next push_back, which may reallocate the vector, so
        // the lambda below copies the function and the pointer rather than keep it.
        const Command &command = commands.back();
        const auto defineAll = [define = command.defineOptions, sub = command.app, &quiet] {
            define();
            sub->add_flag("--quiet,-q", quiet,
                          "silence the library's running account and progress lines; "
                          "results and errors still appear");
        };
        if (options == Options::All)
            defineAll();
        else
            command.app->preparse_callback([defineAll](std::size_t) { defineAll(); });
    }
    return commands;
}

} // namespace kelvane::cli
