/*
 * Reads position lines from a descriptor in blocks, splits them into fields and hands them on one
 * at a time. LineReader refills its buffer only once that is used up, and readPositionLines passes
 * each text through splitPositionLine. A bad line does not stop the loop; it only changes the
 * status returned.
 */
#include "position_lines.h"

#include "exit_status.h"
#include "numbers.h"

#include <kelvane/excerpt.h>

#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // Runs of separators count as one: "10, 20,,a" gives "10", "20" and "a".
    for (size_t start = 0;; ++count) {
        while (start < n && isSeparator(line[start])) ++start;
        if (start == n) break;
        size_t end = start;
        while (end < n && !isSeparator(line[end])) ++end;
        if (count == result.fields.size()) result.fields.emplace_back();
        result.fields[count].assign(line, start, end - start);
        start = end;
    }
    // Drops fields left from a longer earlier line. `lat` and `lon` may still hold old numbers
    // when `valid` is false.
    result.fields.resize(count);
    result.valid = count >= 2 && parseNumber(result.fields[0], result.lat) &&
                   parseNumber(result.fields[1], result.lon);
}

bool LineReader::refill()
{
    ssize_t n = 0;
    do n = ::read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    start_ = 0;
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n > 0;
}

bool LineReader::next(std::string &line)
{
    tooLong_ = false;
    line.clear();
    // `any` tells a last line without a line feed, which is returned, from the end of input:
    // "a\nb" and "a\nb\n" both give two lines.
    for (bool any = false;; any = true) {
        if (start_ == end_ && !refill()) return any;
        const char *begin = buffer_.data() + start_;
        const char *feed = static_cast<const char *>(std::memchr(begin, '\n', end_ - start_));
        const size_t length = feed ? static_cast<size_t>(feed - begin) : end_ - start_;
        // `line` never outgrows the limit, so the subtraction cannot wrap; once it is full, `kept`
        // is 0 and the rest is skipped.
        const size_t kept = std::min(length, kMaxPositionLine - line.size());
        line.append(begin, kept);
        tooLong_ = tooLong_ || kept < length;
        start_ += length + (feed ? 1 : 0);
        if (feed) return true;
    }
}

void appendExtraFields(std::string &text, const PositionLine &line)
{
    for (size_t k = 2; k < line.fields.size(); ++k) {
        text += ' ';
        text += line.fields[k];
    }
}

int readPositionLines(int fd, const std::function<void(PositionLine &)> &take,
                      const std::function<void()> &beforeMessage, FILE *messages)
{
    int status = kExitSuccess;
    LineReader input(fd);
    std::string text;
    PositionLine line; // reused, with the storage of its fields
    for (unsigned long lineNumber = 1; input.next(text); ++lineNumber) {
        splitPositionLine(text, line);
        // Blank lines are skipped but still counted, so the numbers in messages match the input.
        if (line.fields.empty() && !input.tooLong()) continue;
        if (!line.valid || input.tooLong()) {
            // The part kept of an overlong line may itself start with two numbers, so `valid` is
            // cleared.
            line.valid = false;
            beforeMessage();
            const std::string problem = input.tooLong()
                                            ? "longer than " + std::to_string(kMaxPositionLine) + " bytes"
                                            : std::string("expected \"LAT LON [ID...]\"");
            std::fprintf(messages, "kelvane: standard input line %lu: %s, got \"%s\"\n", lineNumber,
                         problem.c_str(), excerpt(text).c_str());
            status = kExitUsage;
        }
        take(line);
    }
    return status;
}

} // namespace kelvane::cli
