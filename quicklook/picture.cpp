// Drawing a quick-look picture with Cairo: background, title, map pixels, frame, ticks, and
// the colour bar or the legend; then the PNG.
#include "picture.h"

#include "overlay.h"
#include "ticks.h"
#include <kelvane/error.h>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace kelvane {
namespace quicklook {
namespace {

// ---- layout, in pixels ----------------------------------------------------------------------

constexpr double kTitleSize = 13.0; // font sizes
constexpr double kLabelSize = 11.0;
constexpr int kTitleBand = 30;       // above the map
constexpr int kGeoLeftMargin = 50;   // room for "60°S" and its tick
constexpr int kArrayLeftMargin = 66; // room for five-digit indices and the row name
constexpr int kRightMargin = 22;     // room for half of the last longitude label
constexpr int kTickLength = 4;
constexpr int kAcrossTickSpacing = 64; // pixels per tick, at most
constexpr int kDownTickSpacing = 32;
constexpr int kTickLabelBand = 20; // under the map: ticks and their labels
constexpr int kAxisNameBand = 16;  // under those, for an array: the column name
constexpr int kGap = 12;           // between the axes and the colour bar or legend
constexpr int kBarHeight = 14;
constexpr int kBarLabelBand = 16;
constexpr int kMaxBarWidth = 512;
constexpr int kLegendRow = 18;
constexpr std::size_t kLegendClasses = 60; // classes listed in a legend, at most
constexpr int kSwatch = 12;
constexpr int kCaptionBand = 20;
constexpr int kBottomPad = 6;

int leftMargin(bool geographic)
{
    return geographic ? kGeoLeftMargin : kArrayLeftMargin;
}

int axesBand(const MapAxes &axes)
{
    return kTickLabelBand + (axes.geographic ? 0 : kAxisNameBand);
}

// ---- Cairo handles ---------------------------------------------------------------------------

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void requireSuccess(cairo_status_t status, const char *what, const std::string &path)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw Error(std::string("cannot ") + what + " " + path + ": " + cairo_status_to_string(status));
}

void setFont(cairo_t *cr, double size, bool bold)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double textWidth(cairo_t *cr, const std::string &text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

enum class Align { Left, Centre, Right };

// Text with its baseline at y, placed at x by `align`; returns its left and right ends.
std::pair<double, double> drawText(cairo_t *cr, const std::string &text, double x, double y, Align align)
{
    const double width = textWidth(cr, text);
    const double left = align == Align::Left ? x : align == Align::Centre ? x - width / 2 : x - width;
    cairo_move_to(cr, std::round(left), std::round(y));
    cairo_show_text(cr, text.c_str());
    return {left, left + width};
}

// The byte offsets at which the first `count` characters of `text` end (whole UTF-8
// sequences), fewer when it has fewer.
std::vector<std::size_t> characterEnds(const std::string &text, std::size_t count)
{
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size() && ends.size() < count;) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ends.push_back(i);
    }
    return ends;
}

// `text` cut with an ellipsis to fit `width` pixels, in time linear in the text: no glyph
// is narrower than a pixel, so no more than `width` characters are ever measured, and the
// longest prefix that fits is found by bisection.
std::string fitted(cairo_t *cr, const std::string &text, double width)
{
    const std::size_t most = static_cast<std::size_t>(std::max(0.0, width)) + 1;
    const std::vector<std::size_t> ends = characterEnds(text, most + 1);
    if (ends.size() <= most && textWidth(cr, text) <= width) return text;
    std::size_t fits = 0, fails = std::min(ends.size(), most); // characters kept
    while (fails - fits > 1) {
        const std::size_t middle = (fits + fails) / 2;
        if (textWidth(cr, text.substr(0, ends[middle - 1]) + "\u2026") <= width)
            fits = middle;
        else
            fails = middle;
    }
    return text.substr(0, fits ? ends[fits - 1] : 0) + "\u2026";
}

