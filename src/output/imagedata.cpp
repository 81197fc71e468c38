#include "output/imagedata.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "output/png.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace output {

Squeeze squeezeForLevel(int level) {
  const Attempt runs{kMinSum, {Coder::ZlibRle, 9}};
  switch (level) {
    case 1: return {{runs, {0, {Coder::Libdeflate, 7}}}, kBandBytes, true};
    case 2: return {{runs, {0, {Coder::Libdeflate, 10}}, {kMinSum, {Coder::Libdeflate, 10}}}};
    default:
      return {{runs},
              kBandBytes,
              false,
              Ranked{{4, kMinSum, kEntropy, kBrute},
                     {Coder::Libdeflate, 6},
                     {Coder::Libdeflate, 12},
                     {{0.94, 1.005}}}};
  }
}

Squeeze paletteSqueezeForLevel(int level) {
  // Filters rarely help indices, which are not brightness; a near-optimal parse does.
  return {{{0, {Coder::Libdeflate, level >= kMaxOptimizeLevel ? 12 : level == 2 ? 11 : 10}}}};
}

namespace {

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Sum of the bytes read as signed numbers, by magnitude: the usual estimate of how well a
// filtered row compresses (smaller is better).
uint64_t signedSum(const uint8_t* bytes, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(bytes[i])));
  return sum;
}

}  // namespace

void filterRow(int type, const uint8_t* row, const uint8_t* prev, size_t rowBytes, size_t pixelBytes,
               uint8_t* out) {
  const size_t n = rowBytes, bpp = std::min(pixelBytes, n);
  switch (type) {
    case 0: std::memcpy(out, row, n); return;
    case 1:
      std::memcpy(out, row, bpp);
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      return;
    case 2:
      if (!prev) return std::memcpy(out, row, n), void();
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
      return;
    case 3:
      if (!prev) {
        std::memcpy(out, row, bpp);
        for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] >> 1));
        return;
      }
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
      for (size_t i = bpp; i < n; ++i)
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
      return;
    case 4:
      if (!prev) return filterRow(1, row, prev, rowBytes, pixelBytes, out);
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
      for (size_t i = bpp; i < n; ++i)
        out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return;
  }
  vorpak::raise(vorpak::ErrorKind::Enforcement,
                "PNG filter type " + std::to_string(type) + " does not exist");
}

namespace {

// One band's filtered rows, each a filter byte and rowBytes bytes.
struct Band {
  size_t firstRow = 0;
  size_t rows = 0;
};

const uint8_t* rowAt(const ScanRows& image, size_t y) { return image.data + y * image.stride; }

struct FreeDeflater {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct EndDeflate {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};

// What one thread codes bands with, kept from band to band: the buffers stay mapped (no page
// faults for each band) and the coders' tables are allocated once.
struct Scratch {
  std::vector<uint8_t> filtered, trial, sample, packed;
  std::vector<std::vector<uint8_t>> ranked;  // the kept filters' rows of a Ranked choice
  std::array<std::unique_ptr<libdeflate_compressor, FreeDeflater>, 13> deflaters;  // by level
  std::unique_ptr<z_stream, EndDeflate> zlib;
  Coder zlibCoder;  // what `zlib` was set up as

