// Dimension sizes given on the command line as NAME=LEN.
#pragma once

#include <kelvane/template_check.h>

#include <string>

namespace kelvane::cli {

using kelvane::DimensionSize;

// "NAME=LEN": a non-empty name and a whole number of at least 0. On failure returns false
// and sets `why` to the reason, naming the text.
bool parseDimension(const std::string &text, DimensionSize &dimension, std::string &why);

} // namespace kelvane::cli