void setColour(cairo_t *cr, Rgb c)
{
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// A one-pixel line between pixel centres: (x0, y0) to (x1, y1) in whole pixels.
void pixelLine(cairo_t *cr, int x0, int y0, int x1, int y1)
{
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
}

// ---- axes ------------------------------------------------------------------------------------

struct Tick {
    double at; // pixel offset along the axis, from the map's top or left edge
    std::string label;
};

// Ticks at `degrees` along an axis from `first` (offset 0) to `last` (offset `pixels`).
std::vector<Tick> geoTicks(const std::vector<double> &degrees, double first, double last, int pixels, bool latitude)
{
    std::vector<Tick> ticks;
    for (const double v : degrees)
        ticks.push_back({(v - first) / (last - first) * pixels, latitude ? latitudeLabel(v) : longitudeLabel(v)});
    return ticks;
}

std::vector<Tick> indexTicks(std::size_t count, int pixels, int spacing)
{
    std::vector<Tick> ticks;
    if (count == 0) return ticks;
    for (const double v : roundTicks(0.0, static_cast<double>(count - 1), std::max(3, pixels / spacing)))
        if (v == std::floor(v)) ticks.push_back({(v + 0.5) / static_cast<double>(count) * pixels, numberLabel(v)});
    return ticks;
}

void drawAxes(cairo_t *cr, const Picture &p)
{
    const MapFrame &f = p.frame;
    const bool geo = p.axes.geographic;
    const GeoExtent &g = p.axes.geo;
    const std::vector<Tick> across = geo ? geoTicks(longitudeTicks(g, f), g.west, g.east, f.width, false)
                                         : indexTicks(p.axes.array.columns, f.width, kAcrossTickSpacing);
    const std::vector<Tick> down = geo ? geoTicks(latitudeTicks(g, f), g.north, g.south, f.height, true)
                                       : indexTicks(p.axes.array.rows, f.height, kDownTickSpacing);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    setFont(cr, kLabelSize, false);
    double lastRight = -1e9;
    for (const Tick &t : across) {
        const int x = f.x + std::min(f.width - 1, static_cast<int>(std::floor(t.at)));
        pixelLine(cr, x, f.y + f.height, x, f.y + f.height + kTickLength - 1);
        const double width = textWidth(cr, t.label);
        if (x - width / 2 < lastRight + 6) continue; // a label that would touch the previous one is left out
        lastRight = drawText(cr, t.label, x + 0.5, f.y + f.height + kTickLength + 12, Align::Centre).second;
    }
    double lastLabelled = -1e9;
    for (const Tick &t : down) {
        const int y = f.y + std::min(f.height - 1, static_cast<int>(std::floor(t.at)));
        pixelLine(cr, f.x - kTickLength, y, f.x - 1, y);
        if (std::fabs(y - lastLabelled) < kLabelSize + 3) continue; // too close to the label before it
        drawText(cr, t.label, f.x - kTickLength - 3, y + 4.5, Align::Right);
        lastLabelled = y;
    }
    if (!geo) {
        drawText(cr, fitted(cr, p.axes.array.columnName, f.width), f.x + f.width / 2.0,
                 f.y + f.height + kTickLabelBand + 12, Align::Centre);
        cairo_save(cr);
        cairo_translate(cr, 12, f.y + f.height / 2.0);
        cairo_rotate(cr, -M_PI / 2);
        drawText(cr, fitted(cr, p.axes.array.rowName, std::max(f.height, 40)), 0, 0, Align::Centre);
        cairo_restore(cr);
    }
    // The frame, one pixel outside the map so that it covers no cell.
    cairo_rectangle(cr, f.x - 0.5, f.y - 0.5, f.width + 1, f.height + 1);
    cairo_stroke(cr);
}

// ---- colour bar and legend -------------------------------------------------------------------

int belowAxes(const Picture &p)
{
    return p.frame.y + p.frame.height + axesBand(p.axes) + kGap;
}

// The caption centred under the map, moved in where it would pass an edge of the picture.
void drawCaption(cairo_t *cr, const Picture &p, int baseline)
{
    setFont(cr, kLabelSize, false);
    const std::string text = fitted(cr, p.caption, p.width - 8);
    const double width = textWidth(cr, text);
    const double left = std::max(4.0, std::min(p.width - 4.0 - width, p.frame.x + (p.frame.width - width) / 2));
    drawText(cr, text, left, baseline, Align::Left);
}

int colourBarHeight()
{
    return kBarHeight + kBarLabelBand + kCaptionBand;
}

void drawColourBar(cairo_t *cr, const Picture &p)
{
    const int width = std::min(p.frame.width, kMaxBarWidth);
    const int x0 = p.frame.x + (p.frame.width - width) / 2;
    const int y0 = belowAxes(p);
    for (int i = 0; i < width; ++i) {
        const double t = (i + 0.5) / width;
        const double value =
            p.scale.log
                ? std::pow(10.0, std::log10(p.scale.min) + t * (std::log10(p.scale.max) - std::log10(p.scale.min)))
                : p.scale.min + t * (p.scale.max - p.scale.min);
        setColour(cr, colormapColour(p.colormap, scalePosition(p.scale, value)));
        cairo_rectangle(cr, x0 + i, y0, 1, kBarHeight);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, x0 - 0.5, y0 - 0.5, width + 1, kBarHeight + 1);
    cairo_stroke(cr);

    // The range at the two ends, round values between them where they leave room.
    setFont(cr, kLabelSize, false);
    const double baseline = y0 + kBarHeight + 12;
    const double leftEnd =
        drawText(cr, scaleLabel(p.scale.min, p.scale.min, p.scale.max), x0, baseline, Align::Left).second;
    const double rightStart =
        drawText(cr, scaleLabel(p.scale.max, p.scale.min, p.scale.max), x0 + width, baseline, Align::Right).first;
    const std::vector<double> inner = p.scale.log ? logTicks(p.scale.min, p.scale.max, width / 70)
                                                  : roundTicks(p.scale.min, p.scale.max, width / 70);
    double lastRight = leftEnd;
    for (const double v : inner) {
        const int x = x0 + std::min(width - 1, static_cast<int>(std::floor(scalePosition(p.scale, v) * width)));
        const std::string label = scaleLabel(v, p.scale.min, p.scale.max);
        const double half = textWidth(cr, label) / 2;
        if (x - half < lastRight + 14 || x + half > rightStart - 14) continue;
        pixelLine(cr, x, y0 + kBarHeight, x, y0 + kBarHeight + 2);
        lastRight = drawText(cr, label, x + 0.5, baseline, Align::Centre).second;
    }
    drawCaption(cr, p, y0 + kBarHeight + kBarLabelBand + 14);
}

// The legend's entries: the classes (the first kLegendClasses of them, then "and N more"),
// then "other values" when some value is of no class.
struct LegendEntry {
    std::string text;
    Rgb colour;
};

std::vector<LegendEntry> legendEntries(const Picture &p)
{
    std::vector<LegendEntry> entries;
    const std::size_t shown = std::min(p.classes.size(), kLegendClasses);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string value = std::to_string(p.classes[i].value);
        entries.push_back(
            {p.classes[i].meaning.empty() ? value : value + "  " + p.classes[i].meaning, classColour(i)});
    }
    if (shown < p.classes.size())
        entries.push_back({"and " + std::to_string(p.classes.size() - shown) + " more", kOtherClassColour});
    std::unordered_set<double> classValues;
    for (const MaskClass &c : p.classes) classValues.insert(static_cast<double>(c.value));
    const bool other = std::any_of(p.values.begin(), p.values.end(), [&](float v) {
        return !std::isnan(v) && classValues.count(static_cast<double>(v)) == 0;
    });
    if (other) entries.push_back({"other values", kOtherClassColour});
    return entries;
}

