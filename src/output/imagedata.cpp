#include "output/imagedata.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "output/png.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace output {

Squeeze squeezeForLevel(int level) {
  const Attempt runs{kMinSum, {Coder::ZlibRle, 9}};
  switch (level) {
    case 1: return {{runs, {0, {Coder::Libdeflate, 8}}}, kBandBytes, true};
    case 2: return {{runs, {0, {Coder::Libdeflate, 10}}, {kMinSum, {Coder::Libdeflate, 10}}}};
    default: return {{runs, {0, {Coder::Libdeflate, 11}}, {kMinSum, {Coder::Libdeflate, 11}}}};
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

void filterBand(const ScanRows& image, Band band, int choice, uint8_t* out) {
  const size_t n = image.rowBytes;
  std::vector<uint8_t> trial;
  if (choice == kMinSum) trial.resize(5 * n);
  for (size_t k = 0; k < band.rows; ++k) {
    const size_t y = band.firstRow + k;
    const uint8_t* row = rowAt(image, y);
    const uint8_t* prev = y > 0 ? rowAt(image, y - 1) : nullptr;
    uint8_t* line = out + k * (n + 1);
    if (choice != kMinSum) {
      line[0] = static_cast<uint8_t>(choice);
      filterRow(choice, row, prev, n, image.pixelBytes, line + 1);
      continue;
    }
    // A row like the one above (the empty parts of an atlas) needs no search: all zeros as it
    // is when it is empty, all zeros through Up when not, the least sum either way.
    if (prev && std::memcmp(row, prev, n) == 0) {
      const bool empty = row[0] == 0 && std::memcmp(row, row + 1, n - 1) == 0;
      line[0] = empty ? 0 : 2;
      std::memset(line + 1, 0, n);
      continue;
    }
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int type : {0, 1, 2, 3, 4}) {
      uint8_t* candidate = trial.data() + static_cast<size_t>(type) * n;
      filterRow(type, row, prev, n, image.pixelBytes, candidate);
      const uint64_t sum = signedSum(candidate, n);
      if (sum < bestSum) best = type, bestSum = sum;
    }
    line[0] = static_cast<uint8_t>(best);
    std::memcpy(line + 1, trial.data() + static_cast<size_t>(best) * n, n);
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

// A band's raw deflate stream; `open` when it already runs on (no final block, byte-aligned).
struct Stream {
  std::vector<uint8_t> bytes;
  bool open = false;
};

Stream libdeflateBand(const std::vector<uint8_t>& in, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> handle(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!handle) throw std::bad_alloc();
  Stream out;
  out.bytes.resize(libdeflate_deflate_compress_bound(handle.get(), in.size()));
  const size_t size =
      libdeflate_deflate_compress(handle.get(), in.data(), in.size(), out.bytes.data(), out.bytes.size());
  if (size == 0) vorpak::raise(vorpak::ErrorKind::Zlib, "deflate output larger than its bound");
  out.bytes.resize(size);
  out.bytes.shrink_to_fit();
  return out;
}

// zlib ends a band that is not the last with a sync flush: an empty stored block, no final bit.
Stream zlibBand(const std::vector<uint8_t>& in, int level, int strategy, bool last) {
  z_stream z{};
  if (const int code = deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy); code != Z_OK)
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, &deflateEnd);
  Stream out;
  out.open = !last;
  out.bytes.resize(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.bytes.data();
  z.avail_out = static_cast<uInt>(out.bytes.size());
  const int code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (code != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
    vorpak::raise(vorpak::ErrorKind::Zlib, zlibErrorName(code));
  out.bytes.resize(out.bytes.size() - z.avail_out);
  out.bytes.shrink_to_fit();
  return out;
}

Stream codeBand(const std::vector<uint8_t>& in, Coder coder, bool last) {
  switch (coder.kind) {
    case Coder::Zlib: return zlibBand(in, coder.level, Z_DEFAULT_STRATEGY, last);
    case Coder::ZlibRle: return zlibBand(in, coder.level, Z_RLE, last);
    case Coder::Libdeflate: return libdeflateBand(in, coder.level);
  }
  vorpak::raise(vorpak::ErrorKind::Enforcement, "unknown coder");
}

struct BandResult {
  std::vector<uint8_t> stream;
  uint32_t adler = 1;
  size_t filteredBytes = 0;
};

// The attempt that codes a sample of the band smallest: four runs of rows spread over it, a
// sixteenth of the band in all. Sprite art is either runs of pixels or flat shapes and noise
// across a whole band, so the sample picks as the whole band would at a fraction of the work.
const Attempt& bestOnSample(const ScanRows& image, Band band, const Squeeze& squeeze) {
  const size_t run = std::max<size_t>(1, band.rows / 64);
  std::vector<uint8_t> sample(4 * run * (image.rowBytes + 1));
  const Attempt* best = &squeeze.attempts.front();
  size_t bestSize = SIZE_MAX;
  for (const Attempt& attempt : squeeze.attempts) {
    for (size_t k = 0; k < 4; ++k) {
      const size_t first = band.firstRow + (band.rows - run) * k / 3;
      filterBand(image, {first, run}, attempt.filter, sample.data() + k * run * (image.rowBytes + 1));
    }
    const size_t size = codeBand(sample, attempt.coder, true).bytes.size();
    if (size < bestSize) best = &attempt, bestSize = size;
  }
  return *best;
}

BandResult squeezeBand(const ScanRows& image, Band band, const Squeeze& squeeze, bool last) {
  const size_t size = band.rows * (image.rowBytes + 1);
  // With sampleFirst, a band of 64 rows or more is coded only the way its sample prefers.
  const bool sampled = squeeze.sampleFirst && squeeze.attempts.size() > 1 && band.rows >= 64;
  const Attempt& chosen = sampled ? bestOnSample(image, band, squeeze) : squeeze.attempts.front();
  BandResult best;
  std::vector<uint8_t> filtered(size);
  int filteredBy = -1;  // the filter choice `filtered` holds
  for (const Attempt& attempt : squeeze.attempts) {
    if (sampled && &attempt != &chosen) continue;
    if (attempt.filter != filteredBy) {
      filterBand(image, band, attempt.filter, filtered.data());
      filteredBy = attempt.filter;
    }
    Stream packed = codeBand(filtered, attempt.coder, last);
    if (!best.stream.empty() && packed.bytes.size() >= best.stream.size()) continue;
    if (!last && !packed.open) continueStream(packed.bytes);
    best.stream = std::move(packed.bytes);
    best.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    best.filteredBytes = size;
  }
  return best;
}

}  // namespace

std::vector<uint8_t> squeezeImageData(const ScanRows& image, const Squeeze& squeeze, size_t threads,
                                      const EncodeProgress& progress, const AwaitRows& awaitRows) {
  vorpak::enforce(image.rowBytes > 0 && image.rows > 0 && image.pixelBytes >= 1 && image.pixelBytes <= 8);
  const size_t rowsPerBand = std::max<size_t>(1, squeeze.bandBytes / (image.rowBytes + 1));
  const size_t bands = (image.rows + rowsPerBand - 1) / rowsPerBand;
  std::vector<BandResult> results(bands);
  std::atomic<size_t> done{0};
  vorpak::runJobs(bands, threads, [&](size_t k) {
    const Band band{k * rowsPerBand, std::min(rowsPerBand, image.rows - k * rowsPerBand)};
    if (awaitRows) awaitRows(band.firstRow + band.rows);
    results[k] = squeezeBand(image, band, squeeze, k + 1 == bands);
    if (progress) progress(++done, bands);
  });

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
