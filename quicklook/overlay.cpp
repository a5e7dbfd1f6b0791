// Drawing the graticule, borders and shorelines over a geographic map.
#include "overlay.h"

#include <cmath>

namespace kelvane {
namespace quicklook {
namespace {

// Strokes with whatever colour, width and dash the caller has set on the context. Coordinates are
// paired by index, up to the shorter of the two arrays.
void strokeLines(cairo_t *cr, const Picture &p, const std::vector<GeoLine> &lines)
{
    for (const GeoLine &line : lines) {
        for (std::size_t i = 0; i < line.lats.size() && i < line.lons.size(); ++i) {
            const double x = overlayX(p, line.lons[i]), y = overlayY(p, line.lats[i]);
            if (i == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr); // one line at a time: a long path would make Cairo's tessellation slow
    }
}

void drawGraticule(cairo_t *cr, const Picture &p)
{
    const MapFrame &f = p.frame;
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.8);
    cairo_set_line_width(cr, 1.0);
    // Whole-pixel lines, one pixel wide, on the pixels of the axes' ticks.
    for (const double lon : longitudeTicks(p.axes.geo, f)) {
        // Centres the line in its pixel column: x = 120.3 becomes 120.5, and a width of 1 then
        // fills exactly 120 to 121. On a whole number it would smear over two columns.
        const double x = std::floor(overlayX(p, lon)) + 0.5;
        cairo_move_to(cr, x, f.y);
        cairo_line_to(cr, x, f.y + f.height);
    }
    for (const double lat : latitudeTicks(p.axes.geo, f)) {
        const double y = std::floor(overlayY(p, lat)) + 0.5;
        cairo_move_to(cr, f.x, y);
        cairo_line_to(cr, f.x + f.width, y);
    }
    // All lines go into a single stroke, so the translucent grey is not painted twice where they
    // cross.
    cairo_stroke(cr);
}

} // namespace

// Linear from the west edge: with west -10, east 30, frame x 50 and width 400, longitude 0 lands
// at 50 + 10 / 40 * 400 = 150.
double overlayX(const Picture &p, double longitude)
{
    const GeoExtent &g = p.axes.geo;
    return p.frame.x + (longitude - g.west) / (g.east - g.west) * p.frame.width;
}

// Measured down from the north edge, since y grows downwards.
double overlayY(const Picture &p, double latitude)
{
    const GeoExtent &g = p.axes.geo;
    return p.frame.y + (g.north - latitude) / (g.north - g.south) * p.frame.height;
}

void drawMapOverlay(cairo_t *cr, const Picture &p)
{
    const MapOverlay &o = p.overlay;
    if (!o.graticule && o.borders.empty() && o.shorelines.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, p.frame.x, p.frame.y, p.frame.width, p.frame.height);
    // Lines may run beyond the box, so drawing is limited to the frame. Clipping also clears the
    // rectangle from the path, so it is never stroked.
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Caps apply to each dash too: at width 0.8 they add 0.4 at both ends, narrowing the border
    // gaps from 2 to 1.2 pixels.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (o.graticule) drawGraticule(cr, p);
    if (!o.borders.empty()) {
        const double dashes[] = {4.0, 2.0};
        cairo_set_dash(cr, dashes, 2, 0.0);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_set_line_width(cr, 0.8);
        strokeLines(cr, p, o.borders);
        // Turns dashing off again, so that the shorelines come out solid.
        cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    strokeLines(cr, p, o.shorelines);
    cairo_restore(cr);
}

} // namespace quicklook
} // namespace kelvane
