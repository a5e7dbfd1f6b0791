// The netCDF atomic types, in one place: one constexpr row per type (code, CDL name, C type,
// size, range, integer or not), NcAtomic<T> from a C type to its row, and visitNcType, which
// calls a generic function with the C type of a code. Modules keep only their own policy
// (default fills, the template's aliases, how a value is printed) beside it.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <limits>
#include <type_traits>

namespace kelvane::detail {

struct NcTypeRow {
    nc_type code;
    const char *cdlName; // the CDL keyword, which ncdump prints too
    size_t size;         // bytes of one value (0 where netCDF has no fixed size)
    double lowest;       // range of the values as doubles, both ends valid values
    double highest;      // (0, 0 for the types without a numeric range)
    bool isInteger;
};

// The C type of each numeric code, in the manner of HighFive's AtomicType<T>.
template <typename T>
struct NcAtomic;
#define KELVANE_NC_ATOMIC(T, CODE, NAME)                                         \
    template <>                                                                  \
    struct NcAtomic<T> {                                                         \
        static constexpr nc_type code = CODE;                                    \
        static constexpr NcTypeRow row{CODE,                                     \
                                       NAME,                                     \
                                       sizeof(T),                                \
                                       double(std::numeric_limits<T>::lowest()), \
                                       double(std::numeric_limits<T>::max()),    \
                                       std::numeric_limits<T>::is_integer};      \
    }
KELVANE_NC_ATOMIC(signed char, NC_BYTE, "byte");
KELVANE_NC_ATOMIC(unsigned char, NC_UBYTE, "ubyte");
KELVANE_NC_ATOMIC(short, NC_SHORT, "short");
KELVANE_NC_ATOMIC(unsigned short, NC_USHORT, "ushort");
KELVANE_NC_ATOMIC(int, NC_INT, "int");
KELVANE_NC_ATOMIC(unsigned int, NC_UINT, "uint");
KELVANE_NC_ATOMIC(long long, NC_INT64, "int64");
KELVANE_NC_ATOMIC(unsigned long long, NC_UINT64, "uint64");
KELVANE_NC_ATOMIC(float, NC_FLOAT, "float");
KELVANE_NC_ATOMIC(double, NC_DOUBLE, "double");
#undef KELVANE_NC_ATOMIC

// Every atomic type, indexed by its code (NC_NAT .. NC_STRING).
constexpr NcTypeRow kNcTypes[] = {
    {NC_NAT, "notype", 0, 0.0, 0.0, false},
    NcAtomic<signed char>::row,
    {NC_CHAR, "char", 1, 0.0, 0.0, false},
    NcAtomic<short>::row,
    NcAtomic<int>::row,
    NcAtomic<float>::row,
    NcAtomic<double>::row,
    NcAtomic<unsigned char>::row,
    NcAtomic<unsigned short>::row,
    NcAtomic<unsigned int>::row,
    NcAtomic<long long>::row,
    NcAtomic<unsigned long long>::row,
    {NC_STRING, "string", sizeof(char *), 0.0, 0.0, false},
};
static_assert(sizeof kNcTypes / sizeof kNcTypes[0] == NC_MAX_ATOMIC_TYPE + 1, "one row per atomic type");

constexpr bool rowsFollowCodes()
{
    for (int code = 0; code <= NC_MAX_ATOMIC_TYPE; ++code)
        if (kNcTypes[code].code != code) return false;
    return true;
}
static_assert(rowsFollowCodes(), "kNcTypes is indexed by type code");

// The row of an atomic type; nullptr for any other code (user-defined types among them).
constexpr const NcTypeRow *findNcType(int code)
{
    return code >= 0 && code <= NC_MAX_ATOMIC_TYPE ? &kNcTypes[code] : nullptr;
}

// Tag carrying a C type to the function of visitNcType.
template <typename T>
struct NcTypeTag {
    using type = T;
};

// Calls visit(NcTypeTag<T>{}) with T the C type of a numeric `code`, or otherwise() for any
// other code (char, string, user-defined types); returns what the call returns.
template <typename Visit, typename Otherwise>
decltype(auto) visitNcType(int code, Visit &&visit, Otherwise &&otherwise)
{
    switch (code) {
    case NC_BYTE: return visit(NcTypeTag<signed char>{});
    case NC_UBYTE: return visit(NcTypeTag<unsigned char>{});
    case NC_SHORT: return visit(NcTypeTag<short>{});
    case NC_USHORT: return visit(NcTypeTag<unsigned short>{});
    case NC_INT: return visit(NcTypeTag<int>{});
    case NC_UINT: return visit(NcTypeTag<unsigned int>{});
    case NC_INT64: return visit(NcTypeTag<long long>{});
    case NC_UINT64: return visit(NcTypeTag<unsigned long long>{});
    case NC_FLOAT: return visit(NcTypeTag<float>{});
    case NC_DOUBLE: return visit(NcTypeTag<double>{});
    default: return otherwise();
    }
}

// The product catalogue's "no bound": the float range, as doubles.
constexpr double kCatalogueNoMinimum = -double(std::numeric_limits<float>::max());
constexpr double kCatalogueNoMaximum = double(std::numeric_limits<float>::max());

} // namespace kelvane::detail
