// Shorelines and national borders for quick-look maps, from the GSHHG data in GMT's binned
// netCDF layout (Debian's gmt-gshhg-low: binned_GSHHS_c.nc, binned_border_l.nc, ...), read
// with the library's own variable reader.
//
// The files cut every line into pieces within square bins (20 degrees in the crude files,
// 10 in the low, 5 in the intermediate), numbered row by row from the north-west corner at
// 0 degrees east; each point is an unsigned 16-bit offset from its bin's south-west corner,
// 65535 being the whole bin. Shoreline pieces carry their level (1 land and ocean, 2 lakes,
// 3 islands in lakes, 4 ponds in those, 6 the Antarctic grounding line, which is not drawn:
// the ice front, level 1, is Antarctica's shoreline); border pieces theirs (1 national, 2
// internal, 3 maritime; only national borders are drawn).
//
// Thread safety: readGshhgLines reaches netCDF, which is not thread-safe; the other
// functions only look at the file system.
#ifndef KELVANE_QUICKLOOK_SHORELINES_H
#define KELVANE_QUICKLOOK_SHORELINES_H

#include "picture.h"

#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// Which lines a GSHHG file holds.
enum class GshhgKind { Shorelines, Borders };

// The directory of the GSHHG files: $KELVANE_GSHHG_DIR when set and not empty, else
// /usr/share/gmt-gshhg.
std::string gshhgDirectory();

// The GSHHG file of `kind` in `directory` for a map whose pixels span `degreesPerPixel`
// degrees of longitude: the crude data for pixels of 0.2 degrees and more, the low down to
// 0.04, the intermediate, high and full below (0.008, 0.0018), as detailed as the pixels
// show. When that file is missing, the nearest resolution there is, finer first. Throws
// QuicklookError naming the directory when there is none.
std::string gshhgFile(const std::string &directory, GshhgKind kind, double degreesPerPixel);

// The lines of `kind` in the GSHHG file `path` within `box` (each piece of a bin that
// overlaps it, whole), their longitudes moved by whole turns into the box's range, so that
// a box across 180 degrees gets its lines east of 180. A piece may be drawn twice when the
// box spans the whole turn. Throws QuicklookError naming the file when it cannot be read or
// does not hold GSHHG lines in the binned layout.
std::vector<GeoLine> readGshhgLines(const std::string &path, GshhgKind kind, const GeoExtent &box);

} // namespace quicklook
} // namespace kelvane

#endif
