// Opening a variable by its full path and reading the attributes that a picture shows.
#include "nc_variable.h"

#include "detail/nc_types.h"

#include <netcdf.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kelvane {
namespace quicklook {
namespace {

// The path's names between slashes; a leading slash is allowed, empty names are not.
std::vector<std::string> pathNames(const std::string &path)
{
    std::vector<std::string> names;
    std::string name;
    std::istringstream parts(path.size() > 1 && path[0] == '/' ? path.substr(1) : path);
    while (std::getline(parts, name, '/')) names.push_back(name);
    if (path.empty() || path.back() == '/') names.push_back("");
    return names;
}

} // namespace

NcVariable::NcVariable(int ncid, const std::string &variablePath)
{
    const std::vector<std::string> names = pathNames(variablePath);
    group_ = ncid;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const bool last = i + 1 == names.size();
        const int status = name.empty() ? NC_ENOTVAR
                           : last       ? nc_inq_varid(group_, name.c_str(), &varid_)
                                        : nc_inq_grp_ncid(group_, name.c_str(), &group_);
        if (status != NC_NOERR)
            throw std::runtime_error("no variable " + variablePath + (last ? "" : " (no group " + name + ")"));
    }
    name_ = names.back();
    int ndims = 0;
    nc_inq_varndims(group_, varid_, &ndims);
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
        return value.substr(0, value.find('\0'));
    }
    if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(group_, varid_, attribute.c_str(), &value) != NC_NOERR) return std::nullopt;
        std::string copy = value ? value : "";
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
        std::string words = text(attribute).value_or("");
        for (char &c : words)
            if (c == ',') c = ' ';
        std::istringstream in(words);
        std::string word;
        while (in >> word) {
            char *end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (end == word.c_str() || *end != '\0') return {};
            values.push_back(v);
        }
        return values;
    }
    std::vector<double> values(length);
    if (nc_get_att_double(group_, varid_, attribute.c_str(), values.data()) != NC_NOERR) return {};
    return values;
}

bool NcVariable::integerType() const
{
    const kelvane::detail::NcTypeRow *row = kelvane::detail::findNcType(type_);
    return row != nullptr && row->isInteger;
}

} // namespace quicklook
} // namespace kelvane
