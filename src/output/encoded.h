// What every picture encoder gives back, and how it tells how far it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace output {

// A page's picture as the whole file the run writes, with the error measured on it: psnr over
// premultiplied RGBA (palette.h) for lossy encodings, +infinity when a lossy coder happened to
// keep every pixel, absent for lossless ones.
struct EncodedPicture {
  std::vector<uint8_t> file;
  std::optional<double> psnr;
};

// How far a long encoding is: done of total units, told from any thread, never backwards.
using EncodeProgress = std::function<void(size_t done, size_t total)>;

}  // namespace output
