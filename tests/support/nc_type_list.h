// The netCDF numeric types as C types, for typed tests (TYPED_TEST over one of these lists):
// kt::NcCode<T>::value is the netCDF code of T.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>

namespace kt {

template <typename T>
struct NcCode;
template <>
struct NcCode<signed char> {
    static constexpr nc_type value = NC_BYTE;
};
template <>
struct NcCode<unsigned char> {
    static constexpr nc_type value = NC_UBYTE;
};
template <>
struct NcCode<short> {
    static constexpr nc_type value = NC_SHORT;
};
template <>
struct NcCode<unsigned short> {
    static constexpr nc_type value = NC_USHORT;
};
template <>
struct NcCode<int> {
    static constexpr nc_type value = NC_INT;
};
template <>
struct NcCode<unsigned int> {
    static constexpr nc_type value = NC_UINT;
};
template <>
struct NcCode<long long> {
    static constexpr nc_type value = NC_INT64;
};
template <>
struct NcCode<unsigned long long> {
    static constexpr nc_type value = NC_UINT64;
};
template <>
struct NcCode<float> {
    static constexpr nc_type value = NC_FLOAT;
};
template <>
struct NcCode<double> {
    static constexpr nc_type value = NC_DOUBLE;
};

// The integer types that scale_factor/add_offset packing stores (up to 32 bits).
using PackedIntegerTypes = ::testing::Types<signed char, unsigned char, short, unsigned short, int, unsigned int>;

// Every numeric type, integers and floating point.
using NumericTypes = ::testing::Types<signed char, unsigned char, short, unsigned short, int, unsigned int,
                                      long long, unsigned long long, float, double>;

// Names of the instantiations in test output: the netCDF code.
struct NcCodeName {
    template <typename T>
    static std::string GetName(int)
    {
        return "nc_type_" + std::to_string(NcCode<T>::value);
    }
};

} // namespace kt
