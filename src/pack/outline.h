// What the polygon packer places: a cell's outline, the pixels its mesh covers grown by the
// padding, seen column by column. Each column keeps only its first and last covered row (the
// rows between count as covered), so two outlines whose columns' spans are apart never share
// a pixel, and the meshes inside them lie at least twice the padding apart.
#pragma once

#include <cstdint>
#include <vector>

#include "image/canvas.h"
#include "mesh/coverage.h"

namespace pack {

// One orientation of a cell's outline in its box: the cell's rectangle (image plus padding)
// together with every pixel within the padding of a covered one.
struct Outline {
  int32_t width = 0, height = 0;  // the box
  int32_t cellX = 0, cellY = 0;   // where the cell's rectangle starts in the box
  // By column of the box: the first and last row covered; an empty column has top = height and
  // bottom = -1.
  std::vector<int32_t> top, bottom;
  std::vector<int32_t> columns;  // the non-empty columns, those reaching highest first
  int64_t area = 0;              // the pixels of the columns' spans
};

// A cell's outline standing upright and turned a quarter as the pictures store turned images.
struct Shape {
  Outline upright, turned;
};

// The outlines of an image of width x height pixels whose mesh covers `covered` (in the
// image's pixels), grown by padding.
Shape shapeOf(const mesh::Coverage& covered, int32_t width, int32_t height, int32_t padding,
              vorpak::Turn turn);

// The same for an image without a mesh: its whole rectangle.
Shape rectangleShape(int32_t width, int32_t height, int32_t padding);

}  // namespace pack
