/*
 * Decodes PNG files with libpng's simplified API in two steps, a header read that gives the size
 * and a pixel read into a buffer made for it, and prints pixels for test messages.
 */
#include "png_image.h"

#include <png.h>

#include <ostream>
#include <stdexcept>

namespace kt {

std::ostream &operator<<(std::ostream &out, const Rgba &p)
{
    // Without the int casts the std::uint8_t channels would print as characters.
    return out << "rgba(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

PngImage readPng(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    PngImage decoded;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    decoded.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    // Row stride 0 means tightly packed rows, the layout that PngImage::at indexes.
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error(path + ": " + message);
    }
    return decoded;
}

} // namespace kt
