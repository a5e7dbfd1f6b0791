// Fixed indices of dimensions given on the command line as DIM=N (--index).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kelvane::cli {

// The index of each dimension in `texts` ("time=0", one per dimension), by name. Throws
// CLI::ValidationError for --index when a text is not DIM=N with a whole number N, or when a
// dimension is given twice.
std::map<std::string, std::size_t> parseIndices(const std::vector<std::string> &texts);

} // namespace kelvane::cli
