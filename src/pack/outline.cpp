#include "pack/outline.h"

#include <algorithm>
#include <climits>
#include <string>

#include "pack/geometry.h"
#include "platform/error.h"

namespace pack {

namespace {

// Covered rows of each column of an image of width x height pixels, columns from `first` on;
// {INT_MAX, INT_MIN} for a column with none.
struct Spans {
  int32_t width = 0, height = 0;
  int32_t first = 0;
  std::vector<std::pair<int32_t, int32_t>> rows;
};

// Each column's span grown by padding down and up, spread over the padding's columns either
// side, in a box that also holds the cell's rectangle.
Outline grown(const Spans& s, int32_t padding) {
  const int64_t p = padding;
  int64_t left = -p, right = int64_t{s.width} + p, top = -p, bottom = int64_t{s.height} + p;
  for (size_t k = 0; k < s.rows.size(); ++k)
    if (s.rows[k].first <= s.rows[k].second) {
      left = std::min(left, s.first + static_cast<int64_t>(k) - p);
      right = std::max(right, s.first + static_cast<int64_t>(k) + 1 + p);
      top = std::min(top, s.rows[k].first - p);
      bottom = std::max(bottom, s.rows[k].second + 1 + p);
    }
  if (right - left > kMaxSide || bottom - top > kMaxSide)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  "A mesh grown by the padding spans more than " + std::to_string(kMaxSide) + " pixels");
  Outline o;
  o.width = static_cast<int32_t>(right - left);
  o.height = static_cast<int32_t>(bottom - top);
  o.cellX = static_cast<int32_t>(-p - left);
  o.cellY = static_cast<int32_t>(-p - top);
  o.top.assign(static_cast<size_t>(o.width), o.height);
  o.bottom.assign(static_cast<size_t>(o.width), -1);
  for (size_t k = 0; k < s.rows.size(); ++k) {
    if (s.rows[k].first > s.rows[k].second) continue;
    const int64_t column = s.first + static_cast<int64_t>(k) - left;
    const auto spanTop = static_cast<int32_t>(s.rows[k].first - p - top);
    const auto spanBottom = static_cast<int32_t>(s.rows[k].second + p - top);
    for (int64_t c = column - p; c <= column + p; ++c) {
      int32_t& t = o.top[static_cast<size_t>(c)];
      int32_t& b = o.bottom[static_cast<size_t>(c)];
      t = std::min(t, spanTop);
      b = std::max(b, spanBottom);
    }
  }
  for (int32_t c = 0; c < o.width; ++c)
    if (o.bottom[static_cast<size_t>(c)] >= 0) {
      o.columns.push_back(c);
      o.area += o.bottom[static_cast<size_t>(c)] - o.top[static_cast<size_t>(c)] + 1;
    }
  std::stable_sort(o.columns.begin(), o.columns.end(), [&](int32_t a, int32_t b) {
    return o.top[static_cast<size_t>(a)] < o.top[static_cast<size_t>(b)];
  });
  return o;
}

constexpr std::pair<int32_t, int32_t> kNone{INT_MAX, INT_MIN};

void widen(std::pair<int32_t, int32_t>& span, int32_t at) {
  span.first = std::min(span.first, at);
  span.second = std::max(span.second, at);
}

}  // namespace

Shape shapeOf(const mesh::Coverage& covered, int32_t width, int32_t height, int32_t padding,
              vorpak::Turn turn) {
  // Upright: the columns as they are. Turned, a column of the picture is a row of the image:
  // clockwise, image row i becomes column height - 1 - i and its pixel j row j; anticlockwise,
  // column i and row width - 1 - j.
  Spans upright{width, height, covered.left, std::vector(static_cast<size_t>(covered.width), kNone)};
  Spans turned{height, width, 0, std::vector(static_cast<size_t>(covered.height), kNone)};
  const bool clockwise = turn == vorpak::Turn::Clockwise;
  turned.first = clockwise ? height - (covered.top + covered.height) : covered.top;
  for (int32_t i = 0; i < covered.height; ++i)
    for (int32_t j = 0; j < covered.width; ++j) {
      if (!covered
               .covered[static_cast<size_t>(i) * static_cast<size_t>(covered.width) + static_cast<size_t>(j)])
        continue;
      const int32_t x = covered.left + j, y = covered.top + i;
      widen(upright.rows[static_cast<size_t>(j)], y);
      widen(turned.rows[static_cast<size_t>(clockwise ? covered.height - 1 - i : i)],
            clockwise ? x : width - 1 - x);
    }
  Shape shape{grown(upright, padding), grown(turned, padding)};
  vorpak::enforce(shape.upright.width == shape.turned.height && shape.upright.height == shape.turned.width);
  return shape;
}

Shape rectangleShape(int32_t width, int32_t height, int32_t padding) {
  const Spans upright{width, height, 0, std::vector(static_cast<size_t>(width), std::pair{0, height - 1})};
  const Spans turned{height, width, 0, std::vector(static_cast<size_t>(height), std::pair{0, width - 1})};
  return {grown(upright, padding), grown(turned, padding)};
}

}  // namespace pack
