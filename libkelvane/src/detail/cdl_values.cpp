// CDL attribute values: typed literals, strings with escapes, lists.
#include "cdl_values.h"

#include "detail/nc_types.h"

#include <kelvane/number_text.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kelvane::detail {

namespace {

// A fixed set of characters, so the answer does not depend on the locale, and a negative char is
// simply not blank.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The integer suffixes of CDL and the types they give.
struct Suffix {
    const char *lower, *upper;
    nc_type type;
};
// readInteger compares everything after the digits with these, so "ub" is never taken for "u" plus
// a leftover, and mixed case such as "Ub" matches nothing. The empty row serves literals without a
// suffix.
constexpr Suffix kIntegerSuffixes[] = {
    {"", "", NC_INT},        {"b", "B", NC_BYTE},       {"ub", "UB", NC_UBYTE}, {"s", "S", NC_SHORT},
    {"us", "US", NC_USHORT}, {"u", "U", NC_UINT},       {"ul", "UL", NC_UINT},  {"l", "L", NC_INT},
    {"ll", "LL", NC_INT64},  {"ull", "ULL", NC_UINT64},
};

// The words CDL takes for the values that are not finite.
struct SpecialWord {
    const char *word;
    double value;
    nc_type type;
};
// Matched as whole tokens and in this case only: "+Infinity" or "NAN" is not found here and has no
// digits for the other readers to take.
const SpecialWord kSpecialWords[] = {
    {"NaN", std::nan(""), NC_DOUBLE},    {"nan", std::nan(""), NC_DOUBLE},    {"NaNf", std::nan(""), NC_FLOAT},
    {"Infinity", HUGE_VAL, NC_DOUBLE},   {"-Infinity", -HUGE_VAL, NC_DOUBLE}, {"Infinityf", HUGE_VAL, NC_FLOAT},
    {"-Infinityf", -HUGE_VAL, NC_FLOAT},
};

bool isUnsigned(nc_type type)
{
    return type == NC_UBYTE || type == NC_USHORT || type == NC_UINT || type == NC_UINT64;
}

// Whether the integer of that sign and magnitude is a value of integer type `type`.
bool fitsIntegerType(const CdlNumber &n, nc_type type)
{
    constexpr unsigned long long kInt64Max = std::numeric_limits<long long>::max();
    // Zero fits whatever its sign, so "-0" passes even for unsigned types; readInteger refuses a
    // negative unsigned literal with a test of its own.
    if (n.magnitude == 0) return true;
    // The lowest int64 has magnitude 2^63, one more than the highest; the sum is unsigned, so it
    // does not overflow.
    if (type == NC_INT64) return n.magnitude <= (n.negative ? kInt64Max + 1 : kInt64Max);
    if (type == NC_UINT64) return !n.negative;
    // The other ranges lie within 2^32: their ends and any magnitude up to 2^53 are exact
    // as doubles, and a larger magnitude is outside them however it rounds.
    const NcTypeRow &row = kNcTypes[type];
    return n.negative ? -static_cast<double>(n.magnitude) >= row.lowest
                      : static_cast<double>(n.magnitude) <= row.highest;
}

// An integer literal: sign, decimal digits (no leading zero but for "0"), a suffix.
bool readInteger(const std::string &token, CdlNumber *n, std::string *why)
{
    size_t pos = 0;
    if (token[pos] == '+' || token[pos] == '-') n->negative = token[pos++] == '-';
    const size_t digits = pos;
    unsigned long long value = 0;
    bool overflow = false;
    for (; pos < token.size() && isDigit(token[pos]); ++pos) {
        const unsigned digit = static_cast<unsigned>(token[pos] - '0');
        // Tests whether value * 10 + digit would pass the maximum before computing it. After
        // 1844674407370955161 a digit 5 still fits and a 6 does not. The loop goes on with a
        // wrapped value, because the suffix must still be found for the message.
        if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) overflow = true;
        value = value * 10 + digit;
    }
    if (pos == digits) return false;
    const std::string suffix = token.substr(pos);
    const Suffix *found = nullptr;
    for (const Suffix &s : kIntegerSuffixes)
        if (suffix == s.lower || suffix == s.upper) found = &s;
    // Not an integer, but perhaps a real: "2.5" leaves ".5" and "1e3" leaves "e3" here. `why` is
    // untouched, so readReal can try the same token.
    if (found == nullptr) return false;
    n->magnitude = value;
    n->real = n->negative ? -static_cast<double>(value) : static_cast<double>(value);
    n->type = found->type;
    // "010" and "00" stop here, a lone "0" does not. True together with a filled `why` means the
    // token was recognised but is not accepted; returning false would make readCdlValues call it
    // no constant at all.
    if (pos - digits > 1 && token[digits] == '0') {
        *why = "\"" + token + "\" is an octal number";
        return true;
    }
    // 2147483648 becomes uint, while 4294967296 and -2147483649 stay int and fail the range test
    // below.
    if (suffix.empty() && !n->negative && !overflow && value > 2147483647ull && value <= 4294967295ull)
        n->type = NC_UINT; // CDL types an unsuffixed integer past int as uint
    // `overflow` has to be tested as well, since a wrapped value may look as if it fits. The sign
    // test catches "-0u", which fitsIntegerType lets through.
    if (overflow || (n->negative && isUnsigned(n->type)) || !fitsIntegerType(*n, n->type))
        *why = "\"" + token + "\" is outside the range of " + kNcTypes[n->type].cdlName;
    return true;
}

