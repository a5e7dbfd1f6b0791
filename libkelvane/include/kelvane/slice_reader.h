// slice_reader: rectangular slices of one numeric netCDF variable (a start and a count in
// each of its dimensions), read as physical values through its PhysicalDecoding
// (physical_values.h: fill, missing_value and valid range masked, then unpacked), or as the
// numbers stored. The grid sampler, the swaths and the quick looks read their values
// through it.
//
// Thread safety (README): the members of a SliceReader but its reads may run concurrently.
#ifndef KELVANE_SLICE_READER_H
#define KELVANE_SLICE_READER_H

#include "export.h"

#include "grid_sampler.h"
#include "physical_values.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

// A netCDF file open read-only, closed when the object is destroyed; shared
// (std::shared_ptr) by the readers that read from it. Not copyable.
class KELVANE_API OpenNcFile {
public:
    // Opens `path` read-only. Throws GridSamplerError (cause File) "cannot open PATH: REASON"
    // with netCDF's reason.
    explicit OpenNcFile(const std::string &path);
    ~OpenNcFile();
    OpenNcFile(const OpenNcFile &) = delete;
    OpenNcFile &operator=(const OpenNcFile &) = delete;

    int id() const { return ncid_; }                  // netCDF id of the file's root group
    const std::string &path() const { return path_; } // as given to the constructor

private:
    int ncid_ = -1;
    std::string path_;
};

// Reads slices of one numeric variable of an open file. Holds the file open as long as it
// lives; copies share the file and the decoding.
class KELVANE_API SliceReader {
public:
    // The variable at the full path `variable` of `file` ("sst", "geophysical_data/sst";
    // a leading "/" is optional). Throws GridSamplerError: cause Variable when the group or
    // the variable is missing ("FILE has no variable V", "FILE has no group G (for variable
    // V)"), Grid when its type is not a number or a packing attribute is not one number
    // (PhysicalDecoding's message), File when netCDF cannot inquire it.
    SliceReader(std::shared_ptr<const OpenNcFile> file, const std::string &variable);
    // Variable `varid` of group `group` of `file`; `label` names it in messages (its path).
    // Throws as above, but for the lookup.
    SliceReader(std::shared_ptr<const OpenNcFile> file, int group, int varid, const std::string &label);

    int group() const { return group_; }
    int varid() const { return varid_; }
    const std::string &label() const { return label_; }
    // The dimensions' names and lengths, in the variable's order, when the reader was made;
    // empty for a scalar.
    const std::vector<std::string> &dimensions() const { return dimensions_; }
    const std::vector<std::size_t> &shape() const { return shape_; }
    // How the stored values read as physical values (type, fill, packing).
    const PhysicalDecoding &decoding() const { return decoding_; }

    // Reads the slice that starts at index start[d] and spans count[d] indices in each
    // dimension d (one entry per dimension each, none for a scalar) into `out`, which the
    // caller owns and sizes for the product of the counts: in netCDF's row-major order, the
    // last dimension fastest. readPhysical writes physical values (NaN where masked), reading
    // at most 4 MiB of stored values per netCDF call; readStored writes the stored numbers
    // as nc_get_vara gives them, decoding().storedSize() bytes each. A zero count reads
    // nothing. Throws GridSamplerError: cause Index when start and count do not have one
    // entry per dimension or the slice reaches beyond a dimension's length in shape()
    // ("slice of V: ..."), File when netCDF cannot read it ("cannot read the values of V:
    // REASON"); the values read before a failure stay in `out`.
    void readPhysical(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                      double *out) const;
    void readPhysical(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count, float *out) const;
    void readStored(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count, void *out) const;

private:
    struct Location {
        int group, varid;
    };
    SliceReader(std::shared_ptr<const OpenNcFile> file, Location at, const std::string &label);
    // Checks a slice against the shape; returns its number of values.
    std::size_t sliceSize(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count) const;
    template <typename Out>
    void readAs(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count, Out *out) const;

    std::shared_ptr<const OpenNcFile> file_;
    int group_ = -1;
    int varid_ = -1;
    std::string label_;
    std::vector<std::string> dimensions_;
    std::vector<std::size_t> shape_;
    PhysicalDecoding decoding_;
};

} // namespace kelvane

#endif // KELVANE_SLICE_READER_H
