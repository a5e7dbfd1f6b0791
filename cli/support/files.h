// Opening the files the commands read.
#pragma once

#include <string>

namespace kelvane::cli {

// Opens `path` read-only into `ncid`. Returns the netCDF status; on failure also prints
// "kelvane: cannot open PATH: REASON" on standard error.
int openReadOnly(const std::string &path, int &ncid);

} // namespace kelvane::cli