struct LegendGrid {
    int columns = 1, rows = 0;
    double columnWidth = 0;
};

LegendGrid legendGrid(cairo_t *cr, const Picture &p, const std::vector<LegendEntry> &entries)
{
    setFont(cr, kLabelSize, false);
    LegendGrid grid;
    double widest = 0;
    for (const LegendEntry &e : entries) widest = std::max(widest, textWidth(cr, e.text));
    grid.columnWidth = std::min<double>(p.frame.width, kSwatch + 6 + widest + 18);
    grid.columns = std::max(1, static_cast<int>(p.frame.width / grid.columnWidth));
    grid.columns = std::min<int>(grid.columns, std::max<std::size_t>(1, entries.size()));
    grid.rows = static_cast<int>((entries.size() + grid.columns - 1) / grid.columns);
    return grid;
}

int legendHeight(const LegendGrid &grid)
{
    return grid.rows * kLegendRow + kCaptionBand - 4;
}

void drawLegend(cairo_t *cr, const Picture &p, const std::vector<LegendEntry> &entries, const LegendGrid &grid)
{
    const double total = grid.columns * grid.columnWidth;
    const double x0 = p.frame.x + (p.frame.width - total) / 2;
    const int y0 = belowAxes(p);
    setFont(cr, kLabelSize, false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int column = static_cast<int>(i) / grid.rows, row = static_cast<int>(i) % grid.rows;
        const double x = std::round(x0 + column * grid.columnWidth);
        const double y = y0 + row * kLegendRow;
        setColour(cr, entries[i].colour);
        cairo_rectangle(cr, x, y, kSwatch, kSwatch);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        drawText(cr, fitted(cr, entries[i].text, grid.columnWidth - kSwatch - 10), x + kSwatch + 6, y + 10.5,
                 Align::Left);
    }
    drawCaption(cr, p, y0 + grid.rows * kLegendRow + 10);
}

