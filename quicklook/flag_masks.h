// Bit-flag masks in quick-look pictures: an integer variable whose flag_masks and
// flag_meanings name its bits (CF), drawn in one colour per bit pattern found on the map, or
// as one chosen flag, set or not.
#ifndef KELVANE_QUICKLOOK_FLAG_MASKS_H
#define KELVANE_QUICKLOOK_FLAG_MASKS_H

#include "picture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// The flags of a bit-flag mask.
struct FlagMasks {
    std::vector<double> masks;         // flag_masks
    std::vector<double> values;        // flag_values: none, or one per mask
    std::vector<std::string> meanings; // flag_meanings, one per mask
};

// The flags of a variable from its flag_masks, flag_values and flag_meanings attributes
// (flag_meanings as written, words separated by blanks). False when they do not describe
// bit flags: no flag_masks, a mask that is not a whole number from 1 to 2^53, meanings or
// values that are not one per mask.
bool flagMasksFrom(const std::vector<double> &masks, const std::vector<double> &values,
                   const std::string &meanings, FlagMasks &flags);

// Whether flag `i` is set in `value`: its mask's bits equal its flag_value, or without
// flag_values, any of its mask's bits set (CF's rule).
bool flagSet(const FlagMasks &flags, std::size_t i, long long value);

// One class per bit pattern (value) found in `values` (NaN: no value), in ascending order,
// each meaning the flags set in it ("land cloud"; "no flag set" for none). At most the
// kMaxPatternClasses most frequent patterns; the others are of no class. Empty when a value
// is not a whole number that single precision holds exactly (the variable is then drawn as
// values).
constexpr std::size_t kMaxPatternClasses = 64;
std::vector<MaskClass> bitPatternClasses(const FlagMasks &flags, const std::vector<float> &values);

// The map of the flag called `name` alone: each value replaced by 1 where the flag is set
// and 0 where not (NaN kept), with the classes 0 ("not NAME") and 1 (NAME). Throws
// QuicklookError listing the flags when there is none of that name.
std::vector<MaskClass> selectFlag(const FlagMasks &flags, const std::string &name, std::vector<float> &values);

} // namespace quicklook
} // namespace kelvane

#endif
