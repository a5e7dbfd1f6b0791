/*
 * Registers the options for replacing a file. CLI11 writes to `opts` during parsing, so it must
 * live until then; options not given keep their defaults.
 */
#include "replace_options.h"

namespace kelvane::cli {

void addReplaceOptions(CLI::App *sub, ReplaceOptions &opts, bool locked)
{
    sub->add_flag("--force", opts.force,
                  "replace the file even when its owner and group cannot be kept (it becomes "
                  "yours) or it has other hard links (they keep the old file)");
    // Without `locked`, the subcommand does not know --lock-timeout.
    if (locked)
        sub->add_option("--lock-timeout", opts.lockTimeout,
                        "seconds to wait while another kelvane run replaces the same file (default 60)")
            ->type_name("SECONDS")
            ->check(CLI::Range(0.0, 86400.0));
}

} // namespace kelvane::cli
