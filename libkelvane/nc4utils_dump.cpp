// The text dump of nc4utils: the group tree printed as CDL-like text, and values as text.
#include "nc4utils.h"

#include "detail/nc4utils_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The longest text of one value, so that a value and its ", " separator fit in 64 bytes.
constexpr size_t kValueRoom = 62;

// Writes value i of the array as text at `out` (at most kValueRoom characters and a NUL);
// returns the number of characters written.
size_t formatValue(char *out, const void *data, nc_type type, size_t nvals, size_t i)
{
    int n = 0;
    switch (type) {
    case NC_BYTE: n = std::snprintf(out, kValueRoom + 1, "%db", static_cast<const signed char *>(data)[i]); break;
    case NC_SHORT: n = std::snprintf(out, kValueRoom + 1, "%ds", static_cast<const short *>(data)[i]); break;
    case NC_INT: n = std::snprintf(out, kValueRoom + 1, "%d", static_cast<const int *>(data)[i]); break;
    case NC_FLOAT:
        n = std::snprintf(out, kValueRoom + 1, "%gf", static_cast<double>(static_cast<const float *>(data)[i]));
        break;
    case NC_DOUBLE: n = std::snprintf(out, kValueRoom + 1, "%g", static_cast<const double *>(data)[i]); break;
    case NC_UBYTE: n = std::snprintf(out, kValueRoom + 1, "%uUB", static_cast<const unsigned char *>(data)[i]); break;
    case NC_USHORT:
        n = std::snprintf(out, kValueRoom + 1, "%huUS", static_cast<const unsigned short *>(data)[i]);
        break;
    case NC_UINT: n = std::snprintf(out, kValueRoom + 1, "%uU", static_cast<const unsigned *>(data)[i]); break;
    default:
        n = std::snprintf(out, kValueRoom + 1, "\tvalue of unknown type %d, nvals %d)", static_cast<int>(type),
                          static_cast<int>(nvals));
        break;
    }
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

// The name printed for a variable's type: the table's for atomic types, netCDF's own name
// for a user-defined one, "notype" when netCDF cannot tell.
const char *typeLabel(const var_nc_t &var, char (&buffer)[NC_MAX_NAME + 1])
{
    if (var.type >= 0 && var.type <= NC_MAX_ATOMIC_TYPE) return typename_nc[var.type];
    if (nc_inq_type(var.grpid, var.type, buffer, nullptr) == NC_NOERR) return buffer;
    return typename_nc[NC_NAT];
}

} // namespace

extern "C" {

const char *const typename_nc[13] = {"notype", "byte",  "char",   "short", "int",    "float", "double",
                                     "ubyte",  "ushort", "uint", "int64", "uint64", "string"};

void print_grp_nc(grp_nc_t grp)
{
    std::printf("\ngroup: %s {\n", grp.name);
    if (grp.ndims >= 1) {
        std::fputs("dimensions:\n", stdout);
        print_dims_nc(grp.dims, grp.ndims);
    }
    if (grp.nvars >= 1) {
        std::fputs("variables:\n", stdout);
        print_vars_nc(grp.vars, grp.nvars);
    }
    if (grp.natts >= 1) {
        std::fputs("\n// attributes:\n", stdout);
        print_atts_nc(grp.atts, grp.natts, "");
    }
    for (int i = 0; i < grp.ngrps; ++i) print_grp_nc(grp.grps[i]);
    std::printf("} // group %s\n\n", grp.name);
    std::fflush(stdout);
}

void print_dims_nc(dim_nc_t *dims, int ndims)
{
    for (int i = 0; i < ndims; ++i) std::printf("\t%s = %zu ;\n", dims[i].name, dims[i].len);
}

void print_vars_nc(var_nc_t *vars, int nvars)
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
        print_atts_nc(var.atts, var.natts, var.name);
    }
}

void print_atts_nc(att_nc_t *atts, int natts, const char *owner)
{
    for (int i = 0; i < natts; ++i) {
        if (atts[i].nvals == 0) continue;
        char *text = format_ncval(atts[i].data, atts[i].type, atts[i].nvals);
        std::printf("\t\t%s:%s = %s ;\n", owner, atts[i].name, text);
        std::free(text);
    }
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
