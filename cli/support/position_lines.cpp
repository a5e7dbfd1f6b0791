#include "position_lines.h"

#include "numbers.h"

#include <sys/types.h>

#include <cstdlib>

namespace kelvane::cli {

namespace {

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == ',';
}

} // namespace

void splitPositionLine(const std::string &line, PositionLine &result)
{
    size_t count = 0;
    const size_t n = line.size();
    for (size_t start = 0;; ++count) {
        while (start < n && isSeparator(line[start])) ++start;
        if (start == n) break;
        size_t end = start;
        while (end < n && !isSeparator(line[end])) ++end;
        if (count == result.fields.size()) result.fields.emplace_back();
        result.fields[count].assign(line, start, end - start);
        start = end;
    }
    result.fields.resize(count);
    result.valid = count >= 2 && parseNumber(result.fields[0], result.lat) &&
                   parseNumber(result.fields[1], result.lon);
}

LineReader::~LineReader()
{
    std::free(buffer_);
}

bool LineReader::next(std::string &line)
{
    const ssize_t length = ::getline(&buffer_, &capacity_, in_);
    if (length < 0) return false;
    line.assign(buffer_, static_cast<size_t>(length) - (length > 0 && buffer_[length - 1] == '\n' ? 1 : 0));
    return true;
}

} // namespace kelvane::cli