  libdeflate_compressor* deflater(int level) {
    vorpak::enforce(level >= 1 && level <= 12);
    std::unique_ptr<libdeflate_compressor, FreeDeflater>& slot = deflaters[static_cast<size_t>(level)];
    if (!slot) slot.reset(libdeflate_alloc_compressor(level));
    if (!slot) throw std::bad_alloc();
    return slot.get();
  }
};

// Deflated size of `bytes` by libdeflate 1: the cost of a row after its window in kBrute.
size_t quickSize(Scratch& scratch, const uint8_t* bytes, size_t count) {
  libdeflate_compressor* c = scratch.deflater(1);
  const size_t bound = libdeflate_deflate_compress_bound(c, count);
  if (scratch.trial.size() < bound) scratch.trial.resize(bound);
  return libdeflate_deflate_compress(c, bytes, count, scratch.trial.data(), scratch.trial.size());
}

// -sum over byte values of count * log2(count): the larger, the smaller the entropy.
double entropyScore(const uint8_t* bytes, size_t count) {
  std::array<uint32_t, 256> histogram{};
  for (size_t i = 0; i < count; ++i) ++histogram[bytes[i]];
  double sum = 0;
  for (uint32_t h : histogram)
    if (h > 1) sum += h * std::log2(static_cast<double>(h));
  return -sum;
}

void filterBand(const ScanRows& image, Band band, int choice, uint8_t* out, Scratch& scratch) {
  const size_t n = image.rowBytes;
  std::array<uint8_t*, 5> candidates{};
  std::vector<uint8_t> rows;  // the five candidate rows of a per-row choice
  if (choice >= kMinSum) {
    rows.resize(5 * n);
    for (size_t type = 0; type < 5; ++type) candidates[type] = rows.data() + type * n;
  }
  for (size_t k = 0; k < band.rows; ++k) {
    const size_t y = band.firstRow + k;
    const uint8_t* row = rowAt(image, y);
    const uint8_t* prev = y > 0 ? rowAt(image, y - 1) : nullptr;
    uint8_t* line = out + k * (n + 1);
    if (choice < kMinSum) {
      line[0] = static_cast<uint8_t>(choice);
      filterRow(choice, row, prev, n, image.pixelBytes, line + 1);
      continue;
    }
    // A row like the one above (the empty parts of an atlas) needs no search: all zeros as it
    // is when it is empty, all zeros through Up when not, the least by every measure.
    if (prev && std::memcmp(row, prev, n) == 0) {
      const bool empty = row[0] == 0 && std::memcmp(row, row + 1, n - 1) == 0;
      line[0] = empty ? 0 : 2;
      std::memset(line + 1, 0, n);
      continue;
    }
    for (size_t type = 0; type < 5; ++type)
      filterRow(static_cast<int>(type), row, prev, n, image.pixelBytes, candidates[type]);
    // The type of least cost(type, its row); ties to the lower type.
    const auto least = [&](auto cost) {
      size_t best = 0;
      double bestCost = cost(0, candidates[0]);
      for (size_t type = 1; type < 5; ++type)
        if (const double c = cost(type, candidates[type]); c < bestCost) best = type, bestCost = c;
      return best;
    };
    size_t best = 0;
    if (choice == kMinSum) {
      best = least([n](size_t, const uint8_t* c) { return static_cast<double>(signedSum(c, n)); });
    } else if (choice == kEntropy) {
      best = least([n](size_t, const uint8_t* c) { return entropyScore(c, n); });
    } else {
      // Each type's row deflated where it will stand, after as much of the band as a deflate
      // window reaches.
      const size_t window = std::min<size_t>(k * (n + 1), 32768);
      best = least([&](size_t type, const uint8_t* c) {
        line[0] = static_cast<uint8_t>(type);
        std::memcpy(line + 1, c, n);
        return static_cast<double>(quickSize(scratch, line - window, window + n + 1));
      });
    }
    line[0] = static_cast<uint8_t>(best);
    std::memcpy(line + 1, candidates[best], n);
  }
}

// Where a raw deflate stream's last block header starts and where the stream ends, in bits from
// the start, found by inflating it one block at a time (zlib stops at every block boundary
// under Z_BLOCK and tells how many bits of the last byte it took).
struct StreamShape {
  size_t lastHeaderBit = 0;
  size_t endBit = 0;
};

StreamShape walkBlocks(const std::vector<uint8_t>& stream) {
  z_stream z{};
  if (const int code = inflateInit2(&z, -15); code != Z_OK)
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, &inflateEnd);
  std::array<uint8_t, 1 << 16> scratch;
  StreamShape shape;
  size_t taken = 0;  // bytes handed to zlib so far
  for (;;) {
    if (z.avail_in == 0 && taken < stream.size()) {
      const size_t piece = std::min<size_t>(stream.size() - taken, 1u << 30);
      z.next_in = const_cast<uint8_t*>(stream.data() + taken);
      z.avail_in = static_cast<uInt>(piece);
      taken += piece;
    }
    z.next_out = scratch.data();
    z.avail_out = scratch.size();
    const int code = inflate(&z, Z_BLOCK);
    if (code == Z_STREAM_END) return shape;
    if (code != Z_OK)
      vorpak::raise(vorpak::ErrorKind::Zlib,
                    std::string("band stream does not inflate: ") + zlibErrorName(code));
    // At a block boundary (128): after the final block (64) the stream's end, which zlib
    // reports before skipping to the next byte; otherwise where the next header begins.
    if (z.data_type & 128) {
      const size_t bit = 8 * static_cast<size_t>(z.total_in) - static_cast<size_t>(z.data_type & 7);
      (z.data_type & 64 ? shape.endBit : shape.lastHeaderBit) = bit;
    }
  }
}

// Ends a raw deflate stream that stops at bit endBit with an empty stored block (3 header
// bits, zero padding, LEN 0, NLEN FFFF), so the next band's stream starts on a byte boundary.
void alignEnd(std::vector<uint8_t>& stream, size_t endBit) {
  stream.resize((endBit + 7) / 8);
  const size_t used = endBit % 8;
  if (used != 0) stream.back() &= static_cast<uint8_t>((1u << used) - 1);
  // The header's 3 bits fit in the last byte only when at least 3 of its bits are free.
  if (used == 0 || used > 5) stream.push_back(0);
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream.push_back(b);
}

// Lets a complete raw deflate stream run on into the next band's: its last block is no longer
// the final one, and it ends on a byte boundary.
void continueStream(std::vector<uint8_t>& stream) {
  const StreamShape shape = walkBlocks(stream);
  stream[shape.lastHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (shape.lastHeaderBit % 8)));
  alignEnd(stream, shape.endBit);
}

