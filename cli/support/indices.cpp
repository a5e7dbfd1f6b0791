/*
 * Collects DIM=N texts into a map by way of parseDimension, turning each refusal into a usage
 * error.
 */
#include "indices.h"

#include "dimensions.h"

#include <CLI/CLI.hpp>

namespace kelvane::cli {

std::map<std::string, std::size_t> parseIndices(const std::vector<std::string> &texts)
{
    std::map<std::string, std::size_t> indices;
    for (const std::string &text : texts) {
        DimensionSize index;
        std::string why;
        if (!parseDimension(text, index, why))
            throw CLI::ValidationError("--index", "expected DIM=N with a whole number N, got \"" + text + "\"");
        // emplace keeps the entry already there and reports it, so "time=0" followed by "time=1"
        // throws instead of dropping one.
        if (!indices.emplace(index.name, index.length).second)
            throw CLI::ValidationError("--index", "dimension " + index.name + " is given twice");
    }
    return indices;
}

} // namespace kelvane::cli