// A literal with a point or an exponent, "f" for float, "d" (or nothing) for double.
bool readReal(const std::string &token, CdlNumber *n, std::string *why)
{
    size_t end = token.size();
    n->type = NC_DOUBLE;
    if (end > 0 && (token[end - 1] == 'f' || token[end - 1] == 'F')) {
        n->type = NC_FLOAT;
        --end;
    } else if (end > 0 && (token[end - 1] == 'd' || token[end - 1] == 'D')) {
        --end;
    }
    const std::string body = token.substr(0, end);
    // For the token "f" the body is empty; body[0] is then the terminating null, and the missing
    // digits end the reading below.
    size_t pos = body[0] == '+' || body[0] == '-' ? 1 : 0;
    size_t mantissa = 0;
    bool point = false, exponent = false;
    for (; pos < body.size(); ++pos) {
        if (isDigit(body[pos])) {
            ++mantissa;
        } else if (body[pos] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa == 0) return false;
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        exponent = true;
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
        const size_t first = pos;
        while (pos < body.size() && isDigit(body[pos])) ++pos;
        // An exponent needs at least one digit: "1e" and "1e+" are refused.
        if (pos == first) return false;
    }
    // The whole body must have been consumed, because strtod would silently stop at the first
    // character it cannot use. Without a point or an exponent it is no real either, so "1f" is
    // refused.
    if (pos != body.size() || (!point && !exponent)) return false;
    n->real = std::strtod(body.c_str(), nullptr);
    // Rounding here makes `real` the value a float holds, and turns "1e39f" into infinity, which
    // the range test below then reports.
    if (n->type == NC_FLOAT) n->real = static_cast<float>(n->real); // a float literal is a float
    n->integral = false;
    if (std::isinf(n->real)) *why = "\"" + token + "\" is outside the range of " + kNcTypes[n->type].cdlName;
    return true;
}

// One number token; false when it is no CDL number at all.
bool readNumber(const std::string &token, CdlNumber *n, std::string *why)
{
    n->text = token;
    for (const SpecialWord &w : kSpecialWords)
        if (token == w.word) {
            n->integral = false;
            n->real = w.value;
            n->type = w.type;
            return true;
        }
    // The order of the two does not lose a message: a reader that returns false has not written to
    // `why`.
    return readInteger(token, n, why) || readReal(token, n, why);
}

// A string constant from the opening quote at `pos`; `pos` ends past its closing quote.
bool readString(const std::string &text, size_t &pos, std::string *out, std::string *why)
{
    // The caller has seen the opening quote at `pos`; the first increment steps over it.
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        // A backslash as the last character leaves the loop and counts as an unclosed string.
        if (++pos == text.size()) break;
        switch (text[pos]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '\'': *out += '\''; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        default:
            // Reading goes on after an unknown escape so that the closing quote is still found;
            // the result is true, and the filled `why` alone marks the failure.
            if (why->empty()) *why = std::string("the escape \\") + text[pos] + " is not read";
            *out += text[pos];
        }
    }
    if (why->empty()) *why = "its text has no closing double quote";
    return false;
}

} // namespace

