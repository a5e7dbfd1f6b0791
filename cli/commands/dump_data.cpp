#include "dump_data.h"

#include "cdl_text.h"
#include "number_text.h"

#include <netcdf.h>

#include <cmath>
#include <string>

namespace kelvane::cli {
namespace {

constexpr size_t kLineWidth = 80;

// A floating-point value as ncdump writes it; `suffix` marks single precision ("f").
std::string floating(double value, int digits, const char *suffix)
{
    if (std::isnan(value)) return std::string("NaN") + suffix;
    if (std::isinf(value)) return std::string(value > 0 ? "Infinity" : "-Infinity") + suffix;
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// A physical value: its shortest exact text (as a float when every physical value of the
// variable is one, as numpy prints it), or ncdump's words for NaN and infinities.
std::string physicalText(double value, bool single)
{
    if (!std::isfinite(value)) return floating(value, 0, "");
    return single ? shortestText(static_cast<float>(value)) : shortestText(value);
}

std::string valueText(const VariableValues &values, size_t i, bool physical)
{
    if (physical)
        return values.isMasked(i) ? "_" : physicalText(values.physical(i), values.decoding()->exactlyFloats());
    if (values.isFill(i)) return "_";
    switch (values.type()) {
    case NC_STRING: return cdlQuoted(values.text(i));
    case NC_FLOAT: return floating(values.number(i), 7, "f");
    case NC_DOUBLE: return floating(values.number(i), 15, "");
    case NC_UBYTE:
    case NC_USHORT:
    case NC_UINT:
    case NC_UINT64: return std::to_string(values.unsignedValue(i));
    default: return std::to_string(values.signedValue(i));
    }
}

// The items of a listing and how many of them make one line: every value, rows of the last
// dimension; for text, one string per row of the last dimension, each on a line of its own.
struct Items {
    std::vector<std::string> texts;
    size_t perRow = 0; // 0: all on the declaration's line
};

Items itemsOf(const VariableValues &values, bool physical)
{
    Items items;
    const std::vector<size_t> &shape = values.shape();
    if (values.type() == NC_CHAR) {
        const size_t length = shape.empty() ? 1 : shape.back();
        for (size_t start = 0; start < values.count(); start += length) {
            std::string row;
            for (size_t k = 0; k < length; ++k) row += values.character(start + k);
            row.erase(row.find_last_not_of('\0') + 1);
            items.texts.push_back(cdlQuoted(row));
        }
        items.perRow = shape.size() >= 2 ? 1 : 0;
        return items;
    }
    for (size_t i = 0; i < values.count(); ++i) items.texts.push_back(valueText(values, i, physical));
    items.perRow = shape.size() >= 2 ? shape.back() : 0;
    return items;
}

// Writes items separated by ", ", wrapping as ncdump does: an item whose text with its
// separator would take the line past kLineWidth - 2 columns starts a new line, indented by
// four spaces, and the separator before the line break keeps its space.
class WrappedLine {
public:
    WrappedLine(FILE *out, const std::string &start) : out_(out), column_(start.size())
    {
        std::fputs(start.c_str(), out_);
    }
    // Adds `item`, followed by ", " unless it is the line's last.
    void add(const std::string &item, bool last)
    {
        const std::string chunk = last ? item : item + ", ";
        if (column_ > indent_ && column_ + chunk.size() > kLineWidth - 2) {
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
    size_t indent_ = 0;
};

void printVariable(FILE *out, const VariableRef &ref, bool physical)
{
    const std::string name = ref.path.substr(1);
    int type = NC_NAT;
    nc_inq_vartype(ref.grpid, ref.varid, &type);
    if (!isReadableType(type)) {
        std::fprintf(out, "\n // %s: values of a user-defined type are not shown\n", name.c_str());
        return;
    }
    // Text has no physical form: it is listed as it is.
    const bool decoded = physical && type != NC_CHAR && type != NC_STRING;
    const VariableValues values(ref.grpid, ref.varid, decoded, name);
    const Items items = itemsOf(values, decoded);
    std::fputc('\n', out);
    if (items.perRow == 0) {
        WrappedLine line(out, " " + name + " = ");
        for (size_t k = 0; k < items.texts.size(); ++k) line.add(items.texts[k], k + 1 == items.texts.size());
        std::fputs(items.texts.empty() ? ";\n" : " ;\n", out);
        return;
    }
    std::fprintf(out, " %s =\n", name.c_str());
    for (size_t start = 0; start < items.texts.size(); start += items.perRow) {
        WrappedLine line(out, "  ");
        for (size_t k = start; k < start + items.perRow; ++k)
            line.add(items.texts[k], k + 1 == start + items.perRow);
        std::fputs(start + items.perRow < items.texts.size() ? ",\n" : " ;\n", out);
    }
    if (items.texts.empty()) std::fputs("  ;\n", out);
}

} // namespace

void printData(FILE *out, const std::vector<VariableRef> &variables, bool physical)
{
    std::fputs("data:\n", out);
    for (const VariableRef &ref : variables) printVariable(out, ref, physical);
}

} // namespace kelvane::cli
