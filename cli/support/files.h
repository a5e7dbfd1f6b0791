// Opening the files the commands read.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvane::cli {

// What a file of this mode is, for messages: "a directory", "a FIFO", "a character device"...
const char *fileKind(mode_t mode);

// True when `path` is a regular file that can be read; otherwise prints
// "kelvane: cannot open PATH: REASON" (for a directory, or a file that cannot be opened) or
// "kelvane: PATH: not a regular file (KIND)" on standard error and returns false. A FIFO
// or a device is refused without being waited on.
bool isReadableInput(const std::string &path);

// True when the file `path` can be created: its directory exists and can be written.
// Otherwise prints "kelvane: cannot create PATH: DIRECTORY: REASON" on standard error and
// returns false.
bool isCreatable(const std::string &path);

// Opens `path` read-only into `ncid`. Returns the netCDF status; on failure also prints
// "kelvane: cannot open PATH: REASON" on standard error.
int openReadOnly(const std::string &path, int &ncid);

} // namespace kelvane::cli
