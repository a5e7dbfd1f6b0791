// Reading GSHHG shorelines and borders from GMT's binned netCDF files.
#include "shorelines.h"

#include "quicklook.h"

#include <kelvane/slice_reader.h>
#include <kelvane/variable_values.h>

#include <netcdf.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelvane {
namespace quicklook {
namespace {

// The resolutions of the GSHHG files, coarsest first: the letter in their names and the
// finest pixel, in degrees, that each one's detail still fills.
struct Resolution {
    char letter;
    double finestPixel;
};
// Coarsest first is a rule gshhgFile relies on: it takes an index into this table and treats
// higher ones as finer.
constexpr Resolution kResolutions[] = {{'c', 0.2}, {'l', 0.04}, {'i', 0.008}, {'h', 0.0018}, {'f', 0.0}};
constexpr int kResolutionCount = sizeof kResolutions / sizeof kResolutions[0];

std::string fileName(const std::string &directory, GshhgKind kind, char letter)
{
    return directory + (kind == GshhgKind::Shorelines ? "/binned_GSHHS_" : "/binned_border_") + letter + ".nc";
}

// stat follows symbolic links, so a link to a regular file counts; a directory of that name or a
// failing stat does not.
bool isFile(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Thrown while a file's contents are checked; it carries only the reason, and readGshhgLines turns
// it into a QuicklookError that adds the path.
class BadFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every value of the integer variable `name` of the file `ncid`.
std::vector<long long> integers(int ncid, const char *name)
{
    int varid = -1;
    if (nc_inq_varid(ncid, name, &varid) != NC_NOERR) throw BadFile(std::string("no variable ") + name);
    const VariableValues values(ncid, varid);
    // The 32-bit limit keeps the sums and products formed from these values later on far inside
    // the range of long long.
    if (!isIntegerType(values.type()) || values.type() == NC_INT64 || values.type() == NC_UINT64)
        throw BadFile(std::string(name) + " does not hold integers of at most 32 bits");
    std::vector<long long> out(values.count());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<long long>(values.number(i));
    return out;
}

long long scalar(int ncid, const char *name)
{
    const std::vector<long long> values = integers(ncid, name);
    if (values.size() != 1) throw BadFile(std::string(name) + " is not one value");
    return values[0];
}

// A binned GSHHG file in memory: its bins, pieces and points.
struct Bins {
    double size = 0;                                   // degrees
    long long across = 0;                              // bins along a parallel
    // Bin b owns the consecutive pieces from firstPiece[b] to firstPiece[b] + pieces[b] - 1; each
    // piece owns a run of points in the same way.
    std::vector<long long> firstPiece, pieces;         // per bin
    std::vector<long long> firstPoint, points, levels; // per piece
    std::vector<long long> dx, dy;                     // per point, 0 to 65535 across the bin
};

// Equal lengths let later loops use one index, checked against one array, for all the arrays that
// run in parallel with it.
void requireLength(const std::vector<long long> &v, std::size_t length, const char *name)
{
    if (v.size() != length) throw BadFile(std::string(name) + " does not have one value per bin, piece or point");
}

Bins readBins(int ncid, GshhgKind kind)
{
    Bins bins;
    const long long minutes = scalar(ncid, "Bin_size_in_minutes");
    bins.across = scalar(ncid, "N_bins_in_360_longitude_range");
    const long long down = scalar(ncid, "N_bins_in_180_degree_latitude_range");
    // The test for minutes <= 0 comes first so that the remainders never divide by zero. Bins of
    // 1200 minutes (20 degrees) must come as 18 across and 9 down, which makes 162 bins.
    if (minutes <= 0 || 21600 % minutes != 0 || 10800 % minutes != 0 || bins.across != 21600 / minutes ||
        down != 10800 / minutes)
        throw BadFile("its bins do not tile the globe");
    bins.size = static_cast<double>(minutes) / 60.0;
    bins.firstPiece = integers(ncid, "Id_of_first_segment_in_a_bin");
    bins.pieces = integers(ncid, "N_segments_in_a_bin");
    const std::size_t binCount = static_cast<std::size_t>(bins.across * down);
    requireLength(bins.firstPiece, binCount, "Id_of_first_segment_in_a_bin");
    requireLength(bins.pieces, binCount, "N_segments_in_a_bin");

    bins.firstPoint = integers(ncid, "Id_of_first_point_in_a_segment");
    if (kind == GshhgKind::Shorelines) {
        // Points, level, and the entry and exit sides, in one number: points << 9 | level << 6 | ...
        const std::vector<long long> info = integers(ncid, "Embedded_npts_levels_exit_entry_for_a_segment");
        // For example 2624 is 5 << 9 | 1 << 6: five points at level 1. A negative number gets the
        // count -1, which the range check on points below refuses.
        for (const long long i : info) {
            bins.points.push_back(i < 0 ? -1 : i >> 9);
            bins.levels.push_back((i >> 6) & 7);
        }
    } else {
        bins.points = integers(ncid, "N_points_for_a_segment");
        bins.levels = integers(ncid, "Hierarchial_level_of_a_segment");
    }
    requireLength(bins.points, bins.firstPoint.size(), "the pieces' point counts");
    requireLength(bins.levels, bins.firstPoint.size(), "the pieces' levels");

    bins.dx = integers(ncid, "Relative_longitude_from_SW_corner_of_bin");
    bins.dy = integers(ncid, "Relative_latitude_from_SW_corner_of_bin");
    requireLength(bins.dy, bins.dx.size(), "Relative_latitude_from_SW_corner_of_bin");
    const long long pieceCount = static_cast<long long>(bins.firstPoint.size());
    const long long pointCount = static_cast<long long>(bins.dx.size());
    // These two loops are what allows readGshhgLines to index pieces and points without checks of
    // its own. With 10 pieces, a bin starting at 8 may have 2 (8 > 10 - 2 is false) but not 3. An
    // empty bin still needs a start from 0 to the piece count.
    for (std::size_t b = 0; b < binCount; ++b)
        if (bins.firstPiece[b] < 0 || bins.pieces[b] < 0 || bins.firstPiece[b] > pieceCount - bins.pieces[b])
            throw BadFile("bin " + std::to_string(b) + " names pieces beyond the file's");
    for (std::size_t s = 0; s < bins.firstPoint.size(); ++s)
        if (bins.firstPoint[s] < 0 || bins.points[s] < 0 || bins.firstPoint[s] > pointCount - bins.points[s])
            throw BadFile("piece " + std::to_string(s) + " names points beyond the file's");
    return bins;
}

bool drawnLevel(GshhgKind kind, long long level)
{
    return kind == GshhgKind::Shorelines ? level >= 1 && level <= 4 : level == 1;
}

// The whole turns k for which a bin from `west` to `west + size` degrees east, moved by k
// turns, overlaps the box's longitudes.
std::vector<double> turnsInto(const GeoExtent &box, double west, double size)
{
    std::vector<double> turns;
    // The bin's east edge passes box.west only for k above this quotient, so its floor lies below
    // every turn that can match. For a box from -30 to 10 and a 20-degree bin at 340, the quotient
    // is about -1.08 and first is -2; of -2 to 1 only k = -1 passes, placing the bin at -20 to 0.
    const double first = std::floor((box.west - size - west) / 360.0);
    for (int i = 0; i <= 3; ++i) { // a box spans at most one turn: at most three bins' places
        const double k = first + i;
        const double w = west + 360.0 * k;
        // Both comparisons are strict: a bin that merely touches the box's edge is left out.
        if (w < box.east && w + size > box.west) turns.push_back(k);
    }
    return turns;
}

} // namespace

std::string gshhgDirectory()
{
    const char *dir = std::getenv("KELVANE_GSHHG_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/usr/share/gmt-gshhg";
}

std::string gshhgFile(const std::string &directory, GshhgKind kind, double degreesPerPixel)
{
    // Stops at the first resolution whose finestPixel the pixel size reaches: 0.05 fails 0.2 but
    // reaches 0.04, giving 'l'. The negated comparison sends a NaN on to the finest, and the bound
    // on wanted keeps the index inside the table.
    int wanted = 0;
    while (wanted + 1 < kResolutionCount && !(degreesPerPixel >= kResolutions[wanted].finestPixel)) ++wanted;
    // The wanted resolution, then the finer ones, then the coarser ones.
    for (int i = wanted; i < kResolutionCount; ++i)
        if (isFile(fileName(directory, kind, kResolutions[i].letter)))
            return fileName(directory, kind, kResolutions[i].letter);
    // Counting down from just below wanted tries the most detailed of the coarser files first.
    for (int i = wanted - 1; i >= 0; --i)
        if (isFile(fileName(directory, kind, kResolutions[i].letter)))
            return fileName(directory, kind, kResolutions[i].letter);
    throw QuicklookError(std::string("no GSHHG ") + (kind == GshhgKind::Shorelines ? "shoreline" : "border") +
                         " data in " + directory + " (" +
                         fileName(directory, kind, '?').substr(directory.size() + 1) +
                         ", Debian package gmt-gshhg-low; KELVANE_GSHHG_DIR names another directory)");
}

std::vector<GeoLine> readGshhgLines(const std::string &path, GshhgKind kind, const GeoExtent &box)
{
    Bins bins;
    try {
        // Everything needed is copied into bins, so the file is open only inside this block and
        // the lines are built from memory.
        const OpenNcFile file(path);
        bins = readBins(file.id(), kind);
    } catch (const std::exception &e) {
        throw QuicklookError("cannot read the " +
                             std::string(kind == GshhgKind::Shorelines ? "shorelines" : "borders") + " in " +
                             path + ": " + e.what());
    }
    std::vector<GeoLine> lines;
    const double unit = bins.size / 65535.0;
    for (std::size_t b = 0; b < bins.pieces.size(); ++b) {
        // Bins run eastward from 0 degrees, row after row southward from 90 north. With 18 bins of
        // 20 degrees across, bin 25 is column 7 of row 1: west is 140 and south is 90 - 2 * 20 =
        // 50.
        const double west = static_cast<double>(static_cast<long long>(b) % bins.across) * bins.size;
        const double south = 90.0 - static_cast<double>(static_cast<long long>(b) / bins.across + 1) * bins.size;
        if (south >= box.north || south + bins.size <= box.south) continue;
        // A bin that overlaps the box at two turns is visited twice, and its pieces are then added
        // twice, 360 degrees apart.
        for (const double k : turnsInto(box, west, bins.size)) {
            const double shift = west + 360.0 * k;
            for (long long s = bins.firstPiece[b]; s < bins.firstPiece[b] + bins.pieces[b]; ++s) {
                const std::size_t piece = static_cast<std::size_t>(s);
                // A piece of fewer than two points has no segment to draw.
                if (!drawnLevel(kind, bins.levels[piece]) || bins.points[piece] < 2) continue;
                GeoLine line;
                // Points are not clipped to the box. An offset read as -1 becomes 65535 through
                // the cast, which puts the point on the bin's far edge; without the cast it would
                // land just outside the opposite one.
                for (long long i = bins.firstPoint[piece]; i < bins.firstPoint[piece] + bins.points[piece]; ++i) {
                    const std::size_t at = static_cast<std::size_t>(i);
                    // The offsets are unsigned 16-bit numbers, stored in signed shorts.
                    line.lons.push_back(shift + static_cast<double>(static_cast<std::uint16_t>(bins.dx[at])) * unit);
                    line.lats.push_back(south + static_cast<double>(static_cast<std::uint16_t>(bins.dy[at])) * unit);
                }
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

} // namespace quicklook
} // namespace kelvane
