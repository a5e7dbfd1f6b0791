// scaled_nc_group: groups that hand out scaled variables; the accessors shared by groups and
// files (kelvane::ScaledGroupAccessors), made here for both bases.
#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_group.h>

namespace {

// Wraps every element of a base multimap, keeping the names and their order: multimap
// insertion places an element after those already present under the same name.
template <typename Wrapped, typename Base>
std::multimap<std::string, Wrapped> wrapAll(const std::multimap<std::string, Base> &items)
{
    // The base handles are copied one by one into a new container. The two wrapAll overloads are
    // told apart by their argument, a multimap or a set, so callers name only the wrapper type.
    std::multimap<std::string, Wrapped> wrapped;
    for (const auto &item : items) wrapped.emplace(item.first, Wrapped(item.second));
    return wrapped;
}

// Wraps every element of a base set; the wrappers order as their base handles do.
template <typename Wrapped, typename Base>
std::set<Wrapped> wrapAll(const std::set<Base> &items)
{
    std::set<Wrapped> wrapped;
    // No element is lost on the way: handles that were distinct in the base set stay distinct
    // under the same ordering.
    for (const Base &item : items) wrapped.insert(Wrapped(item));
    return wrapped;
}

} // namespace

namespace kelvane {

// Each accessor calls the netCDF::NcGroup accessor that it hides (a file's are those of its
// root group).
template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::getVar(const std::string &name, netCDF::NcGroup::Location location) const
{
    // The qualified name is essential: a plain getVar would find this very method and recurse
    // without end. A name that is not found gives a null variable, which the ScaledNcVar
    // constructor accepts without asking for its type. Each call makes a new wrapper, so a bad
    // value assigned to one is not seen by the next.
    return ScaledNcVar(netCDF::NcGroup::getVar(name, location));
}

template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::addVar(const std::string &name, const netCDF::NcType &type) const
{
    // The wrapper writes no fill value or scale attributes; setScaleFactors or
    // populateScaleFactors does that afterwards.
    return ScaledNcVar(netCDF::NcGroup::addVar(name, type));
}

template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::addVar(const std::string &name, const std::string &typeName,
                                               const std::string &dimName) const
{
    return ScaledNcVar(netCDF::NcGroup::addVar(name, typeName, dimName));
}

template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::addVar(const std::string &name, const netCDF::NcType &type,
                                               const netCDF::NcDim &dim) const
{
    return ScaledNcVar(netCDF::NcGroup::addVar(name, type, dim));
}

template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::addVar(const std::string &name, const std::string &typeName,
                                               const std::vector<std::string> &dimNames) const
{
    return ScaledNcVar(netCDF::NcGroup::addVar(name, typeName, dimNames));
}

template <typename Base>
ScaledNcVar ScaledGroupAccessors<Base>::addVar(const std::string &name, const netCDF::NcType &type,
                                               const std::vector<netCDF::NcDim> &dims) const
{
    // The order of `dims` becomes the order of the variable's dimensions, the slowest varying
    // first.
    return ScaledNcVar(netCDF::NcGroup::addVar(name, type, dims));
}

template <typename Base>
std::multimap<std::string, ScaledNcVar> ScaledGroupAccessors<Base>::getVars(netCDF::NcGroup::Location location) const
{
    return wrapAll<ScaledNcVar>(netCDF::NcGroup::getVars(location));
}

template <typename Base>
std::set<ScaledNcVar> ScaledGroupAccessors<Base>::getVars(const std::string &name,
                                                          netCDF::NcGroup::Location location) const
{
    // A set, because a location that covers several groups can hold several variables of one name.
    return wrapAll<ScaledNcVar>(netCDF::NcGroup::getVars(name, location));
}

template <typename Base>
std::multimap<std::string, ScaledNcGroup>
ScaledGroupAccessors<Base>::getGroups(netCDF::NcGroup::GroupLocation location) const
{
    return wrapAll<ScaledNcGroup>(netCDF::NcGroup::getGroups(location));
}

template <typename Base>
std::set<ScaledNcGroup> ScaledGroupAccessors<Base>::getGroups(const std::string &name,
                                                              netCDF::NcGroup::GroupLocation location) const
{
    return wrapAll<ScaledNcGroup>(netCDF::NcGroup::getGroups(name, location));
}

template <typename Base>
ScaledNcGroup ScaledGroupAccessors<Base>::getGroup(const std::string &name,
                                                   netCDF::NcGroup::GroupLocation location) const
{
    return ScaledNcGroup(netCDF::NcGroup::getGroup(name, location));
}

template <typename Base>
ScaledNcGroup ScaledGroupAccessors<Base>::getParentGroup() const
{
    // The root group has no parent; the library then returns a null group, which is wrapped as it
    // is.
    return ScaledNcGroup(netCDF::NcGroup::getParentGroup());
}

template <typename Base>
ScaledNcGroup ScaledGroupAccessors<Base>::addGroup(const std::string &name) const
{
    // The result is a wrapper too, so variables added to the new group are scaled ones without
    // further steps.
    return ScaledNcGroup(netCDF::NcGroup::addGroup(name));
}

// The method bodies exist only in this source, so these two instantiations supply them to all
// users; another base would fail to link. They must follow the definitions, as an instantiation
// covers only the members defined before it.
template class ScaledGroupAccessors<netCDF::NcGroup>;
template class ScaledGroupAccessors<netCDF::NcFile>;

} // namespace kelvane

ScaledNcGroup::ScaledNcGroup() = default;

// Copies the handle and not the group: both refer to the same group of the open file, and the
// wrapper is of no use once that file is closed.
ScaledNcGroup::ScaledNcGroup(const netCDF::NcGroup &group) : ScaledGroupAccessors(group) {}
