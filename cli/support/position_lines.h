// Lines of bulk position input: "LAT LON [ID...]", fields separated by blanks or commas.
#pragma once

#include <cstdio>
#include <functional>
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

// The longest input line taken, in bytes without its line feed: a position line is a few
// dozen characters, and a longer one is refused rather than held whole.
constexpr size_t kMaxPositionLine = 64 * 1024;

// Reads the lines of a descriptor one by one, without their line feeds, in memory bounded
// by kMaxPositionLine. Reads only what is there, so that answers to a line can be given
// before the next one is written.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(kReadSize) {}
    // The next line into `line`; false at the end of the input (or a failed read). A line
    // longer than kMaxPositionLine is read to its end but only its first kMaxPositionLine
    // bytes are kept, and tooLong() is then true.
    bool next(std::string &line);
    bool tooLong() const { return tooLong_; }

private:
    static constexpr size_t kReadSize = 64 * 1024;
    bool refill();
    int fd_;
    std::vector<char> buffer_;
    size_t start_ = 0, end_ = 0; // the bytes read and not yet taken
    bool tooLong_ = false;
};

// Appends the line's fields after its position (its identifiers, say) to `text`, each after
// a blank: the tail of a text record.
void appendExtraFields(std::string &text, const PositionLine &line);

// Reads the lines of `fd` to its end and hands each non-blank one, split by
// splitPositionLine, to `take` in order (which may swap its storage away). A line that does
// not start with two decimal numbers, or is longer than kMaxPositionLine, is handed over with
// `valid` false, after `beforeMessage` has run and a message naming it has gone to
// `messages` (standard error):
//   kelvane: standard input line N: expected "LAT LON [ID...]", got "TEXT"
// Returns kExitSuccess, or kExitUsage when there was such a line.
int readPositionLines(int fd, const std::function<void(PositionLine &)> &take,
                      const std::function<void()> &beforeMessage, FILE *messages = stderr);

} // namespace kelvane::cli
