// Lines over a geographic quick-look map: the graticule, national borders and shorelines,
// drawn with Cairo within the map's frame.
#ifndef KELVANE_QUICKLOOK_OVERLAY_H
#define KELVANE_QUICKLOOK_OVERLAY_H

#include "picture.h"

#include <cairo.h>

namespace kelvane {
namespace quicklook {

// The map pixel position (from the picture's top left corner, pixel centres at .5) of a
// latitude and longitude on `picture`'s geographic map; the longitude as the map's box has
// it (not wrapped).
double overlayX(const Picture &picture, double longitude);
double overlayY(const Picture &picture, double latitude);

// Draws `picture.overlay` onto the picture being drawn in `cr`, over the map's pixels and
// clipped to the map: graticule first, then borders, then shorelines on top. Leaves `cr`'s
// state as it found it.
void drawMapOverlay(cairo_t *cr, const Picture &picture);

} // namespace quicklook
} // namespace kelvane

#endif