// `why` doubles as the failure flag: `ok` is set only if it is still empty at the end. Most
// complaints are stored only when there is none yet, so the first one is reported, and reading
// continues where it can so that the other fields are filled even for a refused line.
CdlValues readCdlValues(const std::string &text)
{
    CdlValues values;
    std::string why;
    size_t pos = 0;
    bool strings = false, numbers = false;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const size_t first = pos;
    // Moves to the end of each value once it is read, so `written` leaves out the blanks and the
    // ";" after the last one: " 1, 2 ;" gives first 1, last 5 and "1, 2".
    size_t last = pos;
    for (;;) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        // Reached for an empty text, for "1,,2" and for a comma before the end as in "1, ;".
        if (pos == text.size() || text[pos] == ';' || text[pos] == ',') {
            if (why.empty()) why = "a value is missing";
            break;
        }
        if (text[pos] == '"') {
            strings = true;
            if (!readString(text, pos, &values.text, &why)) break;
        } else {
            // A token runs to the next blank, comma or semicolon, so a quote inside it, as in
            // 2"a", belongs to it and makes it no number.
            const size_t start = pos;
            while (pos < text.size() && !isBlank(text[pos]) && text[pos] != ',' && text[pos] != ';') ++pos;
            CdlNumber n;
            if (!readNumber(text.substr(start, pos - start), &n, &why)) {
                why = "\"" + text.substr(start, pos - start) + "\" is no CDL constant";
                break;
            }
            // Each number is compared with the first. "1, 3000000000" fails as well, since the
            // second literal is typed uint by its size.
            if (numbers && n.type != values.numbers.front().type && why.empty())
                why = "its numbers are of different types (" +
                      std::string(kNcTypes[values.numbers.front().type].cdlName) + ", " +
                      kNcTypes[n.type].cdlName + ")";
            numbers = true;
            values.numbers.push_back(n);
        }
        last = pos;
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos == text.size()) {
            if (why.empty()) why = "it has no \";\"";
        } else if (text[pos] != ';') {
            if (why.empty()) why = "\"" + text.substr(pos) + "\" follows its value";
        } else {
            ++pos;
            while (pos < text.size() && isBlank(text[pos])) ++pos;
            if (pos < text.size() && text.compare(pos, 2, "//") != 0 && why.empty())
                why = "\"" + text.substr(pos) + "\" follows its \";\"";
        }
        break;
    }
    if (strings && numbers && why.empty()) why = "it mixes text and numbers";
    values.isText = strings && !numbers;
    // With text and numbers mixed, the type is that of the first number; NC_NAT remains when no
    // value was read.
    values.type = values.isText ? NC_CHAR : numbers ? values.numbers.front().type : NC_NAT;
    values.written = text.substr(first, last > first ? last - first : 0);
    values.ok = why.empty();
    values.why = why;
    return values;
}

std::size_t commentStart(const std::string &line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // Inside quotes a backslash takes the next character with it, so \" does not end the
        // string. Outside quotes it has no effect.
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line.compare(i, 2, "//") == 0) {
            return i;
        }
    }
    return std::string::npos;
}

bool toNcValue(const CdlNumber &number, nc_type type, NcValue *out)
{
    return visitNcType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T value{};
            if constexpr (std::numeric_limits<T>::is_integer) {
                // Integers are converted from the magnitude, not from `real`, which cannot hold
                // each one beyond 2^53. A negative zero also works: 0 - 1 wraps, becomes -1 as a
                // long long, and -(-1) - 1 is 0.
                if (number.integral) {
                    if (!fitsIntegerType(number, type)) return false;
                    // -(m - 1) - 1 reaches the lowest int64 without overflow.
                    value = number.negative ? static_cast<T>(-static_cast<long long>(number.magnitude - 1) - 1)
                                            : static_cast<T>(number.magnitude);
                } else {
                    const double t = std::trunc(number.real);
                    // 2^digits is one past the highest value and exact as a double, unlike the
                    // int64 maximum, which would round up. For a signed byte the range is [-128,
                    // 128), tested after truncation, so -128.9 passes as -128.
                    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
                    const double low = std::numeric_limits<T>::is_signed ? -limit : 0.0;
                    // Written as a negation so that NaN, which fails both comparisons, is refused
                    // too.
                    if (!(t >= low && t < limit)) return false;
                    value = static_cast<T>(t);
                }
            } else {
                // Only a finite number that becomes infinite in T is refused, such as 1e300 for
                // float; NaN and infinities are carried over.
                if (std::isfinite(number.real) && !std::isfinite(static_cast<T>(number.real))) return false;
                value = static_cast<T>(number.real);
            }
            // The only write to `out`: it is untouched on failure, and just the first sizeof(T)
            // bytes change on success.
            std::memcpy(out, &value, sizeof value);
            return true;
        },
        [] { return false; });
}

CdlNumber numberOf(double value)
{
    CdlNumber n;
    // Makes toNcValue work from `real`, even for a whole number like 3.0; `magnitude` stays 0 and
    // must not be used.
    n.integral = false;
    n.real = value;
    n.type = NC_DOUBLE;
    n.text = shortestText(value);
    return n;
}

std::string typeRangeText(nc_type type)
{
    const NcTypeRow &row = kNcTypes[type];
    // The 64-bit limits are spelled out because their upper ends are not exact as doubles, and the
    // table's ends are used as doubles below. The narrower integer types go through long long,
    // which prints them without a decimal point.
    if (type == NC_INT64) return "-9223372036854775808 to 9223372036854775807";
    if (type == NC_UINT64) return "0 to 18446744073709551615";
    if (row.isInteger)
        return std::to_string(static_cast<long long>(row.lowest)) + " to " +
               std::to_string(static_cast<long long>(row.highest));
    return shortestText(row.lowest) + " to " + shortestText(row.highest);
}

} // namespace kelvane::detail
