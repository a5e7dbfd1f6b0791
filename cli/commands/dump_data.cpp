#include "dump_data.h"

#include <kelvane/cdl_text.h>

#include <netcdf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace kelvane::cli {
namespace {

constexpr size_t kLineWidth = 80;

// A float or double in the fewest significant digits that read back as exactly it, in the
// notation of ncdump's "%.7g" for floats and "%.15g" for doubles: fixed when the decimal
// exponent is from -4 to 6 (14 for doubles: "100000", "0.0001", "-0"), else with an
// exponent ("1e+30"). Wherever ncdump's text reads back as the value with no digit more than
// needed, it is the same text; where it does not read back, this one has the digits ncdump
// leaves out (the float 0.123456791 is "0.12345679", ncdump writes "0.1234568"). NaN and
// infinities are written as ncdump writes them, with "f" after a float's.
template <typename Float>
std::string fullText(Float value)
{
    constexpr bool single = std::is_same_v<Float, float>;
    constexpr int precision = single ? 7 : 15;
    if (!std::isfinite(value)) return cdlNotFinite(value, single);
    char text[64]; // room for either notation of any float or double
    char *end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const char *mark = std::find(text, end, 'e') + 1; // "d.ddde+XX"
    int exponent = 0;
    std::from_chars(mark + (*mark == '+'), end, exponent);
    if (exponent >= -4 && exponent < precision)
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

// A physical value: in a float's digits when every physical value of the variable is a
// float, else in a double's; NaN and infinities without the float's "f".
std::string physicalText(double value, bool single)
{
    if (!std::isfinite(value)) return cdlNotFinite(value, false);
    return single ? fullText(static_cast<float>(value)) : fullText(value);
}

std::string valueText(const VariableValues &values, size_t i, bool physical)
{
    if (physical)
        return values.isMasked(i) ? "_" : physicalText(values.physical(i), values.decoding()->exactlyFloats());
    if (values.isFill(i)) return "_";
    switch (values.type()) {
    case NC_STRING: return cdlQuoted(values.text(i));
    case NC_FLOAT: return fullText(static_cast<float>(values.number(i)));
    case NC_DOUBLE: return fullText(values.number(i));
    case NC_UBYTE:
    case NC_USHORT:
    case NC_UINT:
    case NC_UINT64: return std::to_string(values.unsignedValue(i));
    default: return std::to_string(values.signedValue(i));
    }
}

// Writes items separated by ", ", wrapping as ncdump does: an item whose text with its
// separator would take the line past kLineWidth - 2 columns starts a new line, indented by
// four spaces, and the separator before the line break keeps its space. Text (char) rows
// are never wrapped, as ncdump leaves them.
class WrappedLine {
public:
    WrappedLine(FILE *out, const std::string &start, bool wraps) : out_(out), column_(start.size()), wraps_(wraps)
    {
        std::fputs(start.c_str(), out_);
    }
    // Adds `item`, followed by ", " unless it is the line's last.
    void add(const std::string &item, bool last)
    {
        const std::string chunk = last ? item : item + ", ";
        if (wraps_ && column_ > indent_ && column_ + chunk.size() > kLineWidth - 2) {
            std::fputs("\n    ", out_);
            column_ = 4;
            indent_ = 4;
        }
        std::fputs(chunk.c_str(), out_);
        column_ += chunk.size();
    }

private:
    FILE *out_;
    size_t column_;
    bool wraps_;
    size_t indent_ = 0;
};

// The listing of one variable, written item by item as its values are read block by block:
// every value, or for text one string per row of the last dimension; a scalar or a single
// dimension on the declaration's line, else one row of the last dimension per line.
class VariableListing {
public:
    VariableListing(FILE *out, const std::string &name, const std::vector<size_t> &shape, bool text)
        : out_(out), name_(name), wraps_(!text)
    {
        size_t values = 1;
        for (size_t length : shape) values *= length;
        const size_t rowLength = shape.empty() ? 1 : shape.back();
        items_ = text ? (rowLength == 0 ? 0 : values / rowLength) : values;
        perRow_ = shape.size() >= 2 ? (text ? 1 : shape.back()) : 0;
        if (perRow_ == 0) {
            line_.emplace(out_, " " + name_ + " = ", wraps_);
        } else {
            std::fprintf(out_, " %s =\n", name_.c_str());
        }
    }

    // Adds the next item.
    void add(const std::string &item)
    {
        const bool lastOfAll = written_ + 1 == items_;
        if (perRow_ == 0) {
            line_->add(item, lastOfAll);
        } else {
            const bool lastOfRow = (written_ + 1) % perRow_ == 0;
            if (written_ % perRow_ == 0) line_.emplace(out_, "  ", wraps_);
            line_->add(item, lastOfRow);
            if (lastOfRow) std::fputs(lastOfAll ? " ;\n" : ",\n", out_);
        }
        ++written_;
    }

    // Ends the listing once every item is added.
    void finish()
    {
        if (perRow_ == 0)
            std::fputs(items_ == 0 ? ";\n" : " ;\n", out_);
        else if (items_ == 0)
            std::fputs("  ;\n", out_);
    }

private:
    FILE *out_;
    std::string name_;
    bool wraps_;
    size_t items_ = 0;
    size_t perRow_ = 0; // items per line; 0: all on the declaration's line
    size_t written_ = 0;
    std::optional<WrappedLine> line_;
};

// Adds the items of one block of values to the listing: each value, or for text each row of
// the last dimension (`rowLength` characters) as one quoted string without its NUL padding.
void addItems(VariableListing &listing, const VariableValues &values, size_t rowLength, bool physical)
{
    if (values.type() != NC_CHAR) {
        for (size_t i = 0; i < values.count(); ++i) listing.add(valueText(values, i, physical));
        return;
    }
    std::string row;
    for (size_t start = 0; start + rowLength <= values.count(); start += rowLength) {
        row.clear();
        for (size_t k = 0; k < rowLength; ++k) row += values.character(start + k);
        row.erase(row.find_last_not_of('\0') + 1);
        listing.add(cdlQuoted(row));
    }
}

void printVariable(FILE *out, const VariableRef &ref, bool physical)
{
    const std::string name = ref.path.substr(1);
    int type = NC_NAT, ndims = 0;
    nc_inq_var(ref.grpid, ref.varid, nullptr, &type, &ndims, nullptr, nullptr);
    if (!isReadableType(type)) {
        std::fprintf(out, "\n // %s: values of a user-defined type are not shown\n", name.c_str());
        return;
    }
    // Text has no physical form: it is listed as it is.
    const bool decoded = physical && type != NC_CHAR && type != NC_STRING;
    std::vector<int> dimids(static_cast<size_t>(ndims));
    nc_inq_vardimid(ref.grpid, ref.varid, dimids.data());
    std::vector<size_t> shape(dimids.size(), 0);
    for (size_t d = 0; d < dimids.size(); ++d) nc_inq_dimlen(ref.grpid, dimids[d], &shape[d]);
    // A variable whose values cannot be decoded is refused before its listing begins.
    if (decoded) PhysicalDecoding(ref.grpid, ref.varid, name);
    std::fputc('\n', out);
    VariableListing listing(out, name, shape, type == NC_CHAR);
    const size_t rowLength = shape.empty() ? 1 : shape.back();
    forEachValueBlock(
        ref.grpid, ref.varid,
        [&](const VariableValues &values, size_t) { addItems(listing, values, rowLength, decoded); }, decoded, name);
    listing.finish();
}

} // namespace

void printData(FILE *out, const std::vector<VariableRef> &variables, bool physical)
{
    std::fputs("data:\n", out);
    for (const VariableRef &ref : variables) printVariable(out, ref, physical);
}

} // namespace kelvane::cli
