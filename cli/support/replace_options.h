// The options of the commands that replace a file: --force and --lock-timeout.
#pragma once

#include <CLI/CLI.hpp>

namespace kelvane::cli {

struct ReplaceOptions {
    bool force = false;      // replace even where the owner, group or hard links cannot be kept
    double lockTimeout = 60; // seconds to wait for another run's lock on the same file
};

// Adds --force, and with `locked` --lock-timeout, to `sub`, filling `opts`.
void addReplaceOptions(CLI::App *sub, ReplaceOptions &opts, bool locked);

} // namespace kelvane::cli
