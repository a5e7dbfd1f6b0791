// The text dump of nc4utils: the group tree printed as CDL-like text, and values as text.
#include <kelvane/nc4utils.h>

#include <kelvane/cdl_text.h>
#include <kelvane/number_text.h>

#include "detail/nc4utils_internal.h"
#include "detail/nc_types.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// The longest text of one value, so that a value and its ", " separator fit in 64 bytes.
constexpr size_t kValueRoom = 62;

// The dump's policy: the CDL suffix of the types whose values it prints (int64 and uint64
// values are not printed).
struct DumpedType {
    nc_type code;
    const char *suffix;
};
constexpr DumpedType kDumpedTypes[] = {
    {NC_BYTE, "b"},  {NC_SHORT, "s"},  {NC_INT, ""},      {NC_FLOAT, "f"},
    {NC_DOUBLE, ""}, {NC_UBYTE, "UB"}, {NC_USHORT, "US"}, {NC_UINT, "U"},
};

const char *dumpSuffix(nc_type type)
{
    for (const DumpedType &dumped : kDumpedTypes)
        if (dumped.code == type) return dumped.suffix;
    return nullptr;
}

// One value and its suffix at `out` (room for kValueRoom characters and a NUL), as printf's
// "%g" (of the value widened to double) or "%d"/"%u" writes it; returns its length.
template <typename T>
int printValue(char *out, T value, const char *suffix)
{
    char *const last = out + kValueRoom;
    char *end;
    if constexpr (std::is_floating_point_v<T>)
        end = std::to_chars(out, last, static_cast<double>(value), std::chars_format::general, 6).ptr;
    else
        end = std::to_chars(out, last, value).ptr;
    const size_t room = static_cast<size_t>(last - end), length = std::strlen(suffix);
    std::memcpy(end, suffix, std::min(room, length));
    end += std::min(room, length);
    *end = '\0';
    return static_cast<int>(end - out);
}

// Writes value i of the array as text at `out` (at most kValueRoom characters and a NUL);
// returns the number of characters written.
size_t formatValue(char *out, const void *data, nc_type type, size_t nvals, size_t i)
{
    const char *suffix = dumpSuffix(type);
    const auto unknown = [&] {
        return std::snprintf(out, kValueRoom + 1, "\tvalue of unknown type %d, nvals %d)", static_cast<int>(type),
                             static_cast<int>(nvals));
    };
    const int n = suffix == nullptr ? unknown()
                                    : kelvane::detail::visitNcType(
                                          type,
                                          [&](auto tag) {
                                              using T = typename decltype(tag)::type;
                                              return printValue(out, static_cast<const T *>(data)[i], suffix);
                                          },
                                          unknown);
    return n < 0 ? 0 : (static_cast<size_t>(n) < kValueRoom ? static_cast<size_t>(n) : kValueRoom);
}

char *formatText(char *text, size_t nvals)
{
    text[nvals] = '\0';
    const size_t length = std::strlen(text);
    char *out = static_cast<char *>(kelvane::detail::allocateOrFail(nvals, 1, 3, __FILE__, __LINE__));
    out[0] = '"';
    std::memcpy(out + 1, text, length);
    out[length + 1] = '"';
    out[length + 2] = '\0';
    return out;
}

// The exact text of one attribute's values: integers exactly with their CDL suffixes (int64
// "LL", uint64 "ULL"), floats and doubles as CDL literals of the shortest text that reads
// back as the same value ("f" after a float; NaNf, Infinity), strings and text quoted and escaped as ncdump writes them
// ("NIL" for a missing string; text without its trailing NUL padding, a NUL inside it as
// \000), the unknown-type text for user-defined types.
std::string exactText(const att_nc_t &att)
{
    std::string out;
    if (att.type == NC_CHAR) {
        const char *text = static_cast<const char *>(att.data);
        size_t length = att.nvals;
        while (length > 0 && text[length - 1] == '\0') --length; // padding, as ncdump leaves it out
        kelvane::appendCdlQuoted(out, text, length);
        return out;
    }
    const auto separate = [&](size_t i) {
        if (i > 0) out += ", ";
    };
    const auto numbers = [&](auto tag) {
        using T = typename decltype(tag)::type;
        for (size_t i = 0; i < att.nvals; ++i) {
            separate(i);
            T value;
            std::memcpy(&value, static_cast<const char *>(att.data) + i * sizeof(T), sizeof(T));
            if constexpr (std::is_floating_point_v<T>) {
                kelvane::appendCdlNumber(out, value);
            } else {
                const char *suffix = dumpSuffix(att.type);
                out += std::to_string(value) + (suffix ? suffix : std::is_signed_v<T> ? "LL" : "ULL");
            }
        }
    };
    const auto others = [&] {
        char text[kValueRoom + 1];
        for (size_t i = 0; i < att.nvals; ++i) {
            separate(i);
            if (att.type != NC_STRING) {
                formatValue(text, att.data, att.type, att.nvals, i);
                out += text;
                continue;
            }
            const char *value;
            std::memcpy(&value, static_cast<const char *>(att.data) + i * sizeof value, sizeof value);
            if (value)
                kelvane::appendCdlQuoted(out, value, std::strlen(value));
            else
                out += "NIL";
        }
    };
    kelvane::detail::visitNcType(att.type, numbers, others);
    return out;
}