size_t libdeflateSize(std::span<const uint8_t> in, int level, Scratch& scratch) {
  libdeflate_compressor* c = scratch.deflater(level);
  const size_t bound = libdeflate_deflate_compress_bound(c, in.size());
  if (scratch.packed.size() < bound) scratch.packed.resize(bound);
  const size_t size = libdeflate_deflate_compress(c, in.data(), in.size(), scratch.packed.data(), bound);
  if (size == 0) vorpak::raise(vorpak::ErrorKind::Zlib, "deflate output larger than its bound");
  return size;
}

// zlib ends a band that is not the last with a sync flush: an empty stored block, no final bit.
size_t zlibSize(std::span<const uint8_t> in, Coder coder, bool last, Scratch& scratch) {
  if (!scratch.zlib || scratch.zlibCoder.kind != coder.kind || scratch.zlibCoder.level != coder.level) {
    auto z = std::make_unique<z_stream>();  // until it is set up, nothing to end
    const int strategy = coder.kind == Coder::ZlibRle ? Z_RLE : Z_DEFAULT_STRATEGY;
    if (const int code = deflateInit2(z.get(), coder.level, Z_DEFLATED, -15, 9, strategy); code != Z_OK)
      vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
    scratch.zlib.reset(z.release());
    scratch.zlibCoder = coder;
  } else if (const int code = deflateReset(scratch.zlib.get()); code != Z_OK) {
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  }
  z_stream& z = *scratch.zlib;
  const size_t bound = deflateBound(&z, in.size()) + 16;
  if (scratch.packed.size() < bound) scratch.packed.resize(bound);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = scratch.packed.data();
  z.avail_out = static_cast<uInt>(bound);
  const int code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (code != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  return bound - z.avail_out;
}

// Codes `in` into scratch.packed and gives its size: a complete raw deflate stream, or for zlib
// on a band that is not the last, one that runs on.
size_t codeBand(std::span<const uint8_t> in, Coder coder, bool last, Scratch& scratch) {
  switch (coder.kind) {
    case Coder::Zlib:
    case Coder::ZlibRle: return zlibSize(in, coder, last, scratch);
    case Coder::Libdeflate: return libdeflateSize(in, coder.level, scratch);
  }
  vorpak::raise(vorpak::ErrorKind::Enforcement, "unknown coder");
}

struct BandResult {
  std::vector<uint8_t> stream;
  uint32_t adler = 1;
  size_t filteredBytes = 0;
};

// The band's rows filtered by `filter`: where they stand when unfiltered rows already carry
// their filter byte, else in `into`.
std::span<const uint8_t> filteredRows(const ScanRows& image, Band band, int filter,
                                      std::vector<uint8_t>& into, Scratch& scratch) {
  const size_t size = band.rows * (image.rowBytes + 1);
  if (filter == 0 && image.zeroBefore) return {rowAt(image, band.firstRow) - 1, size};
  into.resize(size);
  filterBand(image, band, filter, into.data(), scratch);
  return into;
}

// The attempt that codes a sample of the band smallest: four runs of rows spread over it, a
// sixteenth of the band in all (or four rows, when that is more). Sprite art is either runs of
// pixels or flat shapes and noise across a whole band, so the sample picks as the whole band
// would at a fraction of the work.
size_t bestOnSample(const ScanRows& image, Band band, const std::vector<Attempt>& attempts,
                    Scratch& scratch) {
  const size_t run = std::max<size_t>(1, band.rows / 64);
  scratch.sample.resize(4 * run * (image.rowBytes + 1));
  size_t best = 0, bestSize = SIZE_MAX;
  for (size_t a = 0; a < attempts.size(); ++a) {
    for (size_t k = 0; k < 4; ++k) {
      const size_t first = band.firstRow + (band.rows - run) * k / 3;
      filterBand(image, {first, run}, attempts[a].filter,
                 scratch.sample.data() + k * run * (image.rowBytes + 1), scratch);
    }
    const size_t size = codeBand(scratch.sample, attempts[a].coder, true, scratch);
    if (size < bestSize) best = a, bestSize = size;
  }
  return best;
}

// A way to code the band with its rows, when they are filtered already.
struct Candidate {
  Attempt attempt;
  std::span<const uint8_t> rows;  // empty: filtered when its turn comes
};

// The ranked filter whose rows the judge codes smallest, and or instead unfiltered rows as
// Ranked::unfiltered says; their rows in scratch.ranked or where they stand.
std::vector<Candidate> bestRanked(const ScanRows& image, Band band, const Ranked& ranked, bool last,
                                  Scratch& scratch) {
  vorpak::enforce(!ranked.filters.empty());
  scratch.ranked.resize(2);
  const bool judged = ranked.filters.size() > 1 || ranked.unfiltered;
  Candidate best{{ranked.filters.front(), ranked.coder}, {}};
  size_t bestSize = SIZE_MAX;
  for (int filter : ranked.filters) {
    const std::span<const uint8_t> rows = filteredRows(image, band, filter, scratch.filtered, scratch);
    const size_t size = judged ? codeBand(rows, ranked.judge, last, scratch) : 0;
    if (size >= bestSize) continue;
    best = {{filter, ranked.coder}, rows};
    bestSize = size;
    if (rows.data() == scratch.filtered.data()) {
      scratch.ranked[0].swap(scratch.filtered);
      best.rows = {scratch.ranked[0].data(), rows.size()};
    }
  }
  if (!ranked.unfiltered) return {best};
  const Candidate plain{{0, ranked.coder}, filteredRows(image, band, 0, scratch.ranked[1], scratch)};
  const double ratio = static_cast<double>(codeBand(plain.rows, ranked.judge, last, scratch)) /
                       static_cast<double>(std::max<size_t>(bestSize, 1));
  if (ratio < ranked.unfiltered->first) return {plain};
  if (ratio > ranked.unfiltered->second) return {best};
  return {plain, best};
}

BandResult squeezeBand(const ScanRows& image, Band band, const Squeeze& squeeze, bool last,
                       Scratch& scratch) {
  std::vector<Candidate> candidates;
  for (const Attempt& attempt : squeeze.attempts) candidates.push_back({attempt, {}});
  if (squeeze.ranked)
    for (const Candidate& c : bestRanked(image, band, *squeeze.ranked, last, scratch))
      candidates.push_back(c);
  std::vector<Attempt> attempts;
  for (const Candidate& c : candidates) attempts.push_back(c.attempt);
  // With sampleFirst, a band of 16 rows or more is coded only the way its sample prefers (a
  // wide page's bands have fewer than 64 rows: they are sampled a row a run).
  const bool sampled = squeeze.sampleFirst && attempts.size() > 1 && band.rows >= 16;
  const size_t chosen = sampled ? bestOnSample(image, band, attempts, scratch) : 0;
  BandResult best;
  const size_t size = band.rows * (image.rowBytes + 1);
  std::span<const uint8_t> rows;
  int filteredBy = -1;  // the filter choice scratch.filtered holds
  for (size_t a = 0; a < candidates.size(); ++a) {
    if (sampled && a != chosen) continue;
    const Attempt& attempt = candidates[a].attempt;
    if (!candidates[a].rows.empty()) {
      rows = candidates[a].rows;
    } else if (attempt.filter != filteredBy) {
      rows = filteredRows(image, band, attempt.filter, scratch.filtered, scratch);
      filteredBy = attempt.filter;
    }
    const size_t packedSize = codeBand(rows, attempt.coder, last, scratch);
    if (!best.stream.empty() && packedSize >= best.stream.size()) continue;
    const bool open = !last && attempt.coder.kind != Coder::Libdeflate;
    best.stream.assign(scratch.packed.begin(), scratch.packed.begin() + static_cast<ptrdiff_t>(packedSize));
    if (!last && !open) continueStream(best.stream);
    best.adler = libdeflate_adler32(1, rows.data(), rows.size());
    best.filteredBytes = size;
  }
  return best;
}

// Scratch for each thread that codes bands, handed out and taken back, freed with the pool.
class ScratchPool {
 public:
  std::unique_ptr<Scratch> take() {
    const std::lock_guard hold(lock_);
    if (free_.empty()) return std::make_unique<Scratch>();
    std::unique_ptr<Scratch> scratch = std::move(free_.back());
    free_.pop_back();
    return scratch;
  }
  void give(std::unique_ptr<Scratch> scratch) {
    const std::lock_guard hold(lock_);
    free_.push_back(std::move(scratch));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Scratch>> free_;
};

}  // namespace

std::vector<uint8_t> squeezeImageData(const ScanRows& image, const Squeeze& squeeze, size_t threads,
                                      const EncodeProgress& progress, const AwaitRows& awaitRows) {
  vorpak::enforce(image.rowBytes > 0 && image.rows > 0 && image.pixelBytes >= 1 && image.pixelBytes <= 8);
  vorpak::enforce(!image.zeroBefore || image.stride == image.rowBytes + 1);
  const size_t rowsPerBand = std::max<size_t>(1, squeeze.bandBytes / (image.rowBytes + 1));
  const size_t bands = (image.rows + rowsPerBand - 1) / rowsPerBand;
  std::vector<BandResult> results(bands);
  std::atomic<size_t> done{0};
  {
    ScratchPool pool;  // freed before the stream is joined
    vorpak::runJobs(bands, threads, [&](size_t k) {
      const Band band{k * rowsPerBand, std::min(rowsPerBand, image.rows - k * rowsPerBand)};
      if (awaitRows) awaitRows(band.firstRow + band.rows);
      std::unique_ptr<Scratch> scratch = pool.take();
      results[k] = squeezeBand(image, band, squeeze, k + 1 == bands, *scratch);
      pool.give(std::move(scratch));
      if (progress) progress(++done, bands);
    });
  }

  size_t total = 2 + 4;
  for (const BandResult& r : results) total += r.stream.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0xDA);  // best compression; 0x78DA is a multiple of 31
  uLong adler = 1;
  for (BandResult& r : results) {
    out.insert(out.end(), r.stream.begin(), r.stream.end());
    adler = adler32_combine(adler, r.adler, static_cast<z_off_t>(r.filteredBytes));
    std::vector<uint8_t>().swap(r.stream);
  }
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

}  // namespace output
