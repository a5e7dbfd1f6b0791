// tree_json: a netCDF group tree as one JSON document, written with RapidJSON's writer.
#include <kelvane/tree_json.h>

#include <kelvane/nc4utils.h>
#include <kelvane/number_text.h>
#include <kelvane/variable_values.h>
#include <kelvane/error.h>
#include "detail/nc_lists.h"
#include "detail/nc_types.h"
#include "detail/nc_check.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kelvane {

namespace {

using detail::checkNetcdf;
using detail::orThrow;

// Length of the valid UTF-8 sequence at text[0], or 0 when it is not one.
size_t utf8SequenceLength(const unsigned char *text, size_t left)
{
    const unsigned char c = text[0];
    // The lead byte gives the length: 0xE2 shifted right by 4 is 0xE, so three bytes. A
    // continuation byte (0x80 to 0xBF) matches no pattern and gives 0, as do 0xF8 and above.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Checked before the loop reads further bytes, so a sequence cut off by the end of the text is
    // refused, not read past.
    if (length == 0 || length > left) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((text[k] & 0xC0) != 0x80) return 0;
    // 0xC0 and 0xC1 could only encode values below 0x80, which fit in one byte.
    if (length == 2 && c < 0xC2) return 0; // overlong
    if (length == 3) {
        // The last byte's six bits are left out, since the limits below fall on multiples of 64.
        // ED A0 80 gives 0xD000 + 0x800 = 0xD800, a surrogate, and is refused.
        const unsigned code = ((c & 0x0Fu) << 12) | ((text[1] & 0x3Fu) << 6);
        if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return 0; // overlong or a surrogate
    }
    if (length == 4) {
        // Two bytes are enough to test the range, whose bounds are multiples of 0x1000. F4 90 80
        // 80 gives 0x100000 + 0x10000 = 0x110000, past the last code point.
        const unsigned code = ((c & 0x07u) << 18) | ((text[1] & 0x3Fu) << 12);
        if (code < 0x10000 || code > 0x10FFFF) return 0;
    }
    return length;
}

// Walks the text one sequence at a time and stops at the first bad one; empty text counts as
// valid.
bool isUtf8(const char *text, size_t length)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        const size_t n = utf8SequenceLength(bytes + i, length - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The text as UTF-8: unchanged when it is valid UTF-8, else each byte as U+0000..U+00FF.
std::string utf8Text(const char *text, size_t length)
{
    // The choice is made for the whole text: one invalid byte has all of it converted byte by
    // byte, including any sequences in it that were valid by themselves.
    if (isUtf8(text, length)) return std::string(text, length);
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two bytes hold U+0080 to U+00FF: 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// True when the number text has neither a fraction nor an exponent ("12", "-0").
bool looksIntegral(const char *first, const char *last)
{
    // Letters would fail this test too, but floating() has dealt with NaN and the infinities
    // before it asks.
    return std::all_of(first, last, [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// The characters of RapidJSON's writer, handed to the std::ostream in blocks of 64 KiB
// rather than one call per character.
class BlockStream {
public:
    using Ch = char;
    explicit BlockStream(std::ostream &out) : out_(out) {}
    // Hands over the last, partly filled block, so the object must be destroyed before anything
    // else is written to the same ostream.
    ~BlockStream() { Flush(); }
    BlockStream(const BlockStream &) = delete;
    BlockStream &operator=(const BlockStream &) = delete;

    void Put(char c)
    {
        // Flushing before the store keeps the index inside the buffer; a buffer that has just
        // become full waits for the next character or an explicit Flush.
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
    void Flush()
    {
        out_.write(buffer_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream &out_;
    char buffer_[1 << 16];
    size_t used_ = 0;
};

std::string typeName(int grpid, nc_type type)
{
    // The built-in types index the name table directly; a type defined in the file has a higher id
    // and is looked up by its name through the group.
    if (type >= NC_NAT && type <= NC_STRING) return typename_nc[type];
    char name[NC_MAX_NAME + 1] = "";
    checkNetcdf(nc_inq_type(grpid, type, name, nullptr), orThrow<Error>("type"));
    return name;
}

// Walks a group depth first and emits the JSON as it goes, so no document is built in memory. It
// is a template because RapidJSON's Writer and PrettyWriter have no virtual functions: calls
// through a Writer reference would bypass the indentation of PrettyWriter. group() and groups()
// call each other, which gives a child group the same four keys as the root. Variables picked by
// `withData` also get their values, loaded through VariableValues and written by one recursive
// pass over the shape.
template <typename Writer>
class TreeWriter {
public:
    // Keeps references to the writer and the selection, so both must outlive this object.
    TreeWriter(Writer &writer, const std::vector<VariableRef> &withData, bool physical)
        : w_(writer), withData_(withData), physical_(physical)
    {}

    void group(int grpid)
    {
        w_.StartObject();
        key("dimensions");
        dimensions(grpid);
        key("variables");
        variables(grpid);
        key("attributes");
        int natts = 0;
        // The count is asked for separately because the loaded array comes without one, and
        // attributes() needs it both to loop and to release.
        checkNetcdf(nc_inq_varnatts(grpid, NC_GLOBAL, &natts), orThrow<Error>("attributes"));
        attributes(grpid, load_atts_nc(grpid, NC_GLOBAL), natts);
        key("groups");
        groups(grpid);
        w_.EndObject();
    }

private:
    // Names skip the utf8Text conversion that string() applies, as netCDF keeps names in UTF-8.
    // The size is passed along, so RapidJSON does not measure the text.
    void key(const std::string &name) { w_.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size())); }
    void string(const std::string &text)
    {
        // The explicit size lets a NUL inside the text come out as an escape instead of ending the
        // string.
        const std::string utf8 = utf8Text(text.data(), text.size());
        w_.String(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()));
    }

    // A float (`single`) or double as the shortest text that reads back as it; a double
    // with no fraction or exponent gets ".0", as RapidJSON writes doubles, so that readers
    // keep it a floating-point number.
    void floating(double value, bool single)
    {
        // JSON has no number for NaN or the infinities, so they become strings; a reader of
        // floating-point data has to accept both kinds.
        if (std::isnan(value)) {
            w_.String("NaN");
            return;
        }
        if (std::isinf(value)) {
            w_.String(value > 0 ? "Infinity" : "-Infinity");
            return;
        }
        // The two extra characters are room for the ".0" added below. No terminator is needed, as
        // the length comes from `end`.
        char text[kShortestTextRoom + 2];
        // Narrowing back to float matters for the text: 0.1f widened to double would print as
        // 0.10000000149011612, while the float prints as 0.1.
        char *end = single ? writeShortest(text, static_cast<float>(value)) : writeShortest(text, value);
        if (!single && looksIntegral(text, end)) {
            *end++ = '.';
            *end++ = '0';
        }
        // RawValue copies the text unchecked, which is why non-finite values must have returned by
        // now.
        w_.RawValue(text, static_cast<size_t>(end - text), rapidjson::kNumberType);
    }

    void dimensions(int grpid)
    {
        std::vector<int> dimids, unlimited;
        checkNetcdf(detail::dimensionIds(grpid, dimids), orThrow<Error>("dimensions"));
        checkNetcdf(detail::unlimitedDimensionIds(grpid, unlimited), orThrow<Error>("unlimited dimensions"));
        w_.StartObject();
        for (int dimid : dimids) {
            char name[NC_MAX_NAME + 1] = "";
            size_t length = 0;
            checkNetcdf(nc_inq_dim(grpid, dimid, name, &length), orThrow<Error>("dimension"));
            key(name);
            w_.StartObject();
            key("length");
            w_.Uint64(length);
            key("unlimited");
            // A netCDF-4 group may have several unlimited dimensions, so each id is looked up in a
            // list.
            w_.Bool(std::find(unlimited.begin(), unlimited.end(), dimid) != unlimited.end());
            w_.EndObject();
        }
        w_.EndObject();
    }

    // Writes and releases the attribute array `atts` of `natts` records.
    void attributes(int grpid, att_nc_t *atts, int natts)
    {
        // The deleter captures the count because free_atts_nc needs it along with the pointer.
        std::unique_ptr<att_nc_t, std::function<void(att_nc_t *)>> owned(
            atts, [natts](att_nc_t *a) { free_atts_nc(a, natts); });
        w_.StartObject();
        for (int i = 0; i < natts; ++i) {
            const att_nc_t &att = atts[i];
            key(att.name);
            w_.StartObject();
            key("type");
            string(typeName(grpid, att.type));
            key("data");
            attributeData(att);
            w_.EndObject();
        }
        w_.EndObject();
    }

    void attributeData(const att_nc_t &att)
    {
        // A char attribute is one string of `nvals` characters, not an array of them.
        if (att.type == NC_CHAR) {
            string(std::string(static_cast<const char *>(att.data), att.nvals));
            return;
        }
        // The type name has been written by then, so a reader can still tell what the null stands
        // for.
        if (!isReadableType(att.type)) {
            w_.Null();
            return;
        }
        // A single value is still wrapped, as in [5], unlike a scalar variable, whose value is
        // written bare.
        w_.StartArray();
        // The first callback gets a tag carrying the C type of a numeric attribute; the second
        // handles strings, whose elements are pointers to char.
        detail::visitNcType(
            att.type,
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                for (size_t i = 0; i < att.nvals; ++i) number(element<T>(att.data, i));
            },
            [&] {
                for (size_t i = 0; i < att.nvals; ++i) text(element<const char *>(att.data, i));
            });
        w_.EndArray();
    }

    template <typename T>
    static T element(const void *data, size_t i)
    {
        T value;
        // Copying the bytes reads the untyped buffer without assuming its alignment for T.
        std::memcpy(&value, static_cast<const char *>(data) + i * sizeof(T), sizeof(T));
        return value;
    }

    // One number of an attribute, in the JSON kind of its C type.
    template <typename T>
    void number(T value)
    {
        // The floating-point test must come first, since is_signed is also true for float and
        // double. Small integers widen to int or unsigned, so a signed char of 65 is written as
        // 65, not as "A".
        if constexpr (std::is_floating_point_v<T>)
            floating(value, std::is_same_v<T, float>);
        else if constexpr (std::is_signed_v<T> && sizeof(T) <= sizeof(int))
            w_.Int(value);
        else if constexpr (std::is_signed_v<T>)
            w_.Int64(value);
        else if constexpr (sizeof(T) <= sizeof(unsigned))
            w_.Uint(value);
        else
            w_.Uint64(value);
    }

    // One string of an NC_STRING attribute; null for a null pointer.
    void text(const char *value)
    {
        // Building a std::string from a null pointer is undefined, so null is sorted out before
        // string() is called.
        if (value)
            string(value);
        else
            w_.Null();
    }

    bool hasData(int grpid, int varid) const
    {
        // Both ids are compared because variable ids start again from 0 in each group.
        for (const VariableRef &ref : withData_)
            if (ref.grpid == grpid && ref.varid == varid) return true;
        return false;
    }

    void variables(int grpid)
    {
        int nvars = 0;
        // With a null array the call returns just the count, which the loop and free_vars_nc both
        // need.
        checkNetcdf(nc_inq_varids(grpid, &nvars, nullptr), orThrow<Error>("variables"));
        var_nc_t *vars = load_vars_nc(grpid);
        std::unique_ptr<var_nc_t, std::function<void(var_nc_t *)>> owned(
            vars, [nvars](var_nc_t *v) { free_vars_nc(v, nvars); });
        w_.StartObject();
        for (int i = 0; i < nvars; ++i) {
            var_nc_t &var = vars[i];
            key(var.name);
            w_.StartObject();
            key("type");
            string(typeName(grpid, var.type));
            key("dimensions");
            w_.StartArray();
            for (int d = 0; d < var.ndims; ++d) string(var.dims[d].name);
            w_.EndArray();
            key("attributes");
            attributes(grpid, var.atts, var.natts);
            var.atts = nullptr; // released by attributes()
            var.natts = 0;
            // An unselected variable has no "data" key at all, whereas a selected one of an
            // unreadable type has "data": null.
            if (hasData(grpid, var.varid)) {
                key("data");
                data(grpid, var);
            }
            w_.EndObject();
        }
        w_.EndObject();
    }

    void data(int grpid, const var_nc_t &var)
    {
        if (!isReadableType(var.type)) {
            w_.Null();
            return;
        }
        // Text has no packing to undo, so it is loaded raw even when physical values are asked
        // for.
        const bool decoded = physical_ && var.type != NC_CHAR && var.type != NC_STRING;
        const VariableValues values(grpid, var.varid, decoded, var.name);
        // One counter runs through the whole recursion, as the values lie flat with the last
        // dimension varying fastest.
        size_t next = 0;
        if (values.type() == NC_CHAR)
            textRows(values, 0, next);
        else
            nested(values, 0, next);
    }

    // The values of dimensions `dim` onward, as nested arrays; `next` is the next value.
    void nested(const VariableValues &values, size_t dim, size_t &next)
    {
        // Reached at once for a scalar, which is written without brackets. For shape 2 x 3 the
        // counter goes 0 to 5 and gives [[v0,v1,v2],[v3,v4,v5]]; a dimension of length 0 gives [].
        if (dim == values.shape().size()) {
            value(values, next++);
            return;
        }
        w_.StartArray();
        for (size_t k = 0; k < values.shape()[dim]; ++k) nested(values, dim + 1, next);
        w_.EndArray();
    }

    // Like nested, but the last dimension of a char variable forms one string.
    void textRows(const VariableValues &values, size_t dim, size_t &next)
    {
        const size_t rank = values.shape().size();
        // Rank 0 needs its own test, as dim + 1 would be 1 and not match; a scalar char becomes a
        // string of one character.
        if (rank == 0 || dim + 1 == rank) {
            const size_t length = rank == 0 ? 1 : values.shape().back();
            std::string row;
            for (size_t k = 0; k < length; ++k) row += values.character(next++);
            // Strips the NUL padding at the end but keeps NULs further in and trailing spaces. For
            // a row of NULs alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the
            // row becomes empty.
            row.erase(row.find_last_not_of('\0') + 1);
            string(row);
            return;
        }
        w_.StartArray();
        for (size_t k = 0; k < values.shape()[dim]; ++k) textRows(values, dim + 1, next);
        w_.EndArray();
    }

    void value(const VariableValues &values, size_t i)
    {
        const nc_type type = values.type();
        // NC_CHAR needs no test here, unlike in data(), because char variables go through
        // textRows.
        const bool decoded = physical_ && type != NC_STRING;
        // Null stands for a masked value in physical mode, but for a fill value when raw values or
        // strings are written.
        if (decoded ? values.isMasked(i) : values.isFill(i))
            w_.Null();
        else if (type == NC_STRING)
            values.isNullText(i) ? static_cast<void>(w_.Null()) : string(values.text(i));
        else if (decoded)
            floating(values.physical(i), values.decoding()->exactlyFloats());
        else if (type == NC_FLOAT || type == NC_DOUBLE)
            floating(values.number(i), type == NC_FLOAT);
        else if (type == NC_UBYTE || type == NC_USHORT || type == NC_UINT || type == NC_UINT64)
            w_.Uint64(values.unsignedValue(i));
        else
            w_.Int64(values.signedValue(i));
    }

    void groups(int grpid)
    {
        std::vector<int> grpids;
        checkNetcdf(detail::childGroupIds(grpid, grpids), orThrow<Error>("groups"));
        w_.StartObject();
        for (int child : grpids) {
            char name[NC_MAX_NAME + 1] = "";
            checkNetcdf(nc_inq_grpname(child, name), orThrow<Error>("group name"));
            key(name);
            // The recursion ends at groups without children, which write an empty "groups" object.
            group(child);
        }
        w_.EndObject();
    }

    Writer &w_;
    const std::vector<VariableRef> &withData_;
    bool physical_;
};

// Deduces the writer's type, so that both branches of writeTreeJson share one call.
template <typename Writer>
void writeWith(Writer &writer, int ncid, const std::vector<VariableRef> &withData, bool physical)
{
    TreeWriter<Writer>(writer, withData, physical).group(ncid);
}

// A numeric variable whose values cannot be decoded (a packing attribute that is not one
// number) is refused before anything of the document is written.
void refuseUndecodable(const std::vector<VariableRef> &withData)
{
    for (const VariableRef &ref : withData) {
        nc_type type = NC_NAT;
        checkNetcdf(nc_inq_vartype(ref.grpid, ref.varid, &type), orThrow<Error>("variable type"));
        // The conditions pick the variables that data() would decode; user-defined types and text
        // are passed over. The PhysicalDecoding is discarded at once, as only its throwing matters
        // here.
        const detail::NcTypeRow *row = detail::findNcType(type);
        if (row != nullptr && row->size != 0 && type != NC_CHAR && type != NC_STRING)
            PhysicalDecoding(ref.grpid, ref.varid, ref.path);
    }
}

} // namespace

// Selects and checks the variables first, so that an unknown name or an undecodable variable
// throws with `out` still untouched. A netCDF error met later, during the walk, can leave part of
// the document in `out`. The caller keeps ownership of `ncid`.
void writeTreeJson(std::ostream &out, int ncid, const TreeJsonOptions &options)
{
    std::vector<std::string> unmatched;
    const std::vector<VariableRef> withData = selectVariables(ncid, options.dataVariables, &unmatched);
    if (!unmatched.empty()) throw std::invalid_argument("no variable named " + unmatched.front());
    if (options.physical) refuseUndecodable(withData);
    {
        // Held on the heap because of its 64 KiB buffer. The enclosing block destroys the writer
        // and then the stream, which flushes the rest of the document before the line feed is
        // written.
        auto stream = std::make_unique<BlockStream>(out);
        if (options.pretty) {
            rapidjson::PrettyWriter<BlockStream> writer(*stream);
            writer.SetIndent(' ', 2);
            // Keeps arrays on one line while objects are indented, so long data does not take a
            // line per value.
            writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
            writeWith(writer, ncid, withData, options.physical);
        } else {
            rapidjson::Writer<BlockStream> writer(*stream);
            writeWith(writer, ncid, withData, options.physical);
        }
    }
    out << '\n';
}

std::string treeJson(const std::string &path, const TreeJsonOptions &options)
{
    int ncid = -1;
    // A failed open throws ahead of the try block, when there is no file to close.
    checkNetcdf(nc_open(path.c_str(), NC_NOWRITE, &ncid), orThrow<Error>("cannot open " + path));
    std::ostringstream out;
    // The handler closes the file before passing the exception on, since a plain netCDF id has no
    // destructor to do it.
    try {
        writeTreeJson(out, ncid, options);
    } catch (...) {
        nc_close(ncid);
        throw;
    }
    nc_close(ncid);
    return out.str();
}

} // namespace kelvane
