/*
 * Splits the page into bands, deflates them in parallel, then serves single rows from a small pool
 * of inflated bands. After construction the bands never change, so threads inflate from them
 * without a lock, while lock_ guards the pool's bookkeeping and the requests to the helper. A
 * thread that marks a pooled buffer busy under the lock owns its bytes until it clears the mark,
 * which lets the slow inflating and copying run unlocked. Reading a new band posts the following
 * one in ahead_, and the helper moves that request to inflating_ while it works.
 */
#include "output/deflatedrows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/error.h"
#include "platform/threads.h"

namespace output {

namespace {

// The fastest of libdeflate's levels: the bands live only as long as the page is quantized.
constexpr int kLevel = 1;

}  // namespace

// One inflated band. A band of SIZE_MAX means that bytes hold nothing usable. The pool keeps these
// through unique_ptr, so a pointer to one stays good when the vector grows.
struct DeflatedRows::Reader {
  libdeflate_decompressor* decompressor = nullptr;
  size_t band = SIZE_MAX;
  bool busy = false;
  uint64_t used = 0;  // when it was last taken, for the choice of the one to reuse
  std::vector<uint8_t> bytes;
  ~Reader() {
    if (decompressor) libdeflate_free_decompressor(decompressor);
  }
};

DeflatedRows::DeflatedRows(const ScanRows& rows, size_t threads)
    : rows_(rows.rows), rowBytes_(rows.rowBytes) {
  vorpak::enforce(rowBytes_ > 0);
  // Whole rows only, and at least one even when a row is longer than kBandBytes. With rows of
  // 16001 bytes, 262144 / 16001 gives 16 rows a band; 1000 such rows make 63 bands, the last
  // holding 8.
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
      // Rows lie stride bytes apart in the source but are packed here without gaps, which is the
      // layout read() indexes.
      for (size_t y = 0; y < count; ++y)
        std::memcpy(band.data() + y * rowBytes_, rows.data + (first + y) * rows.stride, rowBytes_);
      std::vector<uint8_t>& out = bands_[b];
      out.resize(libdeflate_deflate_compress_bound(compressor.get(), band.size()));
      const size_t size =
          libdeflate_deflate_compress(compressor.get(), band.data(), band.size(), out.data(), out.size());
      // libdeflate returns 0 when the output does not fit, which the bound above rules out.
      vorpak::enforce(size > 0);
      out.resize(size);
      out.shrink_to_fit();
    }
  });
  // Started last, since the helper reads the finished bands without the lock. A single band has no
  // successor to prepare.
  if (bands_.size() > 1) helper_ = std::thread([this] { inflateAhead(); });
}

DeflatedRows::~DeflatedRows() {
  if (helper_.joinable()) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      // Set under the lock so the helper cannot miss it between testing its condition and going to
      // sleep.
      stop_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }
}

size_t DeflatedRows::deflatedBytes() const {
  size_t total = 0;
  for (const auto& band : bands_) total += band.size();
  return total;
}

bool DeflatedRows::inflate(Reader& reader, size_t band) const noexcept {
  const size_t first = band * rowsPerBand_, bytes = std::min(rowsPerBand_, rows_ - first) * rowBytes_;
  try {
    reader.bytes.resize(bytes);
  } catch (...) {
    return false;
  }
  if (!reader.decompressor) reader.decompressor = libdeflate_alloc_decompressor();
  size_t got = 0;
  // Given a place for the length, libdeflate reports success on short output too, so the length is
  // checked as well.
  return reader.decompressor &&
         libdeflate_deflate_decompress(reader.decompressor, bands_[band].data(), bands_[band].size(),
                                       reader.bytes.data(), bytes, &got) == LIBDEFLATE_SUCCESS &&
         got == bytes;
}

// Picks the least recently taken idle reader not holding avoidBand, or grows the pool. The result
// still carries its old band number, which callers clear before overwriting the bytes.
DeflatedRows::Reader* DeflatedRows::takeReader(size_t avoidBand) const {
  Reader* oldest = nullptr;
  for (const auto& r : readers_)
    if (!r->busy && r->band != avoidBand && (!oldest || r->used < oldest->used)) oldest = r.get();
  if (!oldest) {
    readers_.push_back(std::make_unique<Reader>());
    oldest = readers_.back().get();
  }
  oldest->busy = true;
  oldest->used = ++clock_;
  return oldest;
}

void DeflatedRows::inflateAhead() const noexcept {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stop_ || ahead_ != SIZE_MAX; });
    if (stop_) return;
    const size_t band = std::exchange(ahead_, SIZE_MAX);
    if (std::any_of(readers_.begin(), readers_.end(), [&](const auto& r) { return r->band == band; }))
      continue;
    Reader* reader = nullptr;
    try {
      // Sparing the band last begun keeps the look-ahead from evicting rows still being read.
      reader = takeReader(lastBand_);
    } catch (...) {
      continue;  // the reader that comes to the band inflates it itself
    }
    inflating_ = band;
    reader->band = SIZE_MAX;
    hold.unlock();
    const bool ok = inflate(*reader, band);
    hold.lock();
    // After a failure the reader counts as empty, so a thread waiting for this band wakes and
    // inflates it itself.
    reader->band = ok ? band : SIZE_MAX;
    reader->busy = false;
    inflating_ = SIZE_MAX;
    changed_.notify_all();
  }
}

void DeflatedRows::read(size_t row, uint8_t* out) const noexcept {
  if (row >= rows_) {
    std::memset(out, 0, rowBytes_);
    failed_.store(true);
    return;
  }
  const size_t band = row / rowsPerBand_;
  Reader* reader = nullptr;
  bool ok = true, fresh = false;
  try {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      const auto ready = std::find_if(readers_.begin(), readers_.end(),
                                      [&](const auto& r) { return !r->busy && r->band == band; });
      if (ready != readers_.end()) {
        reader = ready->get();
        reader->busy = true;
        reader->used = ++clock_;
        break;
      }
      // Nobody is preparing the band, so this thread does, even if a busy reader holds a copy.
      if (inflating_ != band && ahead_ != band) {
        reader = takeReader(SIZE_MAX);
        reader->band = SIZE_MAX;
        fresh = true;
        break;
      }
      changed_.wait(hold);  // the helper is at it, or a reader holding it is busy
    }
    // The first row of a band: the next band is inflated meanwhile, rows being mostly asked in order.
    if (band != lastBand_ && helper_.joinable()) {
      lastBand_ = band;
      if (band + 1 < bands_.size() && inflating_ != band + 1) {
        // There is one request slot: a newer request replaces one the helper has not yet taken.
        ahead_ = band + 1;
        changed_.notify_all();
      }
    }
  } catch (...) {
    ok = false;
  }
  if (ok && fresh) ok = inflate(*reader, band);
  if (ok)
    std::memcpy(out, reader->bytes.data() + (row - band * rowsPerBand_) * rowBytes_, rowBytes_);
  else {
    std::memset(out, 0, rowBytes_);
    failed_.store(true);
  }
  if (reader) {
    const std::lock_guard<std::mutex> hold(lock_);
    // The band number is published only once the bytes are complete, so no other thread can match
    // a half-filled buffer.
    if (fresh) reader->band = ok ? band : SIZE_MAX;
    reader->busy = false;
    changed_.notify_all();
  }
}

}  // namespace output
