#include "image/bleed.h"

#include <cstring>
#include <vector>

namespace vorpak {

void bleedPixels(Pixels& image, int32_t passes) {
  const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  if (passes <= 0 || w == 0 || h == 0) return;
  uint8_t* rgba = image.rgba.data();

  // done: the pixel has a colour to give (visible, or coloured in an earlier pass).
  std::vector<uint8_t> done(w * h, 0), queued(w * h, 0);
  for (size_t i = 0; i < w * h; ++i) done[i] = rgba[4 * i + 3] > 0;

  // The pixels the next pass colours: transparent ones with a done neighbour.
  std::vector<size_t> front, next;
  auto queueNeighbours = [&](size_t i, std::vector<size_t>& into) {
    const size_t x = i % w, y = i / w;
    for (size_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < h; ++ny)
      for (size_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < w; ++nx) {
        const size_t n = ny * w + nx;
        if (!done[n] && !queued[n]) {
          queued[n] = 1;
          into.push_back(n);
        }
      }
  };
  for (size_t i = 0; i < w * h; ++i)
    if (done[i]) queueNeighbours(i, front);

  std::vector<uint8_t> colours;
  for (int32_t pass = 0; pass < passes && !front.empty(); ++pass) {
    // Every colour of a pass is worked out from the earlier passes only, then all are set.
    colours.resize(3 * front.size());
    for (size_t k = 0; k < front.size(); ++k) {
      const size_t x = front[k] % w, y = front[k] / w;
      uint32_t sum[3] = {0, 0, 0}, count = 0;
      for (size_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < h; ++ny)
        for (size_t nx = x ? x - 1 : 0; nx <= x + 1 && nx < w; ++nx) {
          const size_t n = ny * w + nx;
          if (!done[n]) continue;
          for (int c = 0; c < 3; ++c) sum[c] += rgba[4 * n + c];
          ++count;
        }
      for (int c = 0; c < 3; ++c) colours[3 * k + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
    for (size_t k = 0; k < front.size(); ++k) {
      std::memcpy(&rgba[4 * front[k]], &colours[3 * k], 3);
      done[front[k]] = 1;
    }
    next.clear();
    for (size_t i : front) queueNeighbours(i, next);
    front.swap(next);
  }
}

}  // namespace vorpak
