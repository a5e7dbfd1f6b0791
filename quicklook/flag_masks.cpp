// Bit patterns and single flags of bit-flag masks.
#include "flag_masks.h"

#include "quicklook.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace kelvane {
namespace quicklook {
namespace {

constexpr double kLargestMask = 9007199254740992.0; // 2^53: every bit still exact as a double

// The upper limit also keeps the later casts to 64-bit integers in range. Masks are checked with
// lowest 1, since a mask without bits selects nothing, and flag values with lowest 0.
bool wholeNumber(double v, double lowest)
{
    return std::isfinite(v) && v == std::floor(v) && v >= lowest && v <= kLargestMask;
}

// A map value that names a bit pattern: a whole number that a float holds exactly.
bool patternValue(float v)
{
    // The limit is 2^24. Beyond it floats are 2 apart, so 16777217 would already have lost its
    // lowest bit. Negative whole numbers pass.
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= 16777216.0f;
}

// Joins the meanings in mask order: with masks 1 and 2 named land and cloud, value 3 gives "land
// cloud".
std::string patternMeaning(const FlagMasks &flags, long long value)
{
    std::string meaning;
    for (std::size_t i = 0; i < flags.masks.size(); ++i)
        if (flagSet(flags, i, value)) meaning += (meaning.empty() ? "" : " ") + flags.meanings[i];
    return meaning.empty() ? "no flag set" : meaning;
}

} // namespace

// `flags` is assigned after the checks have passed, so a false return leaves it unchanged.
bool flagMasksFrom(const std::vector<double> &masks, const std::vector<double> &values,
                   const std::string &meanings, FlagMasks &flags)
{
    std::vector<std::string> names;
    std::istringstream in(meanings);
    for (std::string word; in >> word;) names.push_back(word);
    if (masks.empty() || names.size() != masks.size() || (!values.empty() && values.size() != masks.size()))
        return false;
    if (!std::all_of(masks.begin(), masks.end(), [](double m) { return wholeNumber(m, 1); }) ||
        !std::all_of(values.begin(), values.end(), [](double v) { return wholeNumber(v, 0); }))
        return false;
    flags.masks = masks;
    flags.values = values;
    flags.meanings = names;
    return true;
}

// With mask 6 and flag value 4, value 5 has the flag (5 & 6 = 4) but value 6 does not (6 & 6 = 6).
// Without flag values both have it.
bool flagSet(const FlagMasks &flags, std::size_t i, long long value)
{
    const auto mask = static_cast<unsigned long long>(flags.masks[i]);
    // A negative value converts modulo 2^64, which keeps its two's complement bits: -128 has the
    // bit of mask 128 set.
    const unsigned long long bits = static_cast<unsigned long long>(value) & mask;
    return flags.values.empty() ? bits != 0 : bits == static_cast<unsigned long long>(flags.values[i]);
}

std::vector<MaskClass> bitPatternClasses(const FlagMasks &flags, const std::vector<float> &values)
{
    std::map<long long, std::size_t> found; // pattern: pixels
    for (const float v : values) {
        if (std::isnan(v)) continue;
        // One unsuitable value, such as 0.5 or infinity, discards the classes altogether.
        if (!patternValue(v)) return {};
        ++found[static_cast<long long>(v)];
    }
    std::vector<std::pair<long long, std::size_t>> patterns(found.begin(), found.end());
    if (patterns.size() > kMaxPatternClasses) {
        // The patterns come out of the map in ascending order, so the stable sort makes the
        // smaller pattern win when counts are equal at the cut.
        std::stable_sort(patterns.begin(), patterns.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        patterns.resize(kMaxPatternClasses);
        // Restores ascending order after the cut; pairs compare by pattern first, and the patterns
        // are distinct.
        std::sort(patterns.begin(), patterns.end());
    }
    std::vector<MaskClass> classes;
    for (const auto &pattern : patterns) classes.push_back({pattern.first, patternMeaning(flags, pattern.first)});
    return classes;
}

std::vector<MaskClass> selectFlag(const FlagMasks &flags, const std::string &name, std::vector<float> &values)
{
    const auto named = std::find(flags.meanings.begin(), flags.meanings.end(), name);
    // Thrown before the loop that overwrites `values`, so an unknown name leaves the map
    // untouched.
    if (named == flags.meanings.end()) {
        std::string names;
        for (const std::string &m : flags.meanings) names += (names.empty() ? "" : ", ") + m;
        throw QuicklookError("--flag " + name + ": no such flag (the flags are " + names + ")");
    }
    const std::size_t i = static_cast<std::size_t>(named - flags.meanings.begin());
    // patternValue is tested first to keep the cast in range; a fraction or an infinity counts as
    // not set and becomes 0.
    for (float &v : values)
        if (!std::isnan(v)) v = patternValue(v) && flagSet(flags, i, static_cast<long long>(v)) ? 1.0f : 0.0f;
    return {{0, "not " + name}, {1, name}};
}

} // namespace quicklook
} // namespace kelvane
