// The tables of where each image lies in the atlas: CSV text or the little-endian binary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sheet/sprite.h"

namespace vorpak {

// The binary table's magic, "VORP" in file order.
inline constexpr uint8_t kAssignMagic[4] = {'V', 'O', 'R', 'P'};

// Writes one row per record, in list order: name, left, top (the image's own top-left
// pixel, inside its cell), its own width and height, and 1 if it lies turned.
//
// CSV:    "W,H,N" then "name,left,top,width,height,turned"; every line ends in CR LF.
// Binary: "VORP", u32 W, u32 H, u32 N; per record u32 L, L name bytes, then five i32:
//         left, top, width, height, turned. All little-endian, no padding.
// Writing the binary table also prints the magic as a little-endian int32 on stdout.
void saveAssign(const std::string& fileName, int32_t width, int32_t height,
                const std::vector<Sprite>& assigns, bool binary);

}  // namespace vorpak
