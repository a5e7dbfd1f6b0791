// The one way the library's code ends the process, and the failure handler in front of it.
#pragma once

#include <kelvane/failure_handler.h>

namespace kelvane::detail {

// Ends the process with `status` after flushing every output stream. Defined alone in
// base/src/process_exit.cpp, so that a build that must not end the process (the fuzz
// targets) links a replacement of that one file. Each shared library keeps its own copy,
// not exported.
[[noreturn]] __attribute__((visibility("hidden"))) void endProcess(int status);

// The failure path (base/src/failure_path.cpp, a hidden copy in libkelvane.so and in
// libtarrow.so, each library's own setting): hands `failure` to the installed handler, or
// writes its message as the default does, then ends the process with its exit status. An
// exception thrown by the handler passes through to the caller.
[[noreturn]] __attribute__((visibility("hidden"))) void raiseFailure(const kelvane_failure &failure);

// The default handler's message: standard output flushed, then the message on its stream.
__attribute__((visibility("hidden"))) void writeFailureMessage(const kelvane_failure &failure);

// Installs `handler` (nullptr: the default) in this library's copy of the failure path and
// returns the one it replaces (nullptr for the default).
__attribute__((visibility("hidden"))) kelvane_failure_handler exchangeFailureHandler(kelvane_failure_handler handler);

} // namespace kelvane::detail

// libtarrow.so's exchangeFailureHandler, exported for kelvane_set_failure_handler, which
// installs one handler for both libraries.
extern "C" KELVANE_API kelvane_failure_handler tarrow_set_failure_handler(kelvane_failure_handler handler);
