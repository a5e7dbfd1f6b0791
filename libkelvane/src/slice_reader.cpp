// slice_reader: slices of a numeric variable, read in bounded bands and decoded by its
// PhysicalDecoding.
#include <kelvane/slice_reader.h>

#include "detail/nc_check.h"
#include "detail/nc_lists.h"
#include "grid_axes.h"

#include <netcdf.h>

#include <algorithm>
#include <limits>

namespace kelvane {
namespace {

// Stored values read per netCDF call: bounds the temporary buffer of a large read.
constexpr std::size_t kReadBufferBytes = std::size_t(4) << 20;

using Cause = GridSamplerError::Cause;
using detail::checkNetcdf;

// The report of a failed netCDF call: GridSamplerError (cause File) "WHAT: REASON".
detail::Thrown<GridSamplerError, Cause> fails(std::string what)
{
    return detail::orThrow<GridSamplerError>(std::move(what), Cause::File);
}

// The decoding of a variable, its refusals as GridSamplerError.
PhysicalDecoding decodingOf(int group, int varid, const std::string &label)
{
    // Runs inside SliceReader's member initialiser list, so a refusal here means that no reader
    // comes into being. Exceptions of other kinds, such as std::bad_alloc, pass through unchanged.
    try {
        return PhysicalDecoding(group, varid, label);
    } catch (const std::invalid_argument &e) { // not numbers, or a packing that is not one number
        throw GridSamplerError(Cause::Grid, e.what());
    } catch (const std::runtime_error &e) {
        throw GridSamplerError(Cause::File, e.what());
    }
}

} // namespace

OpenNcFile::OpenNcFile(const std::string &path) : path_(path)
{
    // When this throws, the destructor does not run, so nc_close is never called with an id that
    // was not opened.
    checkNetcdf(nc_open(path.c_str(), NC_NOWRITE, &ncid_), fails("cannot open " + path));
}

OpenNcFile::~OpenNcFile()
{
    // The status is dropped because a destructor must not throw; the file was opened with
    // NC_NOWRITE, so no written data depends on it.
    nc_close(ncid_);
}

// `file` is copied, not moved, into the delegated call: the lambda reads it by reference, and the
// order in which arguments are evaluated is unspecified, so a move could leave it null there.
SliceReader::SliceReader(std::shared_ptr<const OpenNcFile> file, const std::string &variable)
    : SliceReader(
          file,
          [&] {
              detail::GridSlice found;
              detail::findVariable(file->id(), variable, file->path(), found);
              return Location{found.group, found.varid};
          }(),
          variable)
{}

SliceReader::SliceReader(std::shared_ptr<const OpenNcFile> file, int group, int varid, const std::string &label)
    : SliceReader(std::move(file), Location{group, varid}, label)
{}

// Both public constructors end here. Holding `file_` keeps the netCDF file open for as long as the
// reader lives, which `group_` and `varid_` need to stay valid.
SliceReader::SliceReader(std::shared_ptr<const OpenNcFile> file, Location at, const std::string &label)
    : file_(std::move(file)), group_(at.group), varid_(at.varid), label_(label),
      decoding_(decodingOf(at.group, at.varid, label))
{
    std::vector<int> dimids;
    checkNetcdf(detail::variableDimensionIds(group_, varid_, dimids),
                fails("cannot inquire the dimensions of " + label_));
    // Entries are added in the variable's own dimension order, so index d means the same in
    // `shape_`, `dimensions_`, `start` and `count`. A scalar leaves both lists empty.
    for (const int dimid : dimids) {
        char name[NC_MAX_NAME + 1] = "";
        std::size_t length = 0;
        checkNetcdf(nc_inq_dim(group_, dimid, name, &length), fails("cannot inquire the dimensions of " + label_));
        dimensions_.push_back(name);
        shape_.push_back(length);
    }
}

std::size_t SliceReader::sliceSize(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count) const
{
    // Must come first: the loop below indexes `start` and `count` by the rank of `shape_`.
    if (start.size() != shape_.size() || count.size() != shape_.size())
        throw GridSamplerError(Cause::Index, "slice of " + label_ + ": " + std::to_string(start.size()) +
                                                 " starts and " + std::to_string(count.size()) + " counts for " +
                                                 std::to_string(shape_.size()) + " dimensions");
    std::size_t values = 1;
    for (std::size_t d = 0; d < shape_.size(); ++d) {
        // Subtracting instead of adding start and count avoids wrap-around. With length 10 and
        // start 8, a count of 2 passes and 3 throws; start 10 is accepted only with count 0.
        if (start[d] > shape_[d] || count[d] > shape_[d] - start[d])
            throw GridSamplerError(Cause::Index, "slice of " + label_ + ": indices " + std::to_string(start[d]) +
                                                     " + " + std::to_string(count[d]) + " of dimension " +
                                                     dimensions_[d] + " go beyond its length " +
                                                     std::to_string(shape_[d]));
        // Tests the product before forming it; the zero check also guards the division.
        if (count[d] != 0 && values > std::numeric_limits<std::size_t>::max() / count[d])
            throw GridSamplerError(Cause::Index, "slice of " + label_ + ": more values than memory holds");
        values *= count[d];
    }
    return values;
}

void SliceReader::readStored(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                             void *out) const
{
    // The indices are checked even for an empty slice, which then returns without touching `out`.
    if (sliceSize(start, count) == 0) return;
    checkNetcdf(nc_get_vara(group_, varid_, start.data(), count.data(), out),
                fails("cannot read the values of " + label_));
}

template <typename Out>
void SliceReader::readAs(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count, Out *out) const
{
    if (sliceSize(start, count) == 0) return;
    // Bands along the first dimension that spans more than one index: the dimensions before
    // it span one, so that each band is one run of `out`.
    const std::size_t outer = static_cast<std::size_t>(
        std::find_if(count.begin(), count.end(), [](std::size_t c) { return c > 1; }) - count.begin());
    // Also taken by a scalar, whose empty `count` makes both sides 0.
    if (outer == count.size()) { // a single value
        std::vector<unsigned char> stored(decoding_.storedSize());
        readStored(start, count, stored.data());
        decoding_.toPhysical(stored.data(), 1, out);
        return;
    }
    std::size_t inner = 1; // values per index of the outer dimension
    for (std::size_t d = outer + 1; d < count.size(); ++d) inner *= count[d];
    const std::size_t size = decoding_.storedSize();
    // For counts {1, 3000, 4000} of 2-byte values, `inner` is 4000 and a band 4194304 / 2 / 4000 =
    // 524 rows, so six reads, the last of 380. The minimum of 1 lets a single row larger than the
    // buffer limit still be read whole. `inner` is not zero, since empty slices returned above.
    const std::size_t band = std::max<std::size_t>(1, kReadBufferBytes / size / inner);
    std::vector<unsigned char> stored(std::min(band, count[outer]) * inner * size);
    std::vector<std::size_t> bandStart = start, bandCount = count;
    for (std::size_t done = 0; done < count[outer];) {
        bandCount[outer] = std::min(band, count[outer] - done);
        bandStart[outer] = start[outer] + done;
        readStored(bandStart, bandCount, stored.data());
        // The offset counts values, not bytes. If a later band fails, the earlier ones have
        // already been written to `out`.
        decoding_.toPhysical(stored.data(), bandCount[outer] * inner, out + done * inner);
        done += bandCount[outer];
    }
}

// `out` must have room for the product of `count`, in row-major order with the last dimension
// varying fastest.
void SliceReader::readPhysical(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                               double *out) const
{
    readAs(start, count, out);
}

void SliceReader::readPhysical(const std::vector<std::size_t> &start, const std::vector<std::size_t> &count,
                               float *out) const
{
    readAs(start, count, out);
}

} // namespace kelvane
