#include "position_lines.h"

#include "numbers.h"

#include <sys/types.h>

#include <cstdlib>

namespace kelvane::cli {

void splitPositionLine(const std::string &line, PositionLine &result)
{
    static const char *const kSeparators = " \t\r,";
    size_t count = 0;
    for (size_t start = line.find_first_not_of(kSeparators); start != std::string::npos; ++count) {
        const size_t end = line.find_first_of(kSeparators, start);
        const size_t length = end == std::string::npos ? line.size() - start : end - start;
        if (count == result.fields.size()) result.fields.emplace_back();
        result.fields[count].assign(line, start, length);
        start = end == std::string::npos ? end : line.find_first_not_of(kSeparators, end);
    }
    result.fields.resize(count);
    result.valid = count >= 2 && parseNumber(result.fields[0], result.lat) && parseNumber(result.fields[1], result.lon);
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
