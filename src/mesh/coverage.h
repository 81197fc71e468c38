// The pixels a mesh covers: those whose square shares some area with one of its triangles,
// which is every pixel an engine drawing the mesh can colour (the area only a touching edge or
// corner shares is none).
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh.h"

namespace mesh {

// A mask over the pixel rectangle left..left+width, top..top+height of the image the mesh was
// made from: the mesh's bounding box rounded out to whole pixels (it may reach past the image).
struct Coverage {
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> covered;  // width * height, row by row: 1 where the mesh covers the pixel

  bool at(int32_t x, int32_t y) const {
    return x >= left && y >= top && x < left + width && y < top + height &&
           covered[static_cast<size_t>(y - top) * static_cast<size_t>(width) + static_cast<size_t>(x - left)];
  }
};

// Empty (no pixels) for an empty mesh.
Coverage coverageOf(const Mesh& mesh);

}  // namespace mesh
