// Writing a picture's world file.
#include "world_file.h"

#include <kelvane/error.h>
#include <kelvane/number_text.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

namespace kelvane {
namespace quicklook {

std::string worldFileText(const Picture &p)
{
    // Refusing empty frames here also keeps the divisions below from dividing by zero.
    if (!p.axes.geographic || p.frame.width <= 0 || p.frame.height <= 0)
        throw std::invalid_argument("a world file needs a geographic map");
    const GeoExtent &g = p.axes.geo;
    const double dx = (g.east - g.west) / p.frame.width;
    const double dy = (g.north - g.south) / p.frame.height;
    // The picture's pixel (0, 0) lies frame.x pixels west of the map's first column and
    // frame.y pixels north of its first row.
    const double x = g.west + (0.5 - p.frame.x) * dx;
    // Half a pixel leads to the pixel's centre. With north at 90, dy 0.5 and frame.y 20, y is
    // 99.75, so row 20 is centred on 89.75.
    const double y = g.north - (0.5 - p.frame.y) * dy;
    std::string text;
    // The order is fixed by the world file format; -dy is negative because rows run southward.
    for (const double v : {dx, 0.0, 0.0, -dy, x, y}) {
        appendShortest(text, v);
        text += '\n';
    }
    return text;
}

std::string worldFilePath(const std::string &picturePath)
{
    const std::size_t n = picturePath.size();
    // "a.PNG" gives "a.pgw"; a bare ".png" fails n > 4 and gives ".png.pgw".
    if (n > 4 && strcasecmp(picturePath.c_str() + n - 4, ".png") == 0)
        return picturePath.substr(0, n - 4) + ".pgw";
    return picturePath + ".pgw";
}

void writeWorldFile(const Picture &picture, int fd, const std::string &name)
{
    const std::string text = worldFileText(picture);
    // write may take only part of the text, so done advances by what was accepted. The descriptor
    // stays open for the caller.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
}

} // namespace quicklook
} // namespace kelvane
