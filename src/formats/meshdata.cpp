#include "formats/meshdata.h"

#include <charconv>
#include <cmath>

#include "formats/format.h"

namespace formats {

namespace {

// The mesh's vertices are single precision; written at double precision they would carry noise
// digits (10.300000190734863). The shortest text that reads back the same float, read as a
// double, writes as that text again.
double tidy(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double out = 0;
  std::from_chars(text, end, out);
  return out;
}

}  // namespace

std::optional<FrameMesh> frameMesh(const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
                                   vorpak::Turn turn) {
  const mesh::Mesh* found = sheet.meshFor(image);
  if (!found) return std::nullopt;
  const vorpak::SpriteOrigin facts = sheet.factsOf(image);
  const vorpak::Turn stored = image.rotated ? turn : vorpak::Turn::None;
  FrameMesh out;
  out.triangles = found->triangles;
  for (const mesh::Vertex v : found->vertices) {
    out.vertices.push_back({tidy(v.x) + facts.offsetX, tidy(v.y) + facts.offsetY});
    const mesh::Vertex at = mesh::turned(v, image.width, image.height, stored);
    out.verticesUV.push_back({tidy(at.x) + imageLeft(image), tidy(at.y) + imageTop(image)});
  }
  return out;
}

std::string coordinateText(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<int64_t>(value));
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace formats
