// Lines of bulk position input: "LAT LON [ID...]", fields separated by blanks or commas.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelvane::cli {

// One input line split into its fields, with the position when the first two are numbers.
struct PositionLine {
    std::vector<std::string> fields; // as given, separators left out
    bool valid = false;              // the first two fields are numbers
    double lat = 0, lon = 0;         // when valid
};

// Splits `line` at blanks, tabs, carriage returns and commas (empty fields left out) and
// reads its position into `result` (whose storage is reused). A line with no fields is blank:
// the result has none.
void splitPositionLine(const std::string &line, PositionLine &result);

// Reads the lines of a stream one by one, without their line feeds.
class LineReader {
public:
    explicit LineReader(FILE *in) : in_(in) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    // The next line into `line`; false at the end of the stream.
    bool next(std::string &line);

private:
    FILE *in_;
    char *buffer_ = nullptr;
    size_t capacity_ = 0;
};

} // namespace kelvane::cli
