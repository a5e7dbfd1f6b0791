// The one check of the status that a netCDF call returns.
//
//     checkNetcdf(nc_inq_varid(group, name, &varid));                        // ends the process
//     checkNetcdf(nc_inq_varid(group, name, &varid), orThrow<Error>("cannot find " + name));
//
// NC_NOERR returns at once; any other status goes to the report given, which never returns:
// it ends the process through the failure handler (failure.h), or throws. The reports are the
// forms the library's messages take, TEXT being netCDF's own (nc_strerror) for the status; the
// located ones take the file and line of the call that names them.
#pragma once

#include "failure.h"

#include <netcdf.h>

#include <string>
#include <tuple>
#include <utility>

namespace kelvane::detail {

// "-E- FILE:LINE: TEXT\n" on standard error, exit 1 (handle_nc_error's form).
class Located {
public:
    Located(const char *file = __builtin_FILE(), int line = __builtin_LINE()) : file_(file), line_(line) {}
    [[noreturn]] void operator()(int status) const { failNetcdf(status, file_, line_); }

private:
    const char *file_;
    int line_;
};

// "line LINE of FILE: TEXT\n" on standard error, exit 1 (check_err's form).
class LineOfFile {
public:
    LineOfFile(const char *file = __builtin_FILE(), int line = __builtin_LINE()) : file_(file), line_(line) {}
    [[noreturn]] void operator()(int status) const;

private:
    const char *file_;
    int line_;
};

// "-E- FILE LINE: TEXT for NAME\n" on standard output, exit 1: the definition of the variable
// or attribute NAME (createNCDF's form); without a name "-E- FILE LINE: TEXT \n".
class OnStandardOutput {
public:
    explicit OnStandardOutput(const char *name = nullptr, const char *file = __builtin_FILE(),
                              int line = __builtin_LINE())
        : name_(name), file_(file), line_(line)
    {}
    [[noreturn]] void operator()(int status) const { failNetcdfFor(status, file_, line_, name_); }

private:
    const char *name_;
    const char *file_;
    int line_;
};

// Throws E(args..., "WHAT: TEXT"): a failure that the caller of a C++ interface may recover
// from. Made by orThrow.
template <typename E, typename... Args>
class Thrown {
public:
    Thrown(std::string what, Args... args) : what_(std::move(what)), args_(std::move(args)...) {}
    [[noreturn]] void operator()(int status) const
    {
        const std::string message = what_ + ": " + nc_strerror(status);
        std::apply([&](const Args &...args) -> void { throw E(args..., message); }, args_);
        __builtin_unreachable();
    }

private:
    std::string what_;
    std::tuple<Args...> args_;
};

// The report that throws E(args..., "WHAT: TEXT"): orThrow<GridSamplerError>("cannot read x",
// Cause::File) throws GridSamplerError(Cause::File, "cannot read x: TEXT").
template <typename E, typename... Args>
Thrown<E, Args...> orThrow(std::string what, Args... args)
{
    return Thrown<E, Args...>(std::move(what), std::move(args)...);
}

// Returns when `status` is NC_NOERR; otherwise `report` reports it and does not return.
template <typename Report = Located>
inline void checkNetcdf(int status, const Report &report = Report())
{
    if (status != NC_NOERR) report(status);
}

} // namespace kelvane::detail
