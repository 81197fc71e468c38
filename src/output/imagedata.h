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
// deflated on its own (zlib or libdeflate, no history shared across a cut); every band but the
// last has the final-block bit of its last block cleared and ends with an empty stored block, so
// the next band starts on a byte boundary, as a sync flush would leave it.
//
// Limits: rowBytes and rows at least 1; pixelBytes 1 to 8 (the distance the Sub, Average and
// Paeth filters look back). Failures (memory, a stream that does not walk back) raise the one
// error type; threads that fail hand their error to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "output/encoded.h"

namespace output {

// Rows as they stand before filtering: row y starts at data + y * stride and has rowBytes bytes.
// With zeroBefore, the byte before each row is 0 and stride is rowBytes + 1 (a drawn page, whose
// rows already carry PNG filter type 0): unfiltered rows are then coded where they stand.
struct ScanRows {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  size_t rowBytes = 0;
  size_t rows = 0;
  size_t pixelBytes = 4;
  bool zeroBefore = false;
};

// Whole-band filter choices: a fixed filter type 0 to 4 on every row, or per row the type (ties
// to the lower) whose filtered row
constexpr int kMinSum = 5;   // has the least sum of magnitudes, its bytes read as signed
constexpr int kEntropy = 6;  // has the least Shannon entropy, as a set of bytes
constexpr int kBrute = 7;    // deflates smallest after the band's rows before it (libdeflate 1)

// The band size: about this many filtered bytes per band.
constexpr size_t kBandBytes = size_t{2} << 20;

// A deflate coder: zlib (level 1 to 9) with its default or its RLE strategy, or libdeflate
// (level 1 to 12; 10 and up parse near-optimally).
struct Coder {
  enum Kind { Zlib, ZlibRle, Libdeflate } kind = Zlib;
  int level = 6;
};

// One way to code a band: its rows filtered by `filter`, then deflated by `coder`.
struct Attempt {
  int filter = kMinSum;
  Coder coder;
};

// A choice among filters: the band filtered by each of `filters` and coded by `judge`, a quick
// coder; the filter coded smallest joins the attempts, coded by `coder`, so that only the winner
// pays for the slow coder. The quick coder ranks filters that choose per row well against each
// other, but unfiltered rows against them badly: they gain more from a near-optimal parse. With
// `unfiltered` {low, high}, unfiltered rows are judged too, and by the ratio of their size to
// the winner's, they join the attempts instead of the winner below low, beside it up to high.
struct Ranked {
  std::vector<int> filters;
  Coder judge;
  Coder coder;
  std::optional<std::pair<double, double>> unfiltered = std::nullopt;
};

// Every band is coded by each attempt in turn and the smallest stream kept (attempts with the
// same filter next to each other filter the band once); with `ranked`, its winners are the last
// attempts. With sampleFirst, a band of 16 rows or more is first coded in a sample
// (four runs of rows spread over it, a sixteenth in all, or four rows when that is more) by
// every attempt, and then in full by the one whose sample came out smallest only.
struct Squeeze {
  std::vector<Attempt> attempts = {Attempt{}};
  size_t bandBytes = kBandBytes;  // about this many filtered bytes a band (at least one row)
  bool sampleFirst = false;
  std::optional<Ranked> ranked = std::nullopt;
};

// The highest --optimize level (`max` names it).
constexpr int kMaxOptimizeLevel = 3;

// The squeeze each --optimize level stands for, for RGBA rows, per band the smallest of:
//   1    kMinSum rows by zlib's RLE strategy (runs of pixels, what sprite art repeats);
//        unfiltered rows by libdeflate 7 (flat shapes and noise, where filters hurt); chosen
//        on a sample (sampleFirst), so a band is coded in full once
//   2    as 1, libdeflate 10 (near-optimal parsing) on both unfiltered and kMinSum rows
//   3    kMinSum rows by zlib's RLE strategy; of the Paeth, kMinSum, kEntropy and kBrute rows
//        the one libdeflate 6 codes smallest, by libdeflate 12; unfiltered rows by libdeflate
//        12 instead when libdeflate 6 codes them more than 6 % smaller, as well when between
//        that and 0.5 % larger (where either can win)
// and for palette indices (unfiltered): libdeflate 10 (no --optimize, or level 1), 11, 12.
Squeeze squeezeForLevel(int level);
Squeeze paletteSqueezeForLevel(int level);

// Filters and compresses rows as described above, on up to `threads` threads. progress, when
// given, is told the bands done of all bands. awaitRows, when given, is called before each band
// with how many of the first rows it reads (its own and all above), and returns once they hold
// their final bytes: for rows still being drawn. It may throw to stop the work.
using AwaitRows = std::function<void(size_t rows)>;
std::vector<uint8_t> squeezeImageData(const ScanRows& rows, const Squeeze& squeeze, size_t threads,
                                      const EncodeProgress& progress = {}, const AwaitRows& awaitRows = {});

// Filters one row: out gets rowBytes bytes of filter `type` (0 to 4) applied to row, prev being
// the row above (nullptr for the first row, read as zeros).
void filterRow(int type, const uint8_t* row, const uint8_t* prev, size_t rowBytes, size_t pixelBytes,
               uint8_t* out);

}  // namespace output
