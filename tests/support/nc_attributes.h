// Checks shared by the suites of the netCDF-C++4 modules: attributes read back through
// netCDF-C (a failed call is a test failure naming the attribute), and exception messages.
#ifndef KELVANE_TEST_NC_ATTRIBUTES_H
#define KELVANE_TEST_NC_ATTRIBUTES_H

#include <gtest/gtest.h>
#include <ncGroup.h>
#include <ncVar.h>
#include <netcdf.h>

#include <exception>
#include <string>

namespace kt {

inline bool hasAtt(int ncid, int varid, const char *name)
{
    int attid = -1;
    return nc_inq_attid(ncid, varid, name, &attid) == NC_NOERR;
}

// The attribute's type; also expects it to hold exactly one value.
inline nc_type attType(int ncid, int varid, const char *name)
{
    nc_type type = NC_NAT;
    size_t len = 0;
    EXPECT_EQ(nc_inq_att(ncid, varid, name, &type, &len), NC_NOERR) << name;
    EXPECT_EQ(len, 1u) << name;
    return type;
}

inline double attDouble(int ncid, int varid, const char *name)
{
    double value = 0;
    EXPECT_EQ(nc_get_att_double(ncid, varid, name, &value), NC_NOERR) << name;
    return value;
}

// A text attribute exactly as stored (a terminating NUL shows as '\0'); expects NC_CHAR.
inline std::string attText(int ncid, int varid, const char *name)
{
    nc_type type = NC_NAT;
    size_t len = 0;
    EXPECT_EQ(nc_inq_att(ncid, varid, name, &type, &len), NC_NOERR) << name;
    EXPECT_EQ(type, NC_CHAR) << name;
    std::string text(len, '\0');
    if (len > 0) {
        EXPECT_EQ(nc_get_att_text(ncid, varid, name, text.data()), NC_NOERR) << name;
    }
    return text;
}

// The same for a variable handle of netCDF-C++4.
inline bool hasAtt(const netCDF::NcVar &var, const char *name)
{
    return hasAtt(var.getParentGroup().getId(), var.getId(), name);
}
inline nc_type attType(const netCDF::NcVar &var, const char *name)
{
    return attType(var.getParentGroup().getId(), var.getId(), name);
}
inline double attDouble(const netCDF::NcVar &var, const char *name)
{
    return attDouble(var.getParentGroup().getId(), var.getId(), name);
}
inline std::string attText(const netCDF::NcVar &var, const char *name)
{
    return attText(var.getParentGroup().getId(), var.getId(), name);
}

// The message of the exception of type E that `body` throws; fails the test for any other
// outcome.
template <typename E, typename Body>
std::string messageOf(Body body)
{
    try {
        body();
    } catch (const E &e) {
        return e.what();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

} // namespace kt

#endif
