// Exit statuses of the kelvane command.
#pragma once

namespace kelvane::cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1; // a failure of the library
constexpr int kExitUsage = 2;   // a usage error

} // namespace kelvane::cli
