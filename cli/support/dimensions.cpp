/*
 * Splits a NAME=LEN text at its first "=" and checks the name, the digits and the range in turn.
 * `dimension` is written only after the last check passes, so a refused text leaves it as it was.
 */
#include "dimensions.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kelvane::cli {

bool parseDimension(const std::string &text, DimensionSize &dimension, std::string &why)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        why = "expected NAME=LEN, got \"" + text + "\" (no \"=\")";
        return false;
    }
    const std::string name = text.substr(0, eq);
    const std::string len = text.substr(eq + 1);
    if (name.empty()) {
        why = "expected NAME=LEN, got \"" + text + "\" (empty name)";
        return false;
    }
    // strtoull alone takes leading blanks and stops at trailing text, so "x= 5" or "x=5a" would
    // pass as 5.
    if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) {
        why = "dimension length must be a whole number (0 for unlimited), got \"" + text + "\"";
        return false;
    }
    // strtoull never clears errno, so a stale ERANGE would refuse a good length.
    errno = 0;
    const unsigned long long value = std::strtoull(len.c_str(), nullptr, 10);
    if (errno == ERANGE || value > UINT32_MAX) {
        why = "dimension length above 4294967295 in \"" + text + "\"";
        return false;
    }
    dimension.name = name;
    dimension.length = static_cast<size_t>(value);
    return true;
}

} // namespace kelvane::cli
