// Decoding PNG files in tests: a picture's pixels as 8-bit RGBA, without premultiplication.
#ifndef KELVANE_TEST_PNG_IMAGE_H
#define KELVANE_TEST_PNG_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba &o) const { return !(*this == o); }
};

// Prints as "rgba(r, g, b, a)" in test messages.
std::ostream &operator<<(std::ostream &out, const Rgba &pixel);

struct PngImage {
    int width = 0, height = 0;
    std::vector<Rgba> pixels; // row by row from the top
    const Rgba &at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads the PNG file at `path` (libpng); throws std::runtime_error naming the file and
// libpng's reason when it is not a readable PNG.
PngImage readPng(const std::string &path);

} // namespace kt

#endif
