/* scaled_nc_file: files that hand out scaled variables and groups. */
#ifndef KELVANE_SCALED_NC_FILE_H
#define KELVANE_SCALED_NC_FILE_H

#include <netcdf>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "scaled_nc_group.h"
#include "scaled_nc_var.h"

/*
 * ScaledNcFile: a netCDF::NcFile whose root-group accessors return ScaledNcVar and
 * ScaledNcGroup, with the same accessors and the same behaviour as ScaledNcGroup (see
 * scaled_nc_group.h). Opening, creating and closing are the base class's; like the base it
 * cannot be copied, and its destructor closes the file as the base's does. Exceptions of the
 * base (netCDF::exceptions::NcException) reach the caller unchanged.
 *
 * Thread safety: every member, the constructors and the destructor reach netCDF, and
 * netCDF-C 4.9 is not thread-safe (this library adds no locking): none may run at the same
 * time as any other call that reaches netCDF, on any file, in any thread.
 */
class ScaledNcFile : public netCDF::NcFile {
public:
    /* No file open. */
    ScaledNcFile();
    /* Opens or creates the file at `path` in `mode` (netCDF::NcFile::read, write, replace,
     * newFile); throws NcException when that fails. */
    ScaledNcFile(std::string path, netCDF::NcFile::FileMode mode);

    ScaledNcVar getVar(const std::string &name, netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;

    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type) const;
    ScaledNcVar addVar(const std::string &name, const std::string &typeName, const std::string &dimName) const;
    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type, const netCDF::NcDim &dim) const;
    ScaledNcVar addVar(const std::string &name, const std::string &typeName,
                       const std::vector<std::string> &dimNames) const;
    ScaledNcVar addVar(const std::string &name, const netCDF::NcType &type,
                       const std::vector<netCDF::NcDim> &dims) const;

    std::multimap<std::string, ScaledNcVar>
    getVars(netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;
    std::set<ScaledNcVar> getVars(const std::string &name,
                                  netCDF::NcGroup::Location location = netCDF::NcGroup::Current) const;

    std::multimap<std::string, ScaledNcGroup>
    getGroups(netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;
    std::set<ScaledNcGroup> getGroups(const std::string &name,
                                      netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;
    ScaledNcGroup getGroup(const std::string &name,
                           netCDF::NcGroup::GroupLocation location = netCDF::NcGroup::ChildrenGrps) const;

    /* The parent of the root group: always a null group. */
    ScaledNcGroup getParentGroup() const;
    ScaledNcGroup addGroup(const std::string &name) const;
};

#endif /* KELVANE_SCALED_NC_FILE_H */
