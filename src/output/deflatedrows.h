// A drawn page kept deflated in bands of rows, for an encoder that reads the page several times
// but a row at a time (libimagequant): the page's pixels are given back once the bands are
// made, and each row is inflated again when it is asked for.
//
// Bands of about kBandBytes are deflated (libdeflate, a fast level) on every core. read() may be
// called from any number of threads at once, rows in any order: each caller inflates the band
// it needs into a buffer of its own, kept for the next row of the same band, so rows asked for
// in order inflate each band once per reader. It never throws (it runs inside the library's
// callbacks): a band that cannot be inflated, or no memory for a buffer, leaves zeros in the
// row and sets failed(), which the caller checks once the library returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "output/imagedata.h"

namespace output {

class DeflatedRows {
 public:
  static constexpr size_t kBandBytes = size_t{256} << 10;

  DeflatedRows(const ScanRows& rows, size_t threads);
  ~DeflatedRows();
  DeflatedRows(const DeflatedRows&) = delete;
  DeflatedRows& operator=(const DeflatedRows&) = delete;

  size_t rows() const { return rows_; }
  size_t rowBytes() const { return rowBytes_; }
  // Copies row `row`'s rowBytes bytes to out.
  void read(size_t row, uint8_t* out) const noexcept;
  bool failed() const { return failed_.load(); }
  size_t deflatedBytes() const;

 private:
  struct Reader;

  size_t rows_ = 0, rowBytes_ = 0, rowsPerBand_ = 1;
  std::vector<std::vector<uint8_t>> bands_;
  mutable std::mutex lock_;
  mutable std::vector<std::unique_ptr<Reader>> readers_;
  mutable std::atomic<bool> failed_{false};
};

}  // namespace output
