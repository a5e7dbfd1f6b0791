// cdl_text: text and numbers as the CDL listings of ncdump write them, for every printer of
// CDL in the library and the command.
// Thread safety (README): pure functions: any thread, any time.
#ifndef KELVANE_CDL_TEXT_H
#define KELVANE_CDL_TEXT_H

#include "export.h"

#include "number_text.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>

namespace kelvane {

// Appends `length` bytes of `text` to `out` in double quotes, escaped as ncdump escapes
// them: \" \\ \' \n \t \r \b \f \v for those characters, \ooo (three octal digits) for any
// other control character and for DEL, every other byte unchanged (UTF-8 passes through).
KELVANE_API void appendCdlQuoted(std::string &out, const char *text, std::size_t length);

// The quoted and escaped text of `text`, as appendCdlQuoted writes it.
KELVANE_API std::string cdlQuoted(const std::string &text);

// The CDL name of a value that is not a finite number, as ncdump writes it and ncgen reads
// it: "NaN", "Infinity" or "-Infinity", followed by "f" when `single` (a float).
inline std::string cdlNotFinite(double value, bool single)
{
    std::string text = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
    if (single) text += 'f';
    return text;
}

// Appends a float or double as a CDL literal of its type: the shortest text that reads back
// as the same value ("0.1", "1e+30"), with "f" after a float's; NaN and the infinities by
// their CDL names (cdlNotFinite).
template <typename Float>
void appendCdlNumber(std::string &out, Float value)
{
    static_assert(std::is_floating_point<Float>::value, "a floating-point value");
    constexpr bool single = std::is_same<Float, float>::value;
    if (!std::isfinite(value)) {
        out += cdlNotFinite(value, single);
        return;
    }
    appendShortest(out, value);
    if (single) out += 'f';
}

} // namespace kelvane

#endif // KELVANE_CDL_TEXT_H
