// The 256-step tables of the sequential colour maps, as 0xRRGGBB.
#ifndef KELVANE_QUICKLOOK_COLORMAP_TABLES_H
#define KELVANE_QUICKLOOK_COLORMAP_TABLES_H

#include <cstdint>

namespace kelvane {
namespace quicklook {

extern const std::uint32_t kViridisTable[256];
extern const std::uint32_t kCividisTable[256];

} // namespace quicklook
} // namespace kelvane

#endif
