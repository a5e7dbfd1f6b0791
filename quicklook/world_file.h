// World files: the six lines beside a picture that place it on the Earth for GIS tools
// (GDAL, QGIS): the pixel's width in degrees, two rotations (0), the pixel's height
// (negative: rows run south), and the longitude and latitude of the centre of the picture's
// upper-left pixel.
#ifndef KELVANE_QUICKLOOK_WORLD_FILE_H
#define KELVANE_QUICKLOOK_WORLD_FILE_H

#include "picture.h"

#include <string>

namespace kelvane {
namespace quicklook {

// The world file of a geographic picture, each number in its shortest exact text, for the
// whole picture (the map and the margins around it, which lie outside the map's box).
// Throws std::invalid_argument for a picture that is not a geographic map.
std::string worldFileText(const Picture &picture);

// Where the world file of the picture at `picturePath` goes: its ".png" ending (any case)
// replaced by ".pgw", or ".pgw" appended to any other name.
std::string worldFilePath(const std::string &picturePath);

// Writes worldFileText(picture) to the open descriptor `fd` (not closed); `name` names it in
// messages. Throws kelvane::Error naming it with the system's reason ("No space left on
// device") when it cannot be written.
void writeWorldFile(const Picture &picture, int fd, const std::string &name);

} // namespace quicklook
} // namespace kelvane

#endif
