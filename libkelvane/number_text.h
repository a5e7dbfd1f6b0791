// number_text: the shortest decimal text of a floating-point number that reads back as
// exactly the same value, for every printer of numbers in the library and the command.
// Thread safety: pure functions; any thread, any time.
#ifndef KELVANE_NUMBER_TEXT_H
#define KELVANE_NUMBER_TEXT_H

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

namespace kelvane {

// Appends the shortest text that strtod (strtof for a float) reads back as `value`:
// "0.1", "1e+30", "-0"; "nan", "inf" and "-inf" for the values that are not finite.
template <typename Float>
void appendShortest(std::string &out, Float value)
{
    static_assert(std::is_floating_point<Float>::value, "a floating-point value");
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end.ptr);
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
