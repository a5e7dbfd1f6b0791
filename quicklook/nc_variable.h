// A variable of an open netCDF file, found by its full path, with the attributes a quick-look
// picture reads (names, units, flags).
#ifndef KELVANE_QUICKLOOK_NC_VARIABLE_H
#define KELVANE_QUICKLOOK_NC_VARIABLE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// A dimension of a variable: its name and length.
struct Dimension {
    std::string name;
    std::size_t length = 0;
};

// One variable of a netCDF file that the caller holds open (and closes after this object is
// last used). Not for use by several threads at once.
class NcVariable {
public:
    // Finds the variable at `variablePath` ("sst", "geophysical_data/sst" or
    // "/geophysical_data/sst") in the open file `ncid` (kelvane::findVariable). Throws its
    // VariablePathError (a kelvane::Error) when the path is malformed or finds nothing.
    NcVariable(int ncid, const std::string &variablePath);

    int group() const { return group_; }
    int id() const { return varid_; }
    int type() const { return type_; } // netCDF type code
    const std::string &name() const { return name_; }
    const std::vector<Dimension> &dimensions() const { return dims_; }

    // A text attribute of the variable; nothing when it is absent or not text.
    std::optional<std::string> text(const std::string &attribute) const;

    // A numeric attribute's values as doubles, or a text attribute's numbers ("1, 2, 4, 8");
    // empty when absent or not numbers.
    std::vector<double> numbers(const std::string &attribute) const;

private:
    int group_ = -1, varid_ = -1, type_ = 0;
    std::string name_;
    std::vector<Dimension> dims_;
};

} // namespace quicklook
} // namespace kelvane

#endif
