#include "attribute_order.h"

#include <hdf5.h>
#include <netcdf.h>

#include <string>
#include <vector>

namespace kelvane::cli {
namespace {

// The HDF5 file that netCDF-C opened as `path`, among the files HDF5 has open; -1 if none.
// The identifier stays HDF5's: it is not closed here.
hid_t hdf5FileOpenedAs(const std::string &path)
{
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (count <= 0) return -1;
    std::vector<hid_t> files(static_cast<size_t>(count));
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, files.size(), files.data());
    for (ssize_t i = 0; i < listed; ++i) {
        const ssize_t length = H5Fget_name(files[i], nullptr, 0);
        if (length < 0 || static_cast<size_t>(length) != path.size()) continue;
        std::string name(path.size() + 1, '\0');
        if (H5Fget_name(files[i], name.data(), name.size()) == length && name.compare(0, path.size(), path) == 0)
            return files[i];
    }
    return -1;
}

herr_t appendName(hid_t, const char *name, const H5A_info_t *, void *names)
{
    static_cast<std::vector<std::string> *>(names)->emplace_back(name);
    return 0;
}

} // namespace

std::vector<std::string> storedGlobalAttributeOrder(int ncid)
{
    std::vector<std::string> names;
    int format = 0;
    size_t length = 0;
    if (nc_inq_format_extended(ncid, &format, nullptr) != NC_NOERR || format != NC_FORMATX_NC_HDF5 ||
        nc_inq_path(ncid, &length, nullptr) != NC_NOERR)
        return names;
    std::string path(length + 1, '\0');
    if (nc_inq_path(ncid, nullptr, path.data()) != NC_NOERR) return names;
    path.resize(length);
    const hid_t file = hdf5FileOpenedAs(path);
    // The order netCDF-C reads attributes in when it opens a file.
    if (file < 0 || H5Aiterate2(file, H5_INDEX_CRT_ORDER, H5_ITER_INC, nullptr, appendName, &names) < 0)
        names.clear();
    return names;
}

} // namespace kelvane::cli
