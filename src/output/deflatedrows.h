// A drawn page kept deflated in bands of rows, for an encoder that reads the page several times
// but a row at a time (libimagequant): the page's pixels are given back once the bands are
// made, and each row is inflated again when it is asked for.
//
// Bands of about kBandBytes are deflated (libdeflate, a fast level) on every core. read() may be
// called from any number of threads at once, rows in any order: each caller inflates the band
// it needs into a buffer of its own, kept for the next row of the same band, so rows asked for
// in order inflate each band once per reader, and a helper thread inflates the band after the
// one last begun meanwhile. It never throws (it runs inside the library's
// callbacks): a band that cannot be inflated, or no memory for a buffer, leaves zeros in the
// row and sets failed(), which the caller checks once the library returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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
  bool inflate(Reader& reader, size_t band) const noexcept;
  Reader* takeReader(size_t avoidBand) const;  // under lock_: a free reader, marked busy
  void inflateAhead() const noexcept;          // the helper thread

  size_t rows_ = 0, rowBytes_ = 0, rowsPerBand_ = 1;
  std::vector<std::vector<uint8_t>> bands_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;  // a reader freed, a band inflated ahead, work for the helper
  mutable std::vector<std::unique_ptr<Reader>> readers_;
  mutable uint64_t clock_ = 0;
  mutable size_t lastBand_ = SIZE_MAX, ahead_ = SIZE_MAX, inflating_ = SIZE_MAX;
  bool stop_ = false;
  std::thread helper_;
  mutable std::atomic<bool> failed_{false};
};

}  // namespace output
