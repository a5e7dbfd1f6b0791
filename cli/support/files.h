// Opening the files the commands read.
#pragma once

#include <string>

namespace kelvane::cli {

// True when `path` is a file that can be read; otherwise prints
// "kelvane: cannot open PATH: REASON" on standard error and returns false.
bool isReadableInput(const std::string &path);

// True when the file `path` can be created: its directory exists and can be written.
// Otherwise prints "kelvane: cannot create PATH: DIRECTORY: REASON" on standard error and
// returns false.
bool isCreatable(const std::string &path);

// Opens `path` read-only into `ncid`. Returns the netCDF status; on failure also prints
// "kelvane: cannot open PATH: REASON" on standard error.
int openReadOnly(const std::string &path, int &ncid);

} // namespace kelvane::cli
