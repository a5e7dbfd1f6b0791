// scaled_nc_group: groups that hand out scaled variables.
#include <kelvane/scaled_nc_group.h>

namespace {

const netCDF::NcGroup &base(const ScaledNcGroup &group)
{
    return group;
}

// Wraps every element of a base multimap, keeping the names and their order: multimap
// insertion places an element after those already present under the same name.
template <typename Wrapped, typename Base>
std::multimap<std::string, Wrapped> wrapAll(const std::multimap<std::string, Base> &items)
{
    std::multimap<std::string, Wrapped> wrapped;
    for (const auto &item : items) wrapped.emplace(item.first, Wrapped(item.second));
    return wrapped;
}

// Wraps every element of a base set; the wrappers order as their base handles do.
template <typename Wrapped, typename Base>
std::set<Wrapped> wrapAll(const std::set<Base> &items)
{
    std::set<Wrapped> wrapped;
    for (const Base &item : items) wrapped.insert(Wrapped(item));
    return wrapped;
}

} // namespace

ScaledNcGroup::ScaledNcGroup() = default;

ScaledNcGroup::ScaledNcGroup(const netCDF::NcGroup &group) : netCDF::NcGroup(group) {}

ScaledNcVar ScaledNcGroup::getVar(const std::string &name, netCDF::NcGroup::Location location) const
{
    return ScaledNcVar(base(*this).getVar(name, location));
}

ScaledNcVar ScaledNcGroup::addVar(const std::string &name, const netCDF::NcType &type) const
{
    return ScaledNcVar(base(*this).addVar(name, type));
}

ScaledNcVar ScaledNcGroup::addVar(const std::string &name, const std::string &typeName,
                                  const std::string &dimName) const
{
    return ScaledNcVar(base(*this).addVar(name, typeName, dimName));
}

ScaledNcVar ScaledNcGroup::addVar(const std::string &name, const netCDF::NcType &type, const netCDF::NcDim &dim) const
{
    return ScaledNcVar(base(*this).addVar(name, type, dim));
}

ScaledNcVar ScaledNcGroup::addVar(const std::string &name, const std::string &typeName,
                                  const std::vector<std::string> &dimNames) const
{
    return ScaledNcVar(base(*this).addVar(name, typeName, dimNames));
}

ScaledNcVar ScaledNcGroup::addVar(const std::string &name, const netCDF::NcType &type,
                                  const std::vector<netCDF::NcDim> &dims) const
{
    return ScaledNcVar(base(*this).addVar(name, type, dims));
}

std::multimap<std::string, ScaledNcVar> ScaledNcGroup::getVars(netCDF::NcGroup::Location location) const
{
    return wrapAll<ScaledNcVar>(base(*this).getVars(location));
}

std::set<ScaledNcVar> ScaledNcGroup::getVars(const std::string &name, netCDF::NcGroup::Location location) const
{
    return wrapAll<ScaledNcVar>(base(*this).getVars(name, location));
}

std::multimap<std::string, ScaledNcGroup> ScaledNcGroup::getGroups(netCDF::NcGroup::GroupLocation location) const
{
    return wrapAll<ScaledNcGroup>(base(*this).getGroups(location));
}

std::set<ScaledNcGroup> ScaledNcGroup::getGroups(const std::string &name, netCDF::NcGroup::GroupLocation location) const
{
    return wrapAll<ScaledNcGroup>(base(*this).getGroups(name, location));
}

ScaledNcGroup ScaledNcGroup::getGroup(const std::string &name, netCDF::NcGroup::GroupLocation location) const
{
    return ScaledNcGroup(base(*this).getGroup(name, location));
}

ScaledNcGroup ScaledNcGroup::getParentGroup() const
{
    return ScaledNcGroup(base(*this).getParentGroup());
}

ScaledNcGroup ScaledNcGroup::addGroup(const std::string &name) const
{
    return ScaledNcGroup(base(*this).addGroup(name));
}