// ---- map pixels ------------------------------------------------------------------------------

// The value-to-colour rule of a picture, with its classes indexed once.
class Painter {
public:
    explicit Painter(const Picture &p) : picture_(p)
    {
        for (std::size_t i = 0; i < p.classes.size(); ++i)
            classOf_.emplace(static_cast<double>(p.classes[i].value), i);
    }
    Rgb colour(float value) const
    {
        if (picture_.classes.empty())
            return colormapColour(picture_.colormap, scalePosition(picture_.scale, value));
        const auto found = classOf_.find(value);
        return found == classOf_.end() ? kOtherClassColour : classColour(found->second);
    }

private:
    const Picture &picture_;
    std::map<double, std::size_t> classOf_;
};

// Cairo's ARGB32 pixels are premultiplied: opaque colours are stored as they are, and a
// transparent pixel is all zero.
void paintMap(cairo_surface_t *surface, const Picture &p)
{
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const Painter painter(p);
    const MapFrame &f = p.frame;
    for (int row = 0; row < f.height; ++row) {
        auto *line = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(f.y + row) * stride) + f.x;
        const float *values = p.values.data() + static_cast<std::size_t>(row) * f.width;
        for (int col = 0; col < f.width; ++col) {
            if (std::isnan(values[col])) {
                line[col] = 0;
                continue;
            }
            const Rgb c = painter.colour(values[col]);
            line[col] = 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
        }
    }
    cairo_surface_mark_dirty(surface);
}

} // namespace

double mapAspect(const MapAxes &axes)
{
    if (axes.geographic) return (axes.geo.north - axes.geo.south) / (axes.geo.east - axes.geo.west);
    if (axes.array.columns == 0) return 1.0;
    return static_cast<double>(axes.array.rows) / static_cast<double>(axes.array.columns);
}

std::vector<double> longitudeTicks(const GeoExtent &extent, const MapFrame &frame)
{
    return degreeTicks(extent.west, extent.east, std::max(3, frame.width / kAcrossTickSpacing));
}

std::vector<double> latitudeTicks(const GeoExtent &extent, const MapFrame &frame)
{
    return degreeTicks(extent.south, extent.north, std::max(3, frame.height / kDownTickSpacing));
}

MapFrame mapFrame(int pictureWidth, double aspect, bool geographic)
{
    MapFrame f;
    f.x = leftMargin(geographic);
    f.y = kTitleBand;
    f.width = std::max(1, pictureWidth - f.x - kRightMargin);
    const double height = std::round(f.width * (std::isfinite(aspect) && aspect > 0 ? aspect : 1.0));
    f.height = static_cast<int>(std::min({3.0 * f.width, double(kMaxPictureWidth), std::max(1.0, height)}));
    return f;
}

