// Dimension sizes given on the command line as NAME=LEN.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane::cli {

struct DimensionSize {
    std::string name;
    size_t length = 0;   // 0: unlimited
};

// "NAME=LEN": a non-empty name and a whole number of at least 0. On failure returns false
// and sets `why` to the reason, naming the text.
bool parseDimension(const std::string &text, DimensionSize &dimension, std::string &why);

} // namespace kelvane::cli
