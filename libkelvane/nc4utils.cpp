// netCDF status reporters, and the in-memory group tree with its text dump.
#include "nc4utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void print_status(int status, int line, const char *file)
{
    std::fprintf(stderr, "line %d of %s: %s\n", line, file, nc_strerror(status));
    std::fflush(stderr);
}

// ---- failures of the tree operations: one message, then exit status 1 ----------------

[[noreturn]] void fail_nc(int status, const char *file, int line)
{
    std::fprintf(stderr, "-E- %s:%d: %s\n", file, line, nc_strerror(status));
    std::fflush(stderr);
    std::exit(1);
}

[[noreturn]] void fail_allocation(const char *file, int line)
{
    std::fprintf(stderr, "-E- %s:%d: Memory allocation error.\n", file, line);
    std::fflush(stderr);
    std::exit(1);
}

void check_nc(int status, const char *file, int line)
{
    if (status != NC_NOERR) fail_nc(status, file, line);
}

// count * size + extra bytes from malloc. Sizes that overflow or exceed what an object
// may span fail like an exhausted heap. Zero bytes is a valid request: it gets one byte so
// that the result is never NULL.
void *allocate(size_t count, size_t size, size_t extra, const char *file, int line)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        fail_allocation(file, line);
    void *block = std::malloc(bytes ? bytes : 1);
    if (!block) fail_allocation(file, line);
    return block;
}

#define NC_TRY(call) check_nc((call), __FILE__, __LINE__)
#define ALLOCATE(type, count, extra) \
    static_cast<type *>(allocate((count), sizeof(type), (extra), __FILE__, __LINE__))
#define ALLOCATE_BYTES(count, size) allocate((count), (size), 0, __FILE__, __LINE__)

// ---- values that hold pointers (strings, variable-length types) ----------------------
// netCDF hands such values back with pointers into memory it allocated. The tree keeps
// them self-contained instead: the values and everything they point to are copied into one
// block, so that releasing a buffer with free() releases all of it, even after the file
// is closed.

size_t aligned(size_t bytes)
{
    const size_t unit = alignof(std::max_align_t);
    return (bytes + unit - 1) / unit * unit;
}

// Copies `bytes` from `source` to the arena (when there is one) and returns where the copy
// is; either way adds the aligned size to `total`.
void *move_piece(const void *source, size_t bytes, char **arena, size_t *total)
{
    *total += aligned(bytes);
    if (!arena) return const_cast<void *>(source);
    std::memcpy(*arena, source, bytes);
    void *copy = *arena;
    *arena += aligned(bytes);
    return copy;
}

// Walks the out-of-line content of `count` values of `type` at `values`. Without an arena
// it only adds up the bytes that content needs; with one it copies the content into the
// arena and repoints the values at the copies. Returns the bytes needed.
size_t relocate(int ncid, nc_type type, char *values, size_t count, char **arena)
{
    size_t total = 0;
    if (type == NC_STRING) {
        char **texts = reinterpret_cast<char **>(values);
        for (size_t i = 0; i < count; ++i)
            if (texts[i]) texts[i] = static_cast<char *>(move_piece(texts[i], std::strlen(texts[i]) + 1, arena, &total));
        return total;
    }
    if (type <= NC_MAX_ATOMIC_TYPE) return 0;

    size_t size = 0, nfields = 0;
    nc_type base = NC_NAT;
    int type_class = 0;
    NC_TRY(nc_inq_user_type(ncid, type, nullptr, &size, &base, &nfields, &type_class));
    if (type_class == NC_VLEN) {
        size_t base_size = 0;
        NC_TRY(nc_inq_type(ncid, base, nullptr, &base_size));
        nc_vlen_t *vlens = reinterpret_cast<nc_vlen_t *>(values);
        for (size_t i = 0; i < count; ++i) {
            if (vlens[i].len == 0 || !vlens[i].p) {
                if (arena) vlens[i].p = nullptr;
                continue;
            }
            void *content = move_piece(vlens[i].p, vlens[i].len * base_size, arena, &total);
            if (arena) vlens[i].p = content;
            total += relocate(ncid, base, static_cast<char *>(content), vlens[i].len, arena);
        }
    } else if (type_class == NC_COMPOUND) {
        for (int field = 0; field < static_cast<int>(nfields); ++field) {
            size_t offset = 0;
            nc_type field_type = NC_NAT;
            int field_ndims = 0;
            int field_shape[NC_MAX_VAR_DIMS];
            NC_TRY(nc_inq_compound_field(ncid, type, field, nullptr, &offset, &field_type, &field_ndims,
                                         field_shape));
            if (field_type != NC_STRING && field_type <= NC_MAX_ATOMIC_TYPE) continue;
            size_t elements = 1;
            for (int d = 0; d < field_ndims; ++d) elements *= static_cast<size_t>(field_shape[d]);
            for (size_t i = 0; i < count; ++i)
                total += relocate(ncid, field_type, values + i * size + offset, elements, arena);
        }
    }
    return total;
}

