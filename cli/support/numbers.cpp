#include "numbers.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace kelvane::cli {

bool parseNumber(const std::string &text, double &value)
{
    if (text.empty()) return false;
    // Plain decimal numbers, the bulk of bulk input, the quick way; the rest (a leading "+",
    // hexadecimal, out of range) as strtod reads them.
    const char *last = text.data() + text.size();
    const std::from_chars_result quick = std::from_chars(text.data(), last, value);
    if (quick.ec == std::errc() && quick.ptr == last) return true;
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    return end != begin && *end == '\0' && errno != ERANGE;
}

bool parsePosition(const std::string &line, float &lat, float &lon)
{
    std::istringstream words(line);
    std::string latText, lonText, extra;
    double la = 0, lo = 0;
    if (!(words >> latText >> lonText) || (words >> extra)) return false;
    if (!parseNumber(latText, la) || !parseNumber(lonText, lo)) return false;
    lat = static_cast<float>(la);
    lon = static_cast<float>(lo);
    return true;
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
