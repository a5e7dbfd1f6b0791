/* scaled_nc_file: files that hand out scaled variables and groups. */
#ifndef KELVANE_SCALED_NC_FILE_H
#define KELVANE_SCALED_NC_FILE_H

#include "export.h"

#include <netcdf>

#include <string>

#include "scaled_nc_group.h"
#include "scaled_nc_var.h"

/*
 * ScaledNcFile: a netCDF::NcFile whose root-group accessors return ScaledNcVar and
 * ScaledNcGroup: the accessors of ScaledNcGroup, with the same behaviour, on the file's root
 * group (kelvane::ScaledGroupAccessors, scaled_nc_group.h); getParentGroup is always a null
 * group. Opening, creating and closing are the base class's; like the base it cannot be
 * copied, and its destructor closes the file as the base's does. Exceptions of the base
 * (netCDF::exceptions::NcException) reach the caller unchanged.
 *
 * Thread safety (README): no member may run concurrently with any netCDF call.
 */
class KELVANE_API ScaledNcFile : public kelvane::ScaledGroupAccessors<netCDF::NcFile> {
public:
    /* No file open. */
    ScaledNcFile();
    /* Opens or creates the file at `path` in `mode` (netCDF::NcFile::read, write, replace,
     * newFile); throws NcException when that fails. */
    ScaledNcFile(std::string path, netCDF::NcFile::FileMode mode);
};

#endif /* KELVANE_SCALED_NC_FILE_H */