// Returns `values` (count values of `type`, fixed part `bytes` long, from malloc) in a form
// that owns everything it points to. Fixed-size atomic values come back unchanged; the
// others are copied into one new block and netCDF's memory behind the originals released.
void *make_self_contained(int ncid, nc_type type, void *values, size_t count, size_t bytes)
{
    if (type != NC_STRING && type <= NC_MAX_ATOMIC_TYPE) return values;
    char *original = static_cast<char *>(values);
    const size_t content = relocate(ncid, type, original, count, nullptr);
    char *block = static_cast<char *>(ALLOCATE_BYTES(aligned(bytes) + content, 1));
    std::memcpy(block, original, bytes);
    char *arena = block + aligned(bytes);
    relocate(ncid, type, block, count, &arena);
    NC_TRY(nc_reclaim_data(ncid, type, original, count));
    std::free(original);
    return block;
}

// ---- loading ---------------------------------------------------------------------------

dim_nc_t *load_dims(int grpid, int *count)
{
    int n = 0;
    NC_TRY(nc_inq_dimids(grpid, &n, nullptr, 0));
    *count = n > 0 ? n : 0;
    if (n <= 0) return nullptr;
    int *ids = ALLOCATE(int, n, 0);
    NC_TRY(nc_inq_dimids(grpid, nullptr, ids, 0));
    dim_nc_t *dims = ALLOCATE(dim_nc_t, n, 0);
    for (int i = 0; i < n; ++i) NC_TRY(nc_inq_dim(grpid, ids[i], dims[i].name, &dims[i].len));
    std::free(ids);
    return dims;
}

void load_att(int grpid, int varid, int number, att_nc_t *att)
{
    NC_TRY(nc_inq_attname(grpid, varid, number, att->name));
    NC_TRY(nc_inq_att(grpid, varid, att->name, &att->type, &att->nvals));
    size_t size = 0;
    NC_TRY(nc_inq_type(grpid, att->type, nullptr, &size));
    const bool text = att->type == NC_CHAR;
    att->data = ALLOCATE_BYTES(text ? att->nvals + 1 : att->nvals, size);
    NC_TRY(nc_get_att(grpid, varid, att->name, att->data));
    if (text) static_cast<char *>(att->data)[att->nvals] = '\0';
    att->data = make_self_contained(grpid, att->type, att->data, att->nvals, att->nvals * size);
}

att_nc_t *load_atts(int grpid, int varid, int *count)
{
    int n = 0;
    NC_TRY(nc_inq_varnatts(grpid, varid, &n));
    *count = n > 0 ? n : 0;
    if (n <= 0) return nullptr;
    att_nc_t *atts = ALLOCATE(att_nc_t, n, 0);
    for (int i = 0; i < n; ++i) load_att(grpid, varid, i, &atts[i]);
    return atts;
}

void load_var(int grpid, int varid, var_nc_t *var)
{
    var->grpid = grpid;
    var->varid = varid;
    var->data = nullptr;
    var->dims = nullptr;
    NC_TRY(nc_inq_var(grpid, varid, var->name, &var->type, &var->ndims, var->dimids, &var->natts));
    if (var->ndims > 0) {
        var->dims = ALLOCATE(dim_nc_t, var->ndims, 0);
        for (int j = 0; j < var->ndims; ++j)
            NC_TRY(nc_inq_dim(grpid, var->dimids[j], var->dims[j].name, &var->dims[j].len));
    }
    var->atts = load_atts(grpid, varid, &var->natts);
}

