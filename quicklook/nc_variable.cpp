// Opening a variable by its full path and reading the attributes that a picture shows.
#include "nc_variable.h"

#include <kelvane/variable_path.h>

#include <netcdf.h>

#include <cstdlib>
#include <sstream>

namespace kelvane {
namespace quicklook {

// Resolves the path once and keeps the group and variable ids, which text() and numbers() then use
// for their own attribute reads.
NcVariable::NcVariable(int ncid, const std::string &variablePath)
{
    const VariableRef found = findVariable(ncid, variablePath);
    group_ = found.grpid;
    varid_ = found.varid;
    // The last path component: "/geophysical_data/sst" gives "sst". Without a slash, rfind returns
    // npos and adding 1 wraps it to 0, so the whole path is kept.
    name_ = found.path.substr(found.path.rfind('/') + 1);
    int ndims = 0;
    nc_inq_varndims(group_, varid_, &ndims);
    // Sized from the count first, because nc_inq_var writes one id per dimension; a scalar
    // variable leaves it empty.
    std::vector<int> dimids(static_cast<std::size_t>(ndims));
    nc_inq_var(group_, varid_, nullptr, &type_, nullptr, dimids.data(), nullptr);
    for (const int dimid : dimids) {
        char dimName[NC_MAX_NAME + 1] = "";
        Dimension dim;
        nc_inq_dim(group_, dimid, dimName, &dim.length);
        dim.name = dimName;
        dims_.push_back(dim);
    }
}

std::optional<std::string> NcVariable::text(const std::string &attribute) const
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group_, varid_, attribute.c_str(), &type, &length) != NC_NOERR) return std::nullopt;
    if (type == NC_CHAR) {
        std::string value(length, '\0');
        if (length > 0 && nc_get_att_text(group_, varid_, attribute.c_str(), &value[0]) != NC_NOERR)
            return std::nullopt;
        // Cuts at the first NUL, so a padded "K\0\0" reads as "K"; with no NUL, npos keeps
        // everything.
        return value.substr(0, value.find('\0'));
    }
    // An attribute holding several strings counts as not text, so the result is nothing.
    if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(group_, varid_, attribute.c_str(), &value) != NC_NOERR) return std::nullopt;
        std::string copy = value ? value : "";
        // The library allocated this string, so it is copied before being handed back.
        nc_free_string(1, &value);
        return copy;
    }
    return std::nullopt;
}

std::vector<double> NcVariable::numbers(const std::string &attribute) const
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group_, varid_, attribute.c_str(), &type, &length) != NC_NOERR || length == 0) return {};
    if (type == NC_CHAR || type == NC_STRING) {
        std::vector<double> values;
        // Absent text becomes an empty string, which yields no words and so an empty list.
        std::string words = text(attribute).value_or("");
        for (char &c : words)
            if (c == ',') c = ' ';
        std::istringstream in(words);
        std::string word;
        while (in >> word) {
            char *end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            // One word that is not wholly a number discards the entire list: in "1, 2x" strtod
            // stops at the x, and the 1 is dropped too.
            if (end == word.c_str() || *end != '\0') return {};
            values.push_back(v);
        }
        return values;
    }
    std::vector<double> values(length);
    // The library converts any stored numeric type to double.
    if (nc_get_att_double(group_, varid_, attribute.c_str(), values.data()) != NC_NOERR) return {};
    return values;
}

} // namespace quicklook
} // namespace kelvane
