// The one way the library's code ends the process.
#pragma once

namespace kelvane::detail {

// Ends the process with `status` after flushing every output stream. Defined alone in
// libkelvane/process_exit.cpp, so that a build that must not end the process (the fuzz
// targets) links a replacement of that one file. Each shared library keeps its own copy,
// not exported.
[[noreturn]] __attribute__((visibility("hidden"))) void endProcess(int status);

} // namespace kelvane::detail
