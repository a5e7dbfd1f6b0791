// number_text: the shortest decimal text of a floating-point number that reads back as
// exactly the same value, for every printer of numbers in the library and the command.
// Thread safety (README): pure functions: any thread, any time.
#ifndef KELVANE_NUMBER_TEXT_H
#define KELVANE_NUMBER_TEXT_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>

namespace kelvane {

// Room for the longest text writeShortest writes.
constexpr std::size_t kShortestTextRoom = 32;

// Writes the shortest text that strtod (strtof for a float) reads back as `value` at `first`,
// which has room for kShortestTextRoom characters, and returns the end of the text (no NUL
// is written): "0.1", "1e+30", "-0"; "nan", "inf" and "-inf" for the values that are not
// finite.
template <typename Float>
char *writeShortest(char *first, Float value)
{
    static_assert(std::is_floating_point<Float>::value, "a floating-point value");
    if (std::isnan(value)) {
        first[0] = 'n';
        first[1] = 'a';
        first[2] = 'n';
        return first + 3;
    }
    return std::to_chars(first, first + kShortestTextRoom, value).ptr;
}

// Appends the text that writeShortest writes.
template <typename Float>
void appendShortest(std::string &out, Float value)
{
    char digits[kShortestTextRoom];
    out.append(digits, writeShortest(digits, value));
}

// The shortest text of `value`, as appendShortest writes it.
template <typename Float>
std::string shortestText(Float value)
{
    std::string text;
    appendShortest(text, value);
    return text;
}

} // namespace kelvane

#endif // KELVANE_NUMBER_TEXT_H