Rgb classColour(std::size_t position)
{
    static const Rgb kDistinct[] = {{78, 121, 167}, {242, 142, 43}, {225, 87, 89},   {118, 183, 178},
                                    {89, 161, 79},  {237, 201, 72}, {176, 122, 161}, {255, 157, 167},
                                    {156, 117, 95}, {186, 176, 172}};
    constexpr std::size_t kCount = sizeof kDistinct / sizeof kDistinct[0];
    if (position < kCount) return kDistinct[position];
    // Further classes: hues a golden angle apart, at medium saturation and value.
    const double hue = std::fmod(static_cast<double>(position - kCount) * 137.508, 360.0) / 60.0;
    const double c = 0.55, x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1)), m = 0.3;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue)) {
    case 0:
        r = c;
        g = x;
        break;
    case 1:
        r = x;
        g = c;
        break;
    case 2:
        g = c;
        b = x;
        break;
    case 3:
        g = x;
        b = c;
        break;
    case 4:
        r = x;
        b = c;
        break;
    default:
        r = c;
        b = x;
        break;
    }
    auto level = [&](double v) { return static_cast<std::uint8_t>(std::lround((v + m) * 255)); };
    return Rgb{level(r), level(g), level(b)};
}

Rgb valueColour(const Picture &picture, float value)
{
    return Painter(picture).colour(value);
}

namespace {

// Draws the picture and hands its surface to `save`; `path` names it in messages.
int drawPicture(const Picture &p, const std::string &path,
                const std::function<cairo_status_t(cairo_surface_t *)> &save)
{
    if (p.frame.width <= 0 || p.frame.height <= 0 ||
        p.values.size() != static_cast<std::size_t>(p.frame.width) * static_cast<std::size_t>(p.frame.height))
        throw std::invalid_argument("picture values do not match the map's frame");

    // The height follows from what goes under the map, which needs text widths: measure on a
    // scratch surface first.
    const Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const Context measure(cairo_create(scratch.get()));
    const std::vector<LegendEntry> entries = p.classes.empty() ? std::vector<LegendEntry>() : legendEntries(p);
    const LegendGrid grid = legendGrid(measure.get(), p, entries);
    const int under = p.classes.empty() ? colourBarHeight() : legendHeight(grid);
    const int height = belowAxes(p) + under + kBottomPad;

    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, height));
    requireSuccess(cairo_surface_status(surface.get()), "draw", path);
    const Context context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    setFont(cr, kTitleSize, true);
    drawText(cr, fitted(cr, p.title, p.width - 12), 6, 19, Align::Left);
    drawAxes(cr, p);
    if (p.classes.empty())
        drawColourBar(cr, p);
    else
        drawLegend(cr, p, entries, grid);
    requireSuccess(cairo_status(cr), "draw", path);
    paintMap(surface.get(), p);
    if (p.axes.geographic) drawMapOverlay(cr, p);
    requireSuccess(save(surface.get()), "write", path);
    return height;
}

// Where a PNG stream goes: a descriptor, with the reason of a failed write kept.
struct DescriptorSink {
    int fd;
    int error = 0;
};

extern "C" cairo_status_t writeToDescriptor(void *closure, const unsigned char *data, unsigned int length)
{
    DescriptorSink &sink = *static_cast<DescriptorSink *>(closure);
    while (length > 0) {
        const ssize_t n = ::write(sink.fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink.error = n < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

int writePicture(const Picture &p, const std::string &path)
{
    return drawPicture(p, path,
                       [&](cairo_surface_t *surface) { return cairo_surface_write_to_png(surface, path.c_str()); });
}

int writePicture(const Picture &p, int fd, const std::string &name)
{
    DescriptorSink sink{fd};
    try {
        return drawPicture(p, name, [&](cairo_surface_t *surface) {
            return cairo_surface_write_to_png_stream(surface, writeToDescriptor, &sink);
        });
    } catch (const std::runtime_error &) {
        if (sink.error == 0) throw;
        throw Error("cannot write " + name + ": " + std::strerror(sink.error));
    }
}

} // namespace quicklook
} // namespace kelvane