var_nc_t *load_vars(int grpid, int *count)
{
    int n = 0;
    NC_TRY(nc_inq_varids(grpid, &n, nullptr));
    *count = n > 0 ? n : 0;
    if (n <= 0) return nullptr;
    int *ids = ALLOCATE(int, n, 0);
    NC_TRY(nc_inq_varids(grpid, nullptr, ids));
    var_nc_t *vars = ALLOCATE(var_nc_t, n, 0);
    for (int i = 0; i < n; ++i) load_var(grpid, ids[i], &vars[i]);
    std::free(ids);
    return vars;
}

// ---- lookups ---------------------------------------------------------------------------

int find_id(int ncid, int *id, const char *names[], int (*inquire)(int, const char *, int *), int not_found)
{
    int status = not_found;
    for (const char **name = names; name && *name; ++name) {
        status = inquire(ncid, *name, id);
        if (status == NC_NOERR) return NC_NOERR;
    }
    return status;
}

// ---- text ------------------------------------------------------------------------------

// The longest text of one value, so that a value and its ", " separator fit in 64 bytes.
constexpr size_t kValueRoom = 62;

// Writes value i of the array as text at `out` (at most kValueRoom characters and a NUL);
// returns the number of characters written.
size_t format_value(char *out, const void *data, nc_type type, size_t nvals, size_t i)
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

char *format_text(char *text, size_t nvals)
{
    text[nvals] = '\0';
    const size_t length = std::strlen(text);
    char *out = static_cast<char *>(allocate(nvals, 1, 3, __FILE__, __LINE__));
    out[0] = '"';
    std::memcpy(out + 1, text, length);
    out[length + 1] = '"';
    out[length + 2] = '\0';
    return out;
}

// The name printed for a variable's type: the table's for atomic types, netCDF's own name
// for a user-defined one, "notype" when netCDF cannot tell.
const char *type_label(const var_nc_t &var, char (&buffer)[NC_MAX_NAME + 1])
{
    if (var.type >= 0 && var.type <= NC_MAX_ATOMIC_TYPE) return typename_nc[var.type];
    if (nc_inq_type(var.grpid, var.type, buffer, nullptr) == NC_NOERR) return buffer;
    return typename_nc[NC_NAT];
}

} // namespace

extern "C" {

void check_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    print_status(status, line, file);
    std::exit(1);
}

void report_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    print_status(status, line, file);
}

const char *const typename_nc[13] = {"notype", "byte",  "char",   "short", "int",    "float", "double",
                                     "ubyte",  "ushort", "uint", "int64", "uint64", "string"};

// ---- loading ---------------------------------------------------------------------------

int load_grp_nc(grp_nc_t *grp)
{
    const int grpid = grp->grpid;
    NC_TRY(nc_inq_grpname(grpid, grp->name));
    // The counts kept beside the arrays are those of the inquiries that sized them.
    grp->dims = load_dims(grpid, &grp->ndims);
    grp->atts = load_atts(grpid, NC_GLOBAL, &grp->natts);
    grp->vars = load_vars(grpid, &grp->nvars);

    int n = 0;
    NC_TRY(nc_inq_grps(grpid, &n, nullptr));
    grp->ngrps = n > 0 ? n : 0;
    grp->grps = nullptr;
    if (n <= 0) return 0;
    int *ids = ALLOCATE(int, n, 0);
    NC_TRY(nc_inq_grps(grpid, nullptr, ids));
    grp->grps = ALLOCATE(grp_nc_t, n, 0);
    for (int i = 0; i < n; ++i) {
        grp->grps[i].grpid = ids[i];
        load_grp_nc(&grp->grps[i]);
    }
    std::free(ids);
    return 0;
}

dim_nc_t *load_grpdims(int grpid)
{
    int count = 0;
    return load_dims(grpid, &count);
}

att_nc_t *load_atts_nc(int grpid, int varid)
{
    int count = 0;
    return load_atts(grpid, varid, &count);
}

var_nc_t *load_vars_nc(int grpid)
{
    int count = 0;
    return load_vars(grpid, &count);
}

// ---- releasing -------------------------------------------------------------------------

void free_dims_nc(dim_nc_t *dims)
{
    std::free(dims);
}

