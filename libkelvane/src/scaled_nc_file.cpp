// scaled_nc_file: files that hand out scaled variables and groups.
#include <kelvane/scaled_nc_file.h>

// Every accessor is the scaled group accessor on the file's root group, which calls the base
// accessor of the same name and wraps its result.
namespace {

ScaledNcGroup root(const ScaledNcFile &file)
{
    return ScaledNcGroup(static_cast<const netCDF::NcGroup &>(file));
}

} // namespace

ScaledNcFile::ScaledNcFile() = default;

ScaledNcFile::ScaledNcFile(std::string path, netCDF::NcFile::FileMode mode) : netCDF::NcFile(path, mode) {}

ScaledNcVar ScaledNcFile::getVar(const std::string &name, netCDF::NcGroup::Location location) const
{
    return root(*this).getVar(name, location);
}

ScaledNcVar ScaledNcFile::addVar(const std::string &name, const netCDF::NcType &type) const
{
    return root(*this).addVar(name, type);
}

ScaledNcVar ScaledNcFile::addVar(const std::string &name, const std::string &typeName, const std::string &dimName) const
{
    return root(*this).addVar(name, typeName, dimName);
}

ScaledNcVar ScaledNcFile::addVar(const std::string &name, const netCDF::NcType &type, const netCDF::NcDim &dim) const
{
    return root(*this).addVar(name, type, dim);
}

ScaledNcVar ScaledNcFile::addVar(const std::string &name, const std::string &typeName,
                                 const std::vector<std::string> &dimNames) const
{
    return root(*this).addVar(name, typeName, dimNames);
}

ScaledNcVar ScaledNcFile::addVar(const std::string &name, const netCDF::NcType &type,
                                 const std::vector<netCDF::NcDim> &dims) const
{
    return root(*this).addVar(name, type, dims);
}

std::multimap<std::string, ScaledNcVar> ScaledNcFile::getVars(netCDF::NcGroup::Location location) const
{
    return root(*this).getVars(location);
}

std::set<ScaledNcVar> ScaledNcFile::getVars(const std::string &name, netCDF::NcGroup::Location location) const
{
    return root(*this).getVars(name, location);
}

std::multimap<std::string, ScaledNcGroup> ScaledNcFile::getGroups(netCDF::NcGroup::GroupLocation location) const
{
    return root(*this).getGroups(location);
}

std::set<ScaledNcGroup> ScaledNcFile::getGroups(const std::string &name, netCDF::NcGroup::GroupLocation location) const
{
    return root(*this).getGroups(name, location);
}

ScaledNcGroup ScaledNcFile::getGroup(const std::string &name, netCDF::NcGroup::GroupLocation location) const
{
    return root(*this).getGroup(name, location);
}

ScaledNcGroup ScaledNcFile::getParentGroup() const
{
    return root(*this).getParentGroup();
}

ScaledNcGroup ScaledNcFile::addGroup(const std::string &name) const
{
    return root(*this).addGroup(name);
}
