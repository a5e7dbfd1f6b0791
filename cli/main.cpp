// kelvane: the library's main jobs from the shell.
//
//   kelvane create --template T.cdl [--dim NAME=LEN ...] OUT.nc
//   kelvane dump FILE.nc
//   kelvane stamp FILE.nc [--history TEXT | --append-history] [--doi DOI] [--processing-version V]
//   kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] [--method M] [--format F] (LAT LON | -)
//   kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] --box NORTH SOUTH EAST WEST
//   kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] --info
//   kelvane region MASK.nc (LAT LON | -)
//   kelvane quicklook FILE.nc --var PATH [--index DIM=N ...] [--box N S E W] ... -o OUT.png
//   kelvane bin GRANULE.nc [...] --var PATH[,PATH...] --resolution DEG [--box N S E W]
//               [--method mean|nearest] [--radius METRES] -o OUT.nc
//
// Exit status: 0 success, 1 a failure of the library (the library's failures that would end
// the process throw instead, through the command's failure handler, once their message is
// out), 2 a usage error.
//
// Standard output carries results only. Where the library prints progress or errors on
// standard output while answering a query (the mask loading line, the metadata errors),
// that text is sent to standard error, so that bulk lookups give exactly one value per line.
//
// Each subcommand lives in commands/NAME.cpp; adding one is that file and a row of kCommands
// in application.cpp.
#include "application.h"
#include "support/exit_status.h"
#include "support/files.h"
#include "support/output.h"
#include <kelvane/error.h>

#include <CLI/CLI.hpp>

#include <hdf5.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

namespace {

using namespace kelvane::cli;

// "create, dump, stamp, grid or region".
std::string commandList(const CLI::App &app)
{
    const std::vector<const CLI::App *> subs = app.get_subcommands({});
    std::string text;
    for (size_t i = 0; i < subs.size(); ++i)
        text += (i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ") + subs[i]->get_name();
    return text;
}

std::string failureMessage(const CLI::App *app, const CLI::Error &e)
{
    std::string command = "kelvane";
    for (const CLI::App *sub : app->get_subcommands()) command += " " + sub->get_name();
    std::string message = e.what();
    const std::vector<std::string> unparsed = app->remaining();
    if (app->get_subcommands().empty() && !unparsed.empty())
        message = "unknown argument \"" + unparsed.front() + "\"; expected a subcommand: " + commandList(*app);
    return command + ": " + message + "\nRun '" + command + " --help' for more information.\n";
}

// Runs the parsed command. A library exception is reported against the command's file; its
// text is cut at the first line break, since netCDF-C++4 appends its source location there.
int runCommand(const Command &command, int argc, char **argv)
{
    if (command.inputs)
        for (const std::string &path : command.inputs())
            if (!isReadableInput(path)) return kExitFailure;
    try {
        return command.run(argc, argv);
    } catch (const kelvane::FatalError &failure) {
        return failure.exitStatus(); // its message is out
    } catch (const std::exception &e) {
        const std::string what = e.what();
        std::fflush(stdout);
        std::fprintf(stderr, "kelvane: %s: %s\n", command.subject().c_str(),
                     what.substr(0, what.find('\n')).c_str());
        return kExitFailure;
    }
}

// HDF5 closes the files still open when the process exits, and crashes on a file whose
// close failed (a full disk leaves it open inside netCDF). Every file the command opens is
// closed by its owner before main returns, so HDF5 is told to leave that to them; called
// before any netCDF call initialises HDF5.
void leaveOpenFilesToTheirOwnersAtExit()
{
    H5dont_atexit();
}

int runMain(int argc, char **argv)
{
    CLI::App app{"kelvane: create, inspect, stamp and query netCDF-4 product files with "
                 "libkelvane.\nExit status: 0 success, 1 failure, 2 usage error."};
    app.name("kelvane");
    app.set_version_flag("--version", "kelvane " KELVANE_VERSION);
    app.require_subcommand(1);
    app.failure_message(failureMessage);

    bool quiet = false;
    const std::vector<Command> commands = defineCommands(app, quiet, Options::OfTheGivenSubcommand);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    setQuiet(quiet);
    for (const Command &command : commands)
        if (command.app->parsed()) return runCommand(command, argc, argv);
    return kExitUsage; // not reached: exactly one subcommand is required
}

} // namespace

int main(int argc, char **argv)
{
    guardStandardStreams();
    leaveOpenFilesToTheirOwnersAtExit();
    installFailureHandler();
    return finishStandardOutput(runMain(argc, argv));
}
