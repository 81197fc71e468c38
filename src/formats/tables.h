// The two tables of where each image lies in the atlas, as the plain run writes them: CSV text
// (the csv format) or the little-endian binary file (the vorp format).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sheet/sprite.h"

namespace formats {

using vorpak::Sprite;

// The binary table's magic, "VORP" in file order.
inline constexpr uint8_t kAssignMagic[4] = {'V', 'O', 'R', 'P'};

// Both write one row per record, in list order: name, left, top (the image's own top-left
// pixel, inside its cell), its own width and height, and 1 if it lies turned.
//
// CSV:    "W,H,N" then "name,left,top,width,height,turned"; every line ends in CR LF.
void saveCsvTable(const std::string& fileName, int32_t width, int32_t height,
                  const std::vector<Sprite>& sprites);

// Binary: "VORP", u32 W, u32 H, u32 N; per record u32 L, L name bytes, then five i32:
//         left, top, width, height, turned. All little-endian, no padding.
// Returns the magic read as a little-endian int32, for the report.
int32_t saveBinaryTable(const std::string& fileName, int32_t width, int32_t height,
                        const std::vector<Sprite>& sprites);

}  // namespace formats