// The name printed for a variable's type: the table's for atomic types, netCDF's own name
// for a user-defined one, "notype" when netCDF cannot tell.
const char *typeLabel(const var_nc_t &var, char (&buffer)[NC_MAX_NAME + 1])
{
    if (var.type >= 0 && var.type <= NC_MAX_ATOMIC_TYPE) return typename_nc[var.type];
    if (nc_inq_type(var.grpid, var.type, buffer, nullptr) == NC_NOERR) return buffer;
    return typename_nc[NC_NAT];
}

} // namespace

namespace kelvane::nc4utils {

void printAttributes(const att_nc_t *atts, int natts, const char *owner, bool exact)
{
    for (int i = 0; i < natts; ++i) {
        if (atts[i].nvals == 0) continue;
        if (exact) {
            std::printf("\t\t%s:%s = %s ;\n", owner, atts[i].name, exactText(atts[i]).c_str());
            continue;
        }
        char *text = format_ncval(atts[i].data, atts[i].type, atts[i].nvals);
        std::printf("\t\t%s:%s = %s ;\n", owner, atts[i].name, text);
        std::free(text);
    }
}

void printVariables(const var_nc_t *vars, int nvars, bool exact)
{
    for (int i = 0; i < nvars; ++i) {
        const var_nc_t &var = vars[i];
        char user_type[NC_MAX_NAME + 1];
        std::printf("\t%s %s", typeLabel(var, user_type), var.name);
        if (var.ndims > 0) {
            std::fputc('(', stdout);
            for (int j = 0; j < var.ndims; ++j) {
                if (j > 0) std::fputs(", ", stdout);
                std::fputs(var.dims[j].name, stdout);
            }
            std::fputc(')', stdout);
        }
        std::fputs(" ;\n", stdout);
        printAttributes(var.atts, var.natts, var.name, exact);
    }
}

void printGroupOpening(const grp_nc_t &grp, bool exact)
{
    std::printf("\ngroup: %s {\n", grp.name);
    if (grp.ndims >= 1) {
        std::fputs("dimensions:\n", stdout);
        print_dims_nc(grp.dims, grp.ndims);
    }
    if (grp.nvars >= 1) {
        std::fputs("variables:\n", stdout);
        printVariables(grp.vars, grp.nvars, exact);
    }
    if (grp.natts >= 1) {
        std::fputs("\n// attributes:\n", stdout);
        printAttributes(grp.atts, grp.natts, "", exact);
    }
}

void printGroupClosing(const char *name)
{
    std::printf("} // group %s\n\n", name);
    std::fflush(stdout);
}

} // namespace kelvane::nc4utils

extern "C" {

using kelvane::detail::kNcTypes;
const char *const typename_nc[13] = {
    kNcTypes[0].cdlName,  kNcTypes[1].cdlName,  kNcTypes[2].cdlName,  kNcTypes[3].cdlName, kNcTypes[4].cdlName,
    kNcTypes[5].cdlName,  kNcTypes[6].cdlName,  kNcTypes[7].cdlName,  kNcTypes[8].cdlName, kNcTypes[9].cdlName,
    kNcTypes[10].cdlName, kNcTypes[11].cdlName, kNcTypes[12].cdlName,
};

void print_grp_nc(grp_nc_t grp)
{
    kelvane::nc4utils::printGroupOpening(grp, false);
    for (int i = 0; i < grp.ngrps; ++i) print_grp_nc(grp.grps[i]);
    kelvane::nc4utils::printGroupClosing(grp.name);
}

void print_dims_nc(dim_nc_t *dims, int ndims)
{
    for (int i = 0; i < ndims; ++i) std::printf("\t%s = %zu ;\n", dims[i].name, dims[i].len);
}

void print_vars_nc(var_nc_t *vars, int nvars)
{
    kelvane::nc4utils::printVariables(vars, nvars, false);
}

void print_atts_nc(att_nc_t *atts, int natts, const char *owner)
{
    kelvane::nc4utils::printAttributes(atts, natts, owner, false);
}

char *format_ncval(void *data, nc_type type, size_t nvals)
{
    if (type == NC_CHAR) return formatText(static_cast<char *>(data), nvals);
    // 64 bytes per value and its separator, and one for the terminating NUL.
    char *out = static_cast<char *>(kelvane::detail::allocateOrFail(nvals, kValueRoom + 2, 1, __FILE__, __LINE__));
    size_t used = 0;
    out[0] = '\0';
    for (size_t i = 0; i < nvals; ++i) {
        used += formatValue(out + used, data, type, nvals, i);
        if (i + 1 < nvals) {
            std::memcpy(out + used, ", ", 3);
            used += 2;
        }
    }
    return out;
}

} // extern "C"
