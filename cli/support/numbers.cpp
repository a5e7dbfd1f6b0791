#include "numbers.h"

#include <charconv>

namespace kelvane::cli {

bool parseNumber(const std::string &text, double &value)
{
    // Decimal numbers only, with an optional sign: from_chars takes no hexadecimal ("0x10"
    // would otherwise be 16), no leading blanks and no "+", which is skipped here.
    const char *first = text.data();
    const char *last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return false;
    }
    const std::from_chars_result read = std::from_chars(first, last, value);
    return read.ec == std::errc() && read.ptr == last;
}

const CLI::Validator kNumberOrDash(
    [](std::string &text) {
        double value = 0;
        if (text == "-" || parseNumber(text, value)) return std::string();
        return "expected a number or \"-\", got \"" + text + "\"";
    },
    "NUMBER|-");

const CLI::Validator kNumber(
    [](std::string &text) {
        double value = 0;
        return parseNumber(text, value) ? std::string() : "expected a number, got \"" + text + "\"";
    },
    "NUMBER");

} // namespace kelvane::cli
