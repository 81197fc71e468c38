// A frame's mesh (--mesh) as the data files write it, the same in every format that carries one:
//   vertices    in the untrimmed source image's pixel-corner coordinates (the mesh's own plus the
//               trim offset, as spriteSourceSize counts them);
//   verticesUV  the same vertices in the picture, in pixels, where the stored (and maybe turned)
//               image lies: a turned frame's points are turned as its pixels are;
//   triangles   index triples into both lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sheet/sheet.h"

namespace formats {

struct FrameMesh {
  std::vector<std::array<double, 2>> vertices;
  std::vector<std::array<double, 2>> verticesUV;
  std::vector<std::array<uint32_t, 3>> triangles;
};

// The record's mesh, or none when the run makes no meshes. turn: how the format's readers find
// a frame marked rotated in the picture.
std::optional<FrameMesh> frameMesh(const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
                                   vorpak::Turn turn);

// A coordinate as text: whole numbers without a point ("12"), others as the shortest decimal that
// reads back the mesh's own single-precision value ("10.5", "3.3333333").
std::string coordinateText(double value);

}  // namespace formats
