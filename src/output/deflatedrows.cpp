#include "output/deflatedrows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "platform/threads.h"

namespace output {

namespace {

// The fastest of libdeflate's levels: the bands live only as long as the page is quantized.
constexpr int kLevel = 1;

}  // namespace

struct DeflatedRows::Reader {
  libdeflate_decompressor* decompressor = nullptr;
  size_t band = SIZE_MAX;
  bool busy = false;
  std::vector<uint8_t> bytes;
  ~Reader() {
    if (decompressor) libdeflate_free_decompressor(decompressor);
  }
};

DeflatedRows::DeflatedRows(const ScanRows& rows, size_t threads)
    : rows_(rows.rows), rowBytes_(rows.rowBytes) {
  vorpak::enforce(rowBytes_ > 0);
  rowsPerBand_ = std::max<size_t>(1, kBandBytes / rowBytes_);
  bands_.resize((rows_ + rowsPerBand_ - 1) / rowsPerBand_);
  const size_t jobs = std::max<size_t>(1, std::min(threads, bands_.size()));
  // One compressor a job, each job every jobs-th band.
  vorpak::runJobs(jobs, jobs, [&](size_t job) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kLevel), &libdeflate_free_compressor);
    if (!compressor) throw std::bad_alloc();
    std::vector<uint8_t> band;
    for (size_t b = job; b < bands_.size(); b += jobs) {
      const size_t first = b * rowsPerBand_, count = std::min(rowsPerBand_, rows_ - first);
      band.resize(count * rowBytes_);
      for (size_t y = 0; y < count; ++y)
        std::memcpy(band.data() + y * rowBytes_, rows.data + (first + y) * rows.stride, rowBytes_);
      std::vector<uint8_t>& out = bands_[b];
      out.resize(libdeflate_deflate_compress_bound(compressor.get(), band.size()));
      const size_t size =
          libdeflate_deflate_compress(compressor.get(), band.data(), band.size(), out.data(), out.size());
      vorpak::enforce(size > 0);
      out.resize(size);
      out.shrink_to_fit();
    }
  });
}

DeflatedRows::~DeflatedRows() = default;

size_t DeflatedRows::deflatedBytes() const {
  size_t total = 0;
  for (const auto& band : bands_) total += band.size();
  return total;
}

void DeflatedRows::read(size_t row, uint8_t* out) const noexcept {
  const size_t band = row / rowsPerBand_;
  if (row >= rows_) {
    std::memset(out, 0, rowBytes_);
    failed_.store(true);
    return;
  }
  Reader* reader = nullptr;
  try {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& r : readers_)
      if (!r->busy && (!reader || r->band == band)) {
        reader = r.get();
        if (r->band == band) break;
      }
    if (!reader) {
      readers_.push_back(std::make_unique<Reader>());
      reader = readers_.back().get();
    }
    reader->busy = true;
  } catch (...) {
    std::memset(out, 0, rowBytes_);
    failed_.store(true);
    return;
  }
  bool ok = true;
  if (reader->band != band) {
    const size_t first = band * rowsPerBand_, bytes = std::min(rowsPerBand_, rows_ - first) * rowBytes_;
    try {
      reader->bytes.resize(bytes);
    } catch (...) {
      ok = false;
    }
    if (ok && !reader->decompressor) reader->decompressor = libdeflate_alloc_decompressor();
    size_t got = 0;
    ok = ok && reader->decompressor &&
         libdeflate_deflate_decompress(reader->decompressor, bands_[band].data(), bands_[band].size(),
                                       reader->bytes.data(), bytes, &got) == LIBDEFLATE_SUCCESS &&
         got == bytes;
    reader->band = ok ? band : SIZE_MAX;
  }
  if (ok)
    std::memcpy(out, reader->bytes.data() + (row - band * rowsPerBand_) * rowBytes_, rowBytes_);
  else {
    std::memset(out, 0, rowBytes_);
    failed_.store(true);
  }
  const std::lock_guard<std::mutex> hold(lock_);
  reader->busy = false;
}

}  // namespace output
