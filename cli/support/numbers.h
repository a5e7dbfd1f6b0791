// Numbers and positions given on the command line or on standard input.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kelvane::cli {

// The whole text as a decimal floating-point number with an optional sign ("nan", "inf"
// included); false when any of it is not part of the number or the number is out of range
// (so "12abc", "", "north", " 5" and the hexadecimal "0x10" are refused).
bool parseNumber(const std::string &text, double &value);

// Option checks: a number; a number or "-".
extern const CLI::Validator kNumber;
extern const CLI::Validator kNumberOrDash;

} // namespace kelvane::cli