void free_atts_nc(att_nc_t *atts, int natts)
{
    if (!atts) return;
    for (int i = 0; i < natts; ++i) {
        std::free(atts[i].data);
        atts[i].data = nullptr;
    }
    std::free(atts);
}

void free_vars_nc(var_nc_t *vars, int nvars)
{
    if (!vars) return;
    for (int i = 0; i < nvars; ++i) {
        free_dims_nc(vars[i].dims);
        free_atts_nc(vars[i].atts, vars[i].natts);
        std::free(vars[i].data);
        vars[i].data = nullptr;
    }
    std::free(vars);
}

void free_grp_nc(grp_nc_t *grp)
{
    if (!grp) return;
    free_dims_nc(grp->dims);
    free_vars_nc(grp->vars, grp->nvars);
    free_atts_nc(grp->atts, grp->natts);
    if (grp->grps) {
        for (int i = 0; i < grp->ngrps; ++i) free_grp_nc(&grp->grps[i]);
        std::free(grp->grps);
    }
    grp->dims = nullptr;
    grp->vars = nullptr;
    grp->atts = nullptr;
    grp->grps = nullptr;
    grp->ndims = grp->nvars = grp->natts = grp->ngrps = 0;
}

// ---- lookups ---------------------------------------------------------------------------

int find_dimid_nc(int ncid, int *dimid, const char *names[])
{
    return find_id(ncid, dimid, names, nc_inq_dimid, NC_EBADDIM);
}

int find_varid_nc(int ncid, int *varid, const char *names[])
{
    return find_id(ncid, varid, names, nc_inq_varid, NC_ENOTVAR);
}

var_nc_t *find_var_byname_nc(const char *varname, const char *grpname, grp_nc_t grp)
{
    for (int i = 0; i < grp.ngrps; ++i) {
        grp_nc_t &child = grp.grps[i];
        if (std::strcmp(child.name, grpname) != 0) continue;
        for (int j = 0; j < child.nvars; ++j)
            if (std::strcmp(child.vars[j].name, varname) == 0) return &child.vars[j];
        return nullptr;
    }
    return nullptr;
}

// ---- reading data ----------------------------------------------------------------------

int readall_var(var_nc_t *var)
{
    if (!var) {
        std::printf("-E- readall_var - Hey, you passed in a NULL pointer.\n");
        std::exit(1);
    }
    if (var->ndims <= 0) return 0;
    size_t size = 0;
    NC_TRY(nc_inq_type(var->grpid, var->type, nullptr, &size));
    // The extent recorded at load time: the buffer is sized for it and the read stays
    // within it even if an unlimited dimension has grown since.
    size_t start[NC_MAX_VAR_DIMS] = {0};
    size_t extent[NC_MAX_VAR_DIMS];
    size_t count = 1;
    for (int j = 0; j < var->ndims; ++j) {
        extent[j] = var->dims[j].len;
        if (__builtin_mul_overflow(count, extent[j], &count)) fail_allocation(__FILE__, __LINE__);
    }
    // Cleared first: netCDF may report success yet leave elements beyond a variable's
    // stored extent unset (seen for strings along an unlimited dimension grown by another
    // variable), and for pointer-holding types those elements are followed afterwards.
    void *data = ALLOCATE_BYTES(count, size);
    std::memset(data, 0, count * size);
    NC_TRY(nc_get_vara(var->grpid, var->varid, start, extent, data));
    std::free(var->data);
    var->data = make_self_contained(var->grpid, var->type, data, count, count * size);
    return 0;
}

// ---- text dump -------------------------------------------------------------------------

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
        std::printf("\t%s %s", type_label(var, user_type), var.name);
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
    if (type == NC_CHAR) return format_text(static_cast<char *>(data), nvals);
    // 64 bytes per value and its separator, and one for the terminating NUL.
    char *out = static_cast<char *>(allocate(nvals, kValueRoom + 2, 1, __FILE__, __LINE__));
    size_t used = 0;
    out[0] = '\0';
    for (size_t i = 0; i < nvals; ++i) {
        used += format_value(out + used, data, type, nvals, i);
        if (i + 1 < nvals) {
            std::memcpy(out + used, ", ", 3);
            used += 2;
        }
    }
    return out;
}

} // extern "C"
