/*
 * Builds PNG and BMP files from a Picture and reads 8-bit RGBA PNGs back, with zlib doing the
 * deflate, inflate and CRC-32 work. For PNG, pixels become samples, then packed rows, filtered
 * rows, one compressed stream and finally chunks; for BMP, they become palette indices or packed
 * colours, then padded or run-length coded rows. The encoders refuse a pixel that the requested
 * format cannot hold exactly, with std::invalid_argument, instead of rounding it. The PNG reader
 * reports bad input with std::runtime_error.
 */
#include "support/encoders.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace encoders {

namespace {

// Throws, so code after a call can rely on the condition that was checked.
void refuse(const std::string& why) { throw std::invalid_argument(why); }

void put32be(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put32le(Bytes& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put16le(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The caller must have checked that at + 3 is inside the vector. Widening to uint32_t first keeps
// a top byte of 0x80 or more out of an int's sign bit.
uint32_t get32be(const Bytes& in, size_t at) {
  return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

// ------------------------------------------------------------------------------------ PNG

void putChunk(Bytes& out, const char* type, const Bytes& data) {
  // The length counts the data alone, without type or CRC, so an empty IEND chunk has length 0.
  put32be(out, static_cast<uint32_t>(data.size()));
  // The CRC covers type and data but not the length. The start is kept as an offset because the
  // inserts may reallocate out.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

int channelCount(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
  }
  refuse("colour type " + std::to_string(colorType));
  return 0;
}

void checkDepth(const PngFormat& f) {
  const int d = f.bitDepth;
  // Stays false for a colour type outside the cases, so an unknown type is refused here as well.
  bool ok = false;
  switch (f.colorType) {
    case 0: ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
    case 3: ok = d == 1 || d == 2 || d == 4 || d == 8; break;
    case 2:
    case 4:
    case 6: ok = d == 8 || d == 16; break;
  }
  if (!ok) refuse("bit depth " + std::to_string(d) + " with colour type " + std::to_string(f.colorType));
}

// The samples of one pixel at the format's depth, before packing: grey level, index, or channels.
struct PngSamples {
  PngFormat format;
  std::vector<Rgba> palette;  // colour type 3
  bool keyed = false;         // colour types 0 and 2
  Rgba key;

  // Settles the palette or the key colour from the whole picture before any row is packed. Palette
  // entries stand in order of first appearance, and a pixel's index is its position there.
  explicit PngSamples(const Picture& picture, const PngFormat& f) : format(f) {
    const bool grey = f.colorType == 0 || f.colorType == 4;
    for (const Rgba& p : picture.pixels) {
      if (grey && (p.r != p.g || p.g != p.b)) refuse("grey image with colour " + describe(p));
      if (f.colorType == 3) {
        if (std::find(palette.begin(), palette.end(), p) == palette.end()) palette.push_back(p);
      } else if (f.colorType == 0 || f.colorType == 2) {
        // Without an alpha channel, transparency is expressed by one key colour, so a pixel must
        // be opaque or fully transparent and all transparent pixels must share one colour.
        if (p.a == 255) continue;
        if (p.a != 0) refuse("partial alpha without an alpha channel: " + describe(p));
        if (keyed && !(p == key)) refuse("two key colours");
        keyed = true;
        key = p;
      }
    }
    if (f.colorType == 3 && palette.size() > (size_t{1} << f.bitDepth))
      refuse(std::to_string(palette.size()) + " colours at depth " + std::to_string(f.bitDepth));
    // A separate loop, since opaque pixels may come before the transparent one that sets the key.
    // A reader would show an opaque pixel of that colour as transparent.
    if (keyed)
      for (const Rgba& p : picture.pixels)
        if (p.a == 255 && p.r == key.r && p.g == key.g && p.b == key.b)
          refuse("an opaque pixel has the key colour " + describe(p));
  }

  // A grey level at the image's depth (below 8 bits).
  unsigned level(uint8_t v) const {
    // Only greys that fall exactly on a level are accepted. At depth 2 max is 3: 85 gives 255 /
    // 255 = 1, while 128 gives 384, not a multiple of 255, and is refused.
    const unsigned max = (1u << format.bitDepth) - 1;
    if (v * max % 255 != 0)
      refuse("grey " + std::to_string(v) + " at depth " + std::to_string(format.bitDepth));
    return v * max / 255;
  }

  // Appends one pixel's samples, each as an unsigned value of bitDepth bits.
  void samples(const Rgba& p, std::vector<unsigned>& out) const {
    // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212 and 255 becomes
    // 65535.
    auto wide = [&](uint8_t v) { return format.bitDepth == 16 ? v * 257u : unsigned{v}; };
    switch (format.colorType) {
      case 0: out.push_back(format.bitDepth < 8 ? level(p.r) : wide(p.r)); break;
      case 2: out.insert(out.end(), {wide(p.r), wide(p.g), wide(p.b)}); break;
      case 3:
        // The constructor entered every pixel of the picture, so the search succeeds as long as p
        // comes from that picture.
        out.push_back(static_cast<unsigned>(std::find(palette.begin(), palette.end(), p) - palette.begin()));
        break;
      case 4: out.insert(out.end(), {wide(p.r), wide(p.a)}); break;
      case 6: out.insert(out.end(), {wide(p.r), wide(p.g), wide(p.b), wide(p.a)}); break;
    }
  }

  // Body of the tRNS chunk; empty means that no chunk is written.
  Bytes trns() const {
    Bytes out;
    if (format.colorType == 3) {
      // Readers take entries missing from the end as opaque, so the list stops after the last
      // alpha below 255: alphas 255, 0, 255 give the bytes 255, 0.
      size_t last = 0;
      for (size_t k = 0; k < palette.size(); ++k)
        if (palette[k].a != 255) last = k + 1;
      for (size_t k = 0; k < last; ++k) out.push_back(palette[k].a);
    } else if (keyed) {
      std::vector<unsigned> s;
      // Using samples() gives the key the same depth as the pixels it is compared with. Each value
      // takes two bytes even at low depths: grey 85 at depth 2 is written as 0, 1. The alpha
      // passed here is not used by colour types 0 and 2.
      samples(Rgba{key.r, key.g, key.b, 255}, s);
      for (unsigned v : s) out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    return out;
  }
};

// Packs the samples of one row: below 8 bits most significant first, 16 bits big-endian.
Bytes packRow(const std::vector<unsigned>& samples, int depth) {
  // Rounded up to whole bytes, with unused low bits left zero. The 2-bit samples 1, 2, 3 are
  // shifted by 6, 4 and 2 and give the single byte 0x6C.
  Bytes row((samples.size() * depth + 7) / 8, 0);
  for (size_t k = 0; k < samples.size(); ++k) {
    if (depth == 16) {
      row[2 * k] = static_cast<uint8_t>(samples[k] >> 8);
      row[2 * k + 1] = static_cast<uint8_t>(samples[k]);
    } else {
      const size_t bit = k * depth;
      // Depths 1, 2, 4 and 8 divide a byte evenly, so no sample straddles two bytes.
      row[bit / 8] |= static_cast<uint8_t>(samples[k] << (8 - depth - bit % 8));
    }
  }
  return row;
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, an order that writer and reader must share. For 10, 20, 15 the estimate is 15, so c is
// returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One filtered row: the type byte, then each byte minus its predictor. prior is the unfiltered
// row above in the same pass (empty for the first).
void filterRow(const Bytes& row, const Bytes& prior, int type, size_t bpp, Bytes& out) {
  out.push_back(static_cast<uint8_t>(type));
  for (size_t k = 0; k < row.size(); ++k) {
    // Neighbours outside the row or pass count as 0. bpp is the distance in bytes to the matching
    // byte of the pixel on the left, or 1 when pixels are smaller than a byte.
    const int a = k >= bpp ? row[k - bpp] : 0;
    const int b = prior.empty() ? 0 : prior[k];
    const int c = k >= bpp && !prior.empty() ? prior[k - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) / 2; break;
      case 4: predictor = paeth(a, b, c); break;
    }
    // The cast wraps modulo 256: a byte 3 with predictor 10 is stored as 249, and the reader adds
    // 10 to get 3 again.
    out.push_back(static_cast<uint8_t>(row[k] - predictor));
  }
}

// A grid of pixels taken from the picture: first column and row, then the steps between columns
// and between rows.
struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
// The seven passes in file order; together they visit each pixel once. In a 5 x 5 picture the
// second pass holds just the pixel at (4, 0).
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// --------------------------------------------------------------------------------- BMP

// Row bytes of palette indices, most significant bits first.
Bytes packIndices(const std::vector<unsigned>& indices, int bits) {
  // The 4-bit indices 1, 2, 3 take 12 bits and so two bytes, 0x12 and 0x30. Padding to four bytes
  // is left to encodeBmp.
  Bytes row((indices.size() * bits + 7) / 8, 0);
  for (size_t k = 0; k < indices.size(); ++k) {
    const size_t bit = k * bits;
    row[bit / 8] |= static_cast<uint8_t>(indices[k] << (8 - bits - bit % 8));
  }
  return row;
}

// One row of RLE8 or RLE4: runs of one index in encoded mode, stretches of three or more
// differing indices in absolute mode (padded to a 16-bit boundary), anything shorter as runs.
void rleRow(const std::vector<unsigned>& row, int bits, Bytes& out) {
  const size_t n = row.size();
  // Length of the run of equal indices starting at i, capped at 255 because the count is stored in
  // one byte.
  auto runAt = [&](size_t i) {
    size_t j = i + 1;
    while (j < n && row[j] == row[i] && j - i < 255) ++j;
    return j - i;
  };
  // One data byte: a whole index at 8 bits, where second is ignored, or two indices at 4 bits with
  // the first in the high half.
  auto both = [&](unsigned first, unsigned second) {
    return bits == 8 ? static_cast<uint8_t>(first) : static_cast<uint8_t>(first << 4 | second);
  };
  // At 8 bits the row 7 7 7 1 2 3 becomes 3, 7 for the run, then 0, 3, 1, 2, 3 and a padding 0 for
  // the stretch.
  for (size_t i = 0; i < n;) {
    const size_t run = runAt(i);
    if (run >= 2) {
      out.insert(out.end(), {static_cast<uint8_t>(run), both(row[i], row[i])});
      i += run;
      continue;
    }
    // Stops where a run of two or more begins, so that the next round can store it in encoded
    // mode.
    size_t j = i;
    while (j < n && runAt(j) < 2 && j - i < 255) ++j;
    const size_t count = j - i;
    // Absolute mode cannot be shorter than three, since 0 followed by 0, 1 or 2 is read as end of
    // line, end of bitmap or a position jump.
    if (count >= 3) {
      out.insert(out.end(), {0, static_cast<uint8_t>(count)});
      Bytes data;
      if (bits == 8) {
        for (size_t k = i; k < j; ++k) data.push_back(static_cast<uint8_t>(row[k]));
      } else {
        for (size_t k = i; k < j; k += 2) data.push_back(both(row[k], k + 1 < j ? row[k + 1] : 0));
      }
      if (data.size() % 2) data.push_back(0);
      out.insert(out.end(), data.begin(), data.end());
      i = j;
    } else if (bits == 4 && count == 2) {
      // An encoded run at 4 bits alternates between the two halves of its byte, so a count of 2
      // can carry two different indices.
      out.insert(out.end(), {2, both(row[i], row[i + 1])});
      i += 2;
    } else {
      // At 8 bits a stretch of two comes through here twice, one index at a time.
      out.insert(out.end(), {1, both(row[i], row[i])});
      i += 1;
    }
  }
}

unsigned narrow(uint8_t v, int bits) {
  // Accepts just the bytes that widen() can produce. At 5 bits 181 gives 22, which widens back to
  // 181; 180 also gives 22 and is refused.
  const unsigned q = v >> (8 - bits);
  if (widen(q, bits) != v)
    refuse(std::to_string(v) + " is not a widened " + std::to_string(bits) + "-bit value");
  return q;
}

}  // namespace

std::string describe(const Rgba& p) {
  // The longest text, (255,255,255,255), needs 18 bytes with its terminator.
  char text[24];
  std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", p.r, p.g, p.b, p.a);
  return text;
}

// Fills eight bits by repeating the value from the top down, so the largest value becomes 255. For
// 22 at 5 bits, 176 is combined with 176 >> 5 = 5 to give 181. bits must be 1 to 8, and value must
// fit in them.
uint8_t widen(unsigned value, int bits) {
  unsigned out = 0;
  for (int filled = 0; filled < 8; filled += bits) out |= (value << (8 - bits)) >> filled;
  return static_cast<uint8_t>(out);
}

Bytes encodePng(const Picture& picture, const PngFormat& format) {
  checkDepth(format);
  if (picture.width < 1 || picture.height < 1) refuse("empty picture");
  const PngSamples samples(picture, format);
  const int bitsPerPixel = channelCount(format.colorType) * format.bitDepth;
  // Filters work on whole bytes, so pixels smaller than a byte use 1; 16-bit RGBA gives 64 / 8 =
  // 8.
  const size_t bpp = static_cast<size_t>(std::max(1, bitsPerPixel / 8));

  Bytes raw;
  const Pass* passes = format.interlaced ? kAdam7 : kWhole;
  const int passCount = format.interlaced ? 7 : 1;
  // Advances with each row and is not reset between passes, so five rows in total are enough to
  // use every filter type.
  int filterType = 0;
  for (int p = 0; p < passCount; ++p) {
    const Pass& pass = passes[p];
    // A pass with no columns or no rows contributes nothing, not even filter bytes.
    if (pass.x0 >= picture.width || pass.y0 >= picture.height) continue;
    // Each pass is filtered as a picture of its own, so its first row has nothing above it.
    Bytes prior;
    for (int y = pass.y0; y < picture.height; y += pass.dy) {
      std::vector<unsigned> values;
      for (int x = pass.x0; x < picture.width; x += pass.dx) samples.samples(picture.at(x, y), values);
      const Bytes row = packRow(values, format.bitDepth);
      filterRow(row, prior, filterType, bpp, raw);
      filterType = (filterType + 1) % 5;
      prior = row;
    }
  }
  // size is the capacity going into compress2 and the compressed length coming out, hence the
  // resize after it.
  uLongf size = compressBound(raw.size());
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, raw.data(), raw.size(), 9) != Z_OK) refuse("zlib failed");
  deflated.resize(size);

  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put32be(header, static_cast<uint32_t>(picture.width));
  put32be(header, static_cast<uint32_t>(picture.height));
  header.insert(header.end(), {static_cast<uint8_t>(format.bitDepth), static_cast<uint8_t>(format.colorType),
                               0, 0, static_cast<uint8_t>(format.interlaced ? 1 : 0)});
  putChunk(png, "IHDR", header);
  // PLTE has to come before tRNS, and both before the image data.
  if (format.colorType == 3) {
    Bytes plte;
    for (const Rgba& c : samples.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    putChunk(png, "PLTE", plte);
  }
  if (const Bytes trns = samples.trns(); !trns.empty()) putChunk(png, "tRNS", trns);
  // Two image data chunks when there is enough to split, as many writers produce.
  const size_t half = deflated.size() > 8 ? deflated.size() / 2 : deflated.size();
  // The cut may fall at any byte because readers join the chunks before inflating: 21 bytes become
  // 10 and 11.
  putChunk(png, "IDAT", Bytes(deflated.begin(), deflated.begin() + static_cast<ptrdiff_t>(half)));
  if (half < deflated.size())
    putChunk(png, "IDAT", Bytes(deflated.begin() + static_cast<ptrdiff_t>(half), deflated.end()));
  putChunk(png, "IEND", {});
  return png;
}

Bytes encodeBmp(const Picture& picture, const BmpFormat& format) {
  const int bits = format.bitCount;
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  const bool rle = format.compression == BmpCompression::Rle;
  const bool masks = format.compression == BmpCompression::Bitfields555 ||
                     format.compression == BmpCompression::Bitfields565;
  if (!indexed && bits != 16 && bits != 24 && bits != 32) refuse("bit count " + std::to_string(bits));
  if (rle && (bits == 1 || !indexed || format.topDown)) refuse("RLE needs 4 or 8 bits, bottom-up");
  if (masks && bits != 16) refuse("masks are written for 16 bits only");
  if (picture.width < 1 || picture.height < 1) refuse("empty picture");

  std::vector<Rgba> palette;
  for (const Rgba& p : picture.pixels) {
    if (p.a != 255) refuse("BMP pixels are opaque: " + describe(p));
    if (indexed && std::find(palette.begin(), palette.end(), p) == palette.end()) palette.push_back(p);
  }
  if (indexed && palette.size() > (size_t{1} << bits))
    refuse(std::to_string(palette.size()) + " colours at " + std::to_string(bits) + " bits");
  const bool is565 = format.compression == BmpCompression::Bitfields565;

  // Every colour of the picture was entered in the palette above, so each search finds its index.
  auto indicesOf = [&](int y) {
    std::vector<unsigned> row;
    for (int x = 0; x < picture.width; ++x)
      row.push_back(static_cast<unsigned>(std::find(palette.begin(), palette.end(), picture.at(x, y)) -
                                          palette.begin()));
    return row;
  };
  auto rowBytes = [&](int y) {
    if (indexed) return packIndices(indicesOf(y), bits);
    Bytes row;
    for (int x = 0; x < picture.width; ++x) {
      const Rgba& p = picture.at(x, y);
      if (bits == 16) {
        // A 16-bit pixel without masks has the 5-5-5 layout too, so only Bitfields565 packs
        // differently. White in 5-6-5 is 31 << 11 | 63 << 5 | 31 = 65535.
        const unsigned v = is565 ? narrow(p.r, 5) << 11 | narrow(p.g, 6) << 5 | narrow(p.b, 5)
                                 : narrow(p.r, 5) << 10 | narrow(p.g, 5) << 5 | narrow(p.b, 5);
        put16le(row, static_cast<uint16_t>(v));
      } else {
        row.insert(row.end(), {p.b, p.g, p.r});
        if (bits == 32) row.push_back(format.reservedByte);
      }
    }
    return row;
  };

  Bytes pixels;
  for (int k = 0; k < picture.height; ++k) {
    // With height 3, bottom-up order writes rows 2, 1, 0.
    const int y = format.topDown ? k : picture.height - 1 - k;
    if (rle) {
      rleRow(indicesOf(y), bits, pixels);
      // End of line, or end of bitmap after the last row.
      pixels.insert(pixels.end(), {0, static_cast<uint8_t>(k + 1 < picture.height ? 0 : 1)});
      continue;
    }
    Bytes row = rowBytes(y);
    // Rows take a multiple of four bytes: three 24-bit pixels are 9 bytes, and (9 + 3) & ~3 makes
    // 12.
    row.resize((row.size() + 3) & ~size_t{3}, 0);
    pixels.insert(pixels.end(), row.begin(), row.end());
  }

  const uint32_t maskBytes = masks ? 12 : 0;
  // File header, info header, masks and four bytes per palette entry: two colours give 14 + 40 + 8
  // = 62. It must match what is written ahead of the pixels below.
  const uint32_t offset = 14 + 40 + maskBytes + 4 * static_cast<uint32_t>(palette.size());
  uint32_t compression = 0;
  // 1 is RLE8, 2 is RLE4, and 3 says that channel masks follow the header.
  if (rle) compression = bits == 8 ? 1 : 2;
  if (masks) compression = 3;

  Bytes bmp = {'B', 'M'};
  put32le(bmp, offset + static_cast<uint32_t>(pixels.size()));
  put32le(bmp, 0);
  put32le(bmp, offset);
  put32le(bmp, 40);
  put32le(bmp, static_cast<uint32_t>(picture.width));
  // A negative height marks the rows as top-down.
  put32le(bmp, static_cast<uint32_t>(format.topDown ? -picture.height : picture.height));
  put16le(bmp, 1);
  put16le(bmp, static_cast<uint16_t>(bits));
  put32le(bmp, compression);
  put32le(bmp, static_cast<uint32_t>(pixels.size()));
  put32le(bmp, 2835);
  put32le(bmp, 2835);
  // The palette may be shorter than the bit count allows, so its real length is stated; for an
  // indexed picture 0 would mean a full table.
  put32le(bmp, static_cast<uint32_t>(palette.size()));
  put32le(bmp, 0);
  if (masks) {
    // Red, green and blue masks, matching the shifts in rowBytes; these are the 12 bytes counted
    // in offset.
    put32le(bmp, is565 ? 0xF800 : 0x7C00);
    put32le(bmp, is565 ? 0x07E0 : 0x03E0);
    put32le(bmp, 0x001F);
  }
  for (const Rgba& c : palette) bmp.insert(bmp.end(), {c.b, c.g, c.r, 0});
  bmp.insert(bmp.end(), pixels.begin(), pixels.end());
  return bmp;
}

// Fills all four channels with pseudo-random bytes, which deflate can hardly shrink, so the file
// stays close to the raw size. The same size and seed give the same pixels.
Bytes noisePng(int width, int height, uint32_t seed) {
  const size_t stride = 1 + 4 * static_cast<size_t>(width);
  Bytes raw(stride * static_cast<size_t>(height));
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t k = 0; k < raw.size(); ++k) {
    if (k % stride == 0) continue;  // filter type 0
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of a generator modulo 2^64 repeat after short
    // periods.
    raw[k] = static_cast<uint8_t>(state >> 56);
  }
  uLongf size = compressBound(raw.size());
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, raw.data(), raw.size(), 1) != Z_OK) refuse("zlib failed");
  deflated.resize(size);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put32be(header, static_cast<uint32_t>(width));
  put32be(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", deflated);
  putChunk(png, "IEND", {});
  return png;
}

// Works in three steps: check the chunks and join the image data, inflate it in one go, then undo
// the filters row by row.
Picture decodeRgbaPng(const Bytes& png) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
    throw std::runtime_error("no PNG signature");
  Picture picture;
  Bytes stream;
  bool ended = false;
  // Only IEND ends the loop; a file that stops earlier fails a size check. The 12 bytes are
  // length, type and CRC, the smallest possible chunk.
  for (size_t at = 8; !ended;) {
    if (at + 12 > png.size()) throw std::runtime_error("PNG ends inside a chunk header");
    const uint32_t length = get32be(png, at);
    if (at + 12 + length > png.size()) throw std::runtime_error("PNG chunk runs past the end");
    const std::string type(png.begin() + static_cast<ptrdiff_t>(at + 4),
                           png.begin() + static_cast<ptrdiff_t>(at + 8));
    const uint8_t* body = png.data() + at + 8;
    // Covers type and data, as in putChunk. Chunks of a type not handled below are still checked
    // here and then skipped.
    if (crc32(0, png.data() + at + 4, length + 4) != get32be(png, at + 8 + length))
      throw std::runtime_error("bad CRC on " + type);
    if (type == "IHDR") {
      if (length != 13) throw std::runtime_error("IHDR length");
      // A size of 2^31 or more turns negative in the cast and is caught by the check after the
      // loop.
      picture.width = static_cast<int>(get32be(png, at + 8));
      picture.height = static_cast<int>(get32be(png, at + 12));
      if (body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0)
        throw std::runtime_error("not an 8-bit RGBA non-interlaced PNG");
    } else if (type == "IDAT") {
      stream.insert(stream.end(), body, body + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (picture.width < 1 || picture.height < 1) throw std::runtime_error("no image size");

  const size_t stride = 4 * static_cast<size_t>(picture.width);
  const size_t expected = (stride + 1) * static_cast<size_t>(picture.height);
  Bytes raw(expected + 1);  // one spare byte shows a stream longer than the image
  // Zeroed so that zlib uses its default allocation functions.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  // Z_FINISH asks for the whole stream in one call, so a cut or damaged stream ends with a code
  // other than Z_STREAM_END.
  const int code = inflate(&z, Z_FINISH);
  const size_t produced = raw.size() - z.avail_out;
  inflateEnd(&z);
  if (code != Z_STREAM_END || produced != expected)
    throw std::runtime_error("image data inflates to " + std::to_string(produced) + " bytes, not " +
                             std::to_string(expected) + " (zlib " + std::to_string(code) + ")");

  // prior starts as zeros, standing in for the row above the first.
  Bytes prior(stride, 0), row(stride);
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* in = raw.data() + static_cast<size_t>(y) * (stride + 1);
    const int type = in[0];
    for (size_t k = 0; k < stride; ++k) {
      // row[k - 4] and prior hold bytes already restored, the same unfiltered values filterRow
      // predicts from.
      const int a = k >= 4 ? row[k - 4] : 0, b = prior[k], c = k >= 4 ? prior[k - 4] : 0;
      int predictor = 0;
      switch (type) {
        case 0: break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: throw std::runtime_error("filter type " + std::to_string(type));
      }
      row[k] = static_cast<uint8_t>(in[1 + k] + predictor);
    }
    for (int x = 0; x < picture.width; ++x)
      picture.pixels[static_cast<size_t>(y) * picture.width + x] = {row[4 * x], row[4 * x + 1],
                                                                    row[4 * x + 2], row[4 * x + 3]};
    prior = row;
  }
  return picture;
}

}  // namespace encoders
