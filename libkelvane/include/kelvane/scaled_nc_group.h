/* scaled_nc_group: groups that hand out scaled variables. */
#ifndef KELVANE_SCALED_NC_GROUP_H
#define KELVANE_SCALED_NC_GROUP_H

#include "export.h"

#include <netcdf>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scaled_nc_var.h"

class ScaledNcGroup;

namespace kelvane {

/*
 * The accessors of ScaledNcGroup and ScaledNcFile, written once on top of their netCDF-C++4
 * base (`Base`: netCDF::NcGroup or netCDF::NcFile): variable accessors that return
 * ScaledNcVar and group accessors that return ScaledNcGroup. Each calls the netCDF::NcGroup
 * accessor of the same name with the same arguments and wraps what it returns; it hides that
 * accessor, which is not virtual. A null handle from the base gives a null wrapper. The
 * accessors add no data, checks or messages: every exception of the base
 * (netCDF::exceptions::NcException) reaches the caller unchanged, and a failure while a
 * collection is filled discards it. The rest of the base's interface is inherited unchanged.
 *
 * Thread safety (README): none of these accessors may run concurrently with any netCDF call.
 *
 * The ScaledNcVar objects handed out carry the default packing parameters, no catalogue
 * record and scaleFactorsSet false, so their first read loads the parameters from the file
 * and writes before that are in direct mode.
 *
 * Collections: the multimaps hold the same names, as many times and in the same order as
 * the base's multimap; the sets are ordered (and deduplicated) by netCDF::operator< of the
 * base handles.
 *
 * ScaledNcGroup (below) and ScaledNcFile (scaled_nc_file.h) are made of it; the library
 * holds its code for those two bases only.
 */
template <typename Base>
class KELVANE_API ScaledGroupAccessors : public Base {
public:
    /* The variable `name` found at `location`; null when there is none. */
    ScaledNcVar getVar(const std::string &name, netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;

    /* Define a variable in this group: without dimensions, over one dimension or over a
     * list of dimensions, with the type given as an NcType or by name. */
    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type) const;
    ScaledNcVar addVar(const std::string &name, const std::string &typeName, const std::string &dimName) const;
    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type, const netCDF::NcDim &dim) const;
    ScaledNcVar addVar(const std::string &name, const std::string &typeName,
                       const std::vector<std::string> &dimNames) const;
    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type,
                       const std::vector<netCDF::NcDim> &dims) const;

    /* All variables at `location`, keyed by name. */
    std::multimap<std::string, ScaledNcVar>
    getVars(netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;
    /* The variables called `name` at `location`. */
    std::set<ScaledNcVar> getVars(const std::string &name,
                                  netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;

    /* The groups at `location`, keyed by name. */
    std::multimap<std::string, ScaledNcGroup>
    getGroups(netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;
    /* The groups called `name` at `location`. */
    std::set<ScaledNcGroup> getGroups(const std::string &name,
                                      netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;
    /* The group `name` found at `location`; null when there is none. */
    ScaledNcGroup getGroup(const std::string &name,
                           netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;

    /* The parent group; null for the root group (and so always null for a file). */
    ScaledNcGroup getParentGroup() const;
    /* Defines a child group `name`. */
    ScaledNcGroup addGroup(const std::string &name) const;

protected:
    ScaledGroupAccessors() = default;
    /* Builds the base from `args` (a group handle, or a file's path and mode). */
    template <typename... Args>
    explicit ScaledGroupAccessors(Args &&...args) : Base(std::forward<Args>(args)...)
    {}
};

extern template class KELVANE_API ScaledGroupAccessors<netCDF::NcGroup>;
extern template class KELVANE_API ScaledGroupAccessors<netCDF::NcFile>;

} // namespace kelvane

/*
 * ScaledNcGroup: a netCDF::NcGroup whose variable accessors return ScaledNcVar and whose
 * group accessors return ScaledNcGroup (kelvane::ScaledGroupAccessors above). It is a value
 * handle that owns nothing beyond the base handle.
 */
class KELVANE_API ScaledNcGroup : public kelvane::ScaledGroupAccessors<netCDF::NcGroup> {
public:
    /* A null group. */
    ScaledNcGroup();
    /* Copies the group handle. */
    ScaledNcGroup(const netCDF::NcGroup &group);
};

#endif /* KELVANE_SCALED_NC_GROUP_H */
