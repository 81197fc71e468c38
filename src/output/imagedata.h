// PNG image data made small: each row's filter chosen, then deflated in bands of rows on every
// core and joined into one zlib stream.
//
// Contract: the result inflates (any zlib reader) to exactly the filtered rows, every row a
// filter byte (0 to 4) and then rowBytes bytes that unfilter to the given row: the pixels are
// the same bytes in and out. The stream is one zlib stream (header 78 DA, raw deflate, Adler-32
// of the filtered bytes), whatever the number of bands.
//
// Bands: rows are cut into bands of about kBandBytes of filtered data, the cut depending on
// the picture alone, so the bytes written are the same whatever the thread count. Each band is
// deflated on its own (libdeflate or zopfli, no history shared across a cut); every band but the
// last has the final-block bit of its last block cleared and ends with an empty stored block, so
// the next band starts on a byte boundary, as a sync flush would leave it.
//
// Limits: rowBytes and rows at least 1; pixelBytes 1 to 8 (the distance the Sub, Average and
// Paeth filters look back). Failures (memory, a stream that does not walk back) raise the one
// error type; threads that fail hand their error to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorpak {

// Rows as they stand before filtering: row y starts at data + y * stride and has rowBytes bytes.
struct ScanRows {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  size_t rowBytes = 0;
  size_t rows = 0;
  size_t pixelBytes = 4;
};

// Whole-band filter choices: a fixed filter type 0 to 4 on every row, or per row the filter
// whose bytes, read as signed, have the least sum of magnitudes (kMinSum), or the same among
// types 0 to 2 only (kMinSumLight: cheap rows that keep runs of equal bytes).
constexpr int kMinSum = 5, kMinSumLight = 6;

// The band size: about this many filtered bytes per band.
constexpr size_t kBandBytes = size_t{2} << 20;

// A deflate coder: zlib (level 1 to 9) with its default, RLE or filtered strategy, libdeflate
// (level 1 to 12), or zopfli (level = iterations).
struct Coder {
  enum Kind { Zlib, ZlibRle, ZlibFiltered, Libdeflate, Zopfli } kind = Zlib;
  int level = 6;
  bool operator==(const Coder&) const = default;
};

// Per band: with several filterChoices, each is coded by `trial` and the smallest kept; the rows
// so filtered are then coded by every coder in `finals`, and the smallest stream is written.
struct Squeeze {
  std::vector<int> filterChoices = {kMinSum};
  Coder trial;
  std::vector<Coder> finals = {Coder{}};
  size_t bandBytes = kBandBytes;  // about this many filtered bytes a band (at least one row)
};

// The highest --optimize level (`max` names it).
constexpr int kMaxOptimizeLevel = 4;

// The squeeze each --optimize level stands for, for RGBA rows:
//   1    kMinSum rows, zlib's RLE strategy (runs of pixels are what sprite sheets repeat)
//   2    every whole-band filter choice tried with zlib RLE; the best coded by zlib RLE and by
//        libdeflate 10 (near-optimal parsing), the smaller kept
//   3    as 2, libdeflate 12
//   4    as 2, zopfli (1 iteration) instead of libdeflate
// and for palette indices (no filter): libdeflate 11; 12 from level 3; zopfli from level 4.
Squeeze squeezeForLevel(int level);
Squeeze paletteSqueezeForLevel(int level);

// Filters and compresses rows as described above, on up to `threads` threads.
std::vector<uint8_t> squeezeImageData(const ScanRows& rows, const Squeeze& squeeze, size_t threads);

// Filters one row: out gets rowBytes bytes of filter `type` (0 to 4) applied to row, prev being
// the row above (nullptr for the first row, read as zeros).
void filterRow(int type, const uint8_t* row, const uint8_t* prev, size_t rowBytes, size_t pixelBytes,
               uint8_t* out);

}  // namespace vorpak
