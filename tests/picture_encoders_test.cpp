// The smaller picture encoders: optimised PNG image data (filters, bands, the joined stream),
// palette PNGs, WebP and AVIF files, each decoded by a reader that shares no code with them (zlib
// and a PNG reader written here from the format, SDL_image, libwebp, libavif's decoder) and
// compared pixel by pixel.
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "input/surface.h"
#include "output/avif.h"
#include "output/imagedata.h"
#include "output/palette.h"
#include "output/picture.h"
#include "output/png.h"
#include "output/webp.h"
#include "platform/error.h"
#include "support/avif_read.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A test picture in the canvas's layout: rows of a filter byte 0 and width RGBA pixels.
struct Page {
  // rows holds height * (4 * width + 1) bytes; the methods below count on that size and do not
  // check it.
  size_t width = 0, height = 0;
  Bytes rows;
  // A view that skips the filter bytes: it starts one byte in and steps 4 * width + 1 from row to
  // row. For width 61 that is 244 bytes of pixels every 245. It points into rows, so the page must
  // outlive it.
  output::ScanRows scan() const { return {rows.data() + 1, 4 * width + 1, 4 * width, height, 4}; }
  Bytes rgba() const {
    Bytes out;
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* row = rows.data() + y * (4 * width + 1) + 1;
      out.insert(out.end(), row, row + 4 * width);
    }
    return out;
  }
};

// The page encoded by the row of the picture table the settings choose, as the run does.
output::EncodedPicture encodeWith(const Page& page, const vorpak::PictureOptions& settings) {
  // The page is copied byte for byte, filter bytes included, so the canvas must lay its rows out
  // as Page does and hold at least as many bytes.
  vorpak::Canvas canvas;
  canvas.init(static_cast<int32_t>(page.width), static_cast<int32_t>(page.height));
  std::copy(page.rows.begin(), page.rows.end(), canvas.pixels.begin());
  return output::chosenEncoders(settings).front()->encode({canvas, settings, false, "page", 2, {}, {}});
}

// Sprite-like art: transparent ground, soft-edged discs of a few colours, a gradient band and a
// noisy patch, so that every filter type wins somewhere and the coders meet runs and noise.
Page spriteArt(size_t width, size_t height, uint32_t seed) {
  // The zero fill gives both the filter bytes and the transparent ground. Width and height must
  // not be 0, as they are used as divisors below. The layers overwrite each other in order: discs,
  // then gradient, then noise.
  Page page{width, height, Bytes(height * (4 * width + 1), 0)};
  std::mt19937 random(seed);
  // Address of a pixel's red byte, past the filter byte of its row. At width 61, pixel (2, 1) lies
  // at 245 + 1 + 8 = 254.
  auto at = [&](size_t x, size_t y) { return page.rows.data() + y * (4 * width + 1) + 1 + 4 * x; };
  for (int disc = 0; disc < 12; ++disc) {
    // Radii run from 3 to 42, and a centre may lie near the border, so discs are often cut off by
    // it.
    const double cx = random() % width, cy = random() % height, r = 3 + random() % 40;
    const uint8_t colour[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        if (d > r + 1) continue;
        uint8_t* p = at(x, y);
        // Alpha fades over the last pixel: with r = 10, a distance of 10.25 gives 0.75 and alpha
        // 191. At exactly r + 1 alpha is 0 while the colour is still written, which leaves hidden
        // colours in the picture for the comparisons to deal with.
        const double edge = std::min(1.0, r + 1 - d);
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(colour[k] * (0.6 + 0.4 * y / double(height)));
        p[3] = uint8_t(255 * edge);
      }
  }
  // The top quarter steps by 1 per pixel in both directions and wraps at 256, so neighbour-based
  // filters turn it into long runs of equal bytes.
  for (size_t y = 0; y < height / 4; ++y)
    for (size_t x = 0; x < width; ++x) {
      uint8_t* p = at(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
    }
  // The noise starts at half the height and covers at most 17 x 9 pixels. The minimums keep it
  // inside small pages: a page 1 wide and 40 high gets rows 20 to 28 of its single column.
  for (size_t y = height / 2; y < height / 2 + std::min<size_t>(height / 2, 9); ++y)
    for (size_t x = 0; x < std::min<size_t>(width, 17); ++x)
      for (int k = 0; k < 4; ++k) at(x, y)[k] = uint8_t(random());
  return page;
}

// Picks the neighbour closest to a + b - c. For a = 10, b = 20, c = 12 the estimate is 18, the
// distances are 8, 2 and 6, and b wins. Ties go to a, then b, as PNG demands; another order would
// decode some bytes wrongly. The work is in int because the estimate can leave 0 to 255.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Inflates a zlib stream (checking its Adler-32) and undoes the five filters.
Bytes inflateAndUnfilter(const Bytes& stream, size_t rowBytes, size_t rows, size_t pixelBytes) {
  // One byte more than expected, so that a stream one byte too long is seen as a wrong size; a
  // longer one makes uncompress fail for lack of room.
  Bytes raw(rows * (rowBytes + 1) + 1);
  uLongf size = raw.size();
  const int code = uncompress(raw.data(), &size, stream.data(), stream.size());
  if (code != Z_OK) throw std::runtime_error(std::string("inflate: ") + std::to_string(code));
  if (size != rows * (rowBytes + 1)) throw std::runtime_error("inflated size " + std::to_string(size));
  Bytes out(rows * rowBytes);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* line = raw.data() + y * (rowBytes + 1);
    uint8_t* row = out.data() + y * rowBytes;
    const uint8_t* up = y > 0 ? row - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      // Left, above and above-left are read from the output, which is already unfiltered, so rows
      // and bytes must be handled in order. "Left" is a whole pixel back, 4 bytes for RGBA and 1
      // for palette indices. Neighbours outside the picture count as 0.
      const int a = i >= pixelBytes ? row[i - pixelBytes] : 0, b = up ? up[i] : 0,
                c = up && i >= pixelBytes ? up[i - pixelBytes] : 0;
      int predicted = 0;
      switch (line[0]) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: throw std::runtime_error("filter type " + std::to_string(line[0]));
      }
      // The sum wraps modulo 256, as the filters do: a stored 250 with a prediction of 10 gives 4.
      row[i] = uint8_t(line[1 + i] + predicted);
    }
  }
  return out;
}

// A PNG reader for what the encoders write (colour types 6 and 3, tRNS), written from the format.
struct Decoded {
  // rgba holds four bytes per pixel for both colour types; paletteSize stays 0 for a picture
  // without a palette.
  uint32_t width = 0, height = 0;
  int colourType = 0;
  size_t paletteSize = 0;
  Bytes rgba;
};

// Walks the chunks, checking each CRC, and gathers palette, transparency and image data. Pixels
// are decoded after the walk, since the image data may be spread over several chunks.
Decoded readPng(const Bytes& file) {
  if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    throw std::runtime_error("no signature");
  Decoded out;
  Bytes idat, plte, trns;
  for (size_t at = 8; at < file.size();) {
    const uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const uint8_t* data = file.data() + at + 8;
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the 4 extra bytes.
    const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
    const uint8_t* stored = data + length;
    if (crc != (uLong(stored[0]) << 24 | stored[1] << 16 | stored[2] << 8 | stored[3]))
      throw std::runtime_error("bad CRC in " + type);
    if (type == "IHDR") {
      out.width = uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
      out.height = uint32_t(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
      out.colourType = data[9];
      // Accepts 8 bits per channel, the standard compression and filter methods and no
      // interlacing, which is what the unfiltering above can handle.
      if (data[8] != 8 || data[10] || data[11] || data[12]) throw std::runtime_error("unexpected IHDR");
    } else if (type == "PLTE") {
      plte.assign(data, data + length);
    } else if (type == "tRNS") {
      trns.assign(data, data + length);
    } else if (type == "IDAT") {
      // The IDAT chunks together form one zlib stream that may be cut anywhere, so they are joined
      // before inflating.
      idat.insert(idat.end(), data, data + length);
    }
    // Length, type and CRC take 4 bytes each around the data: the 13-byte IHDR at offset 8 is
    // followed by a chunk at 33.
    at += 12 + length;
  }
  const size_t pixelBytes = out.colourType == 6 ? 4 : 1;
  const Bytes pixels = inflateAndUnfilter(idat, pixelBytes * out.width, out.height, pixelBytes);
  if (out.colourType == 6) {
    out.rgba = pixels;
    return out;
  }
  out.paletteSize = plte.size() / 3;
  for (uint8_t index : pixels) {
    // tRNS may be shorter than the palette, and entries past its end are opaque. An index past the
    // palette itself is an error and is refused before it is used.
    if (index >= out.paletteSize) throw std::runtime_error("index outside the palette");
    out.rgba.insert(out.rgba.end(), {plte[3 * index], plte[3 * index + 1], plte[3 * index + 2],
                                     index < trns.size() ? trns[index] : uint8_t{255}});
  }
  return out;
}

// Pixel (x, y) that differs, for a readable failure; "" when the two are equal.
std::string firstDifference(const Bytes& want, const Bytes& got, size_t width) {
  // Sizes are compared first, which keeps the loop inside both buffers. For width 61, byte 250 is
  // in pixel 62 and is reported as (1,1) channel 2.
  if (want.size() != got.size())
    return "sizes " + std::to_string(want.size()) + " / " + std::to_string(got.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "pixel (" + std::to_string(i / 4 % width) + "," + std::to_string(i / 4 / width) + ") channel " +
             std::to_string(i % 4) + ": " + std::to_string(want[i]) + " / " + std::to_string(got[i]);
  return "";
}

// Every coder and every band cut must give a stream any zlib reader inflates back to the same
// pixels: one-row bands put every band end at a different bit offset, so every way of closing a
// band and continuing into the next one is met.
TEST(SqueezeImageData, EveryCoderAndBandCutKeepsEveryByte) {
  using output::Coder;
  // The sizes are chosen for their edges: rows of an odd 245 bytes, a single pixel with neither
  // left nor upper neighbour, and a column where no pixel has a left neighbour.
  const Page art = spriteArt(61, 47, 7);
  const Page single{1, 1, {0, 9, 8, 7, 6}};
  const Page tall = spriteArt(1, 40, 3);
  struct Case {
    const char* name;
    output::Squeeze squeeze;
  };
  // Plain numbers 0 to 4 are the PNG filter types none, sub, up, average and Paeth. The kBandBytes
  // in the ranked cases just fills its place, since the loop below sets the band size for every
  // case.
  const std::vector<Case> cases = {
      {"minsum rle", {{{output::kMinSum, {Coder::ZlibRle, 9}}}}},
      {"paeth zlib", {{{4, {Coder::Zlib, 6}}}}},
      {"average zlib9", {{{3, {Coder::Zlib, 9}}}}},
      {"sub libdeflate", {{{1, {Coder::Libdeflate, 6}}}}},
      {"up libdeflate12", {{{2, {Coder::Libdeflate, 12}}}}},
      {"none libdeflate1", {{{0, {Coder::Libdeflate, 1}}}}},
      {"entropy zlib", {{{output::kEntropy, {Coder::Zlib, 6}}}}},
      {"brute libdeflate", {{{output::kBrute, {Coder::Libdeflate, 6}}}}},
      {"ranked after zlib",
       {{{1, {Coder::Zlib, 1}}},
        output::kBandBytes,
        false,
        output::Ranked{{3, 0, output::kBrute}, {Coder::ZlibRle, 9}, {Coder::Libdeflate, 9}}}},
      {"ranked beside unfiltered",
       {{},
        output::kBandBytes,
        false,
        output::Ranked{{output::kMinSum, 4}, {Coder::Libdeflate, 1}, {Coder::Zlib, 9}, {{0, 1e9}}}}},
      {"unfiltered instead of ranked",
       {{},
        output::kBandBytes,
        false,
        output::Ranked{{output::kEntropy}, {Coder::Zlib, 1}, {Coder::Libdeflate, 4}, {{1e9, 2e9}}}}},
      {"level 1", output::squeezeForLevel(1)},
      {"level max", output::squeezeForLevel(output::kMaxOptimizeLevel)},
      {"palette max", output::paletteSqueezeForLevel(output::kMaxOptimizeLevel)},
  };
  for (const Case& c : cases) {
    // With the 245-byte rows of the larger page, 1 and 700 cut it into many small bands, while
    // kBandBytes takes all its 11515 bytes in one.
    for (const size_t bandBytes : {size_t{1}, size_t{700}, output::kBandBytes}) {
      for (const auto& [page, inPlace] :
           {std::pair{&art, false}, {&art, true}, {&single, true}, {&tall, false}}) {
        SCOPED_TRACE(std::string(c.name) + ", bands of " + std::to_string(bandBytes) + " bytes, " +
                     std::to_string(page->width) + " x " + std::to_string(page->height) +
                     (inPlace ? ", unfiltered rows in place" : ""));
        output::Squeeze squeeze = c.squeeze;
        squeeze.bandBytes = bandBytes;
        output::ScanRows rows = page->scan();
        // A Page has a 0 byte before each row, so the flag is true of this data. The art runs both
        // with and without it, which must not change the pixels.
        rows.zeroBefore = inPlace;
        const Bytes stream = output::squeezeImageData(rows, squeeze, 3);
        // Bands may be finished in any order by several threads, yet the bytes must equal those of
        // one thread, so that output does not vary between machines.
        EXPECT_EQ(output::squeezeImageData(rows, squeeze, 1), stream) << "the thread count shows";
        Bytes back;
        ASSERT_NO_THROW(back = inflateAndUnfilter(stream, 4 * page->width, page->height, 4));
        EXPECT_EQ(firstDifference(page->rgba(), back, page->width), "");
      }
    }
  }
}

// The --optimize levels on a picture of several real bands, as a whole PNG file: the same
// pixels, smaller than the plain stream, and no larger as the level goes up.
TEST(SqueezeImageData, LevelsWritePngsOfTheSamePixels) {
  const Page art = spriteArt(700, 1600, 11);  // 4.5 MB of rows: three bands
  // The yardstick is the bare compressed stream, while picture.file also carries the signature and
  // chunk overhead, so the file has to win by more than that.
  const Bytes plain = output::compressPixels(std::span<const uint8_t>(art.rows));
  size_t previous = SIZE_MAX;
  for (int level = 1; level <= output::kMaxOptimizeLevel; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    vorpak::PictureOptions settings;
    settings.optimize = level;
    const output::EncodedPicture picture = encodeWith(art, settings);
    EXPECT_FALSE(picture.psnr.has_value());
    Decoded decoded;
    ASSERT_NO_THROW(decoded = readPng(picture.file));
    EXPECT_EQ(decoded.colourType, 6);
    EXPECT_EQ(decoded.width, art.width);
    EXPECT_EQ(firstDifference(art.rgba(), decoded.rgba, art.width), "");
    EXPECT_LT(picture.file.size(), plain.size());
    // Equal sizes pass, since a higher level may find nothing better. previous starts at SIZE_MAX
    // so that level 1 passes.
    EXPECT_LE(picture.file.size(), previous);
    previous = picture.file.size();
  }
}

// SDL_image, the program's own reader, reads what it is given: pixels through readPixels.
Bytes decodeWithSdl(const Bytes& file, const fixtures::TempDir& tmp) {
  // The file name is fixed, so a second call with the same directory replaces the first picture.
  // The pixels are read before the surface is freed, and the surface is freed before the media
  // libraries shut down.
  const std::string path = (tmp / "picture.png").string();
  fixtures::writeFile(path, file);
  input::initMedia();
  input::Decoder decoder;
  SDL_Surface* surface = decoder.load(path);
  const vorpak::Pixels pixels = input::readPixels(surface);
  SDL_FreeSurface(surface);
  input::quitMedia();
  return pixels.rgba;
}

// Alpha 0 hides a colour: compare what shows.
Bytes visible(Bytes rgba) {
  // Works on its own copy, so the caller's pixels keep their hidden colours.
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
  return rgba;
}

// A picture of fewer than 256 colours comes back exactly (dithering or not), in both readers;
// a richer one is lossy with the PSNR reported matching the one measured on the file.
TEST(QuantizePage, PalettePngsShowTheirPixels) {
  fixtures::TempDir tmp;
  Page few{40, 30, {}};
  for (size_t y = 0; y < few.height; ++y) {
    few.rows.push_back(0);
    for (size_t x = 0; x < few.width; ++x) {
      // Blocks of 4 x 5 pixels take nine values of k. k = 0 is the colour (0, 200, 0) at alpha 0,
      // which is why visible() is needed below; k = 1 is half transparent and the rest are opaque.
      const uint8_t k = uint8_t((x / 4 + y / 5) % 9);
      const uint8_t a = k == 0 ? 0 : k == 1 ? 128 : 255;
      few.rows.insert(few.rows.end(), {uint8_t(k * 28), uint8_t(200 - k * 20), uint8_t(k * k), a});
    }
  }
  for (const bool dither : {true, false}) {
    SCOPED_TRACE(dither ? "dither" : "no dither");
    vorpak::PictureOptions settings;
    settings.quantize = 90;
    settings.noDither = !dither;
    const output::EncodedPicture picture = encodeWith(few, settings);
    const Decoded decoded = readPng(picture.file);
    EXPECT_EQ(decoded.colourType, 3);
    EXPECT_LE(decoded.paletteSize, 9u);
    EXPECT_EQ(firstDifference(visible(few.rgba()), visible(decoded.rgba), few.width), "");
    EXPECT_EQ(firstDifference(visible(few.rgba()), visible(decodeWithSdl(picture.file, tmp)), few.width), "");
    ASSERT_TRUE(picture.psnr.has_value());
    // No error at all gives an infinite PSNR. It is measured on premultiplied colours, so a colour
    // changed under alpha 0 does not count.
    EXPECT_TRUE(std::isinf(*picture.psnr));
  }

  const Page art = spriteArt(300, 200, 5);
  vorpak::PictureOptions settings;
  // 0 still asks for a palette, as the colour type below shows; it does not switch quantizing off.
  settings.quantize = 0;
  const output::EncodedPicture picture = encodeWith(art, settings);
  const Decoded decoded = readPng(picture.file);
  EXPECT_EQ(decoded.colourType, 3);
  EXPECT_LE(decoded.paletteSize, 256u);
  // Decoded rows have no filter byte, so their step equals their length, 1200 bytes here, while
  // art.scan() steps 1201. The view carries the step, so both layouts can be compared.
  const size_t row = 4 * art.width;
  const double measured =
      output::premultipliedPsnr(art.scan(), {decoded.rgba.data(), row, row, art.height, 4});
  ASSERT_TRUE(picture.psnr.has_value());
  EXPECT_NEAR(*picture.psnr, measured, 1e-9);
  // The lower bound catches a badly chosen palette; the upper one shows that this art really lost
  // something, so the reported figure was tested on a lossy result.
  EXPECT_GT(measured, 25.0);
  EXPECT_LT(measured, 80.0);
}

TEST(QuantizePage, QualityNotReachedNamesWhatWasReached) {
  Page noise{64, 64, {}};
  std::mt19937 random(1);
  for (size_t y = 0; y < noise.height; ++y) {
    // The filter byte is written as 0 and the random bytes follow it. Alpha is random too, so the
    // 4096 pixels hardly share a colour.
    noise.rows.push_back(0);
    for (size_t x = 0; x < 4 * noise.width; ++x) noise.rows.push_back(uint8_t(random()));
  }
  output::QuantizeSettings settings;
  settings.minQuality = 99;
  try {
    // Called directly rather than through encodeWith, so that the test can choose the page label
    // and look for it in the message.
    output::quantizePage(noise.scan(), settings, "page 0 (sheet_atlas.png)");
    FAIL() << "a palette of 256 colours cannot hold 4096 random ones at quality 99";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Argument);
    EXPECT_NE(e.message.find("page 0 (sheet_atlas.png) reaches quality "), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("below the 99 asked for"), std::string::npos) << e.message;
  }
}

Bytes decodeWebp(const Bytes& file, size_t width, size_t height) {
  int w = 0, h = 0;
  uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  if (!rgba) throw std::runtime_error("libwebp cannot decode the file");
  // The pixels are copied and libwebp's buffer is released before the size check, so that its
  // throw does not leak the buffer. The cast to size_t keeps the product out of int.
  Bytes out(rgba, rgba + size_t(w) * h * 4);
  WebPFree(rgba);
  if (size_t(w) != width || size_t(h) != height) throw std::runtime_error("wrong size");
  return out;
}

TEST(EncodeWebp, LosslessShowsEveryPixelAndLossyReportsItsPsnr) {
  const Page art = spriteArt(150, 90, 9);
  vorpak::PictureOptions settings;
  settings.imageFormat = vorpak::ImageFormat::Webp;
  settings.webpLossless = true;
  const output::EncodedPicture lossless = encodeWith(art, settings);
  EXPECT_FALSE(lossless.psnr.has_value());
  // Compared through visible() because lossless WebP is held here to the pixels that show, not to
  // colours under alpha 0.
  EXPECT_EQ(firstDifference(visible(art.rgba()), visible(decodeWebp(lossless.file, art.width, art.height)),
                            art.width),
            "");

  settings.webpLossless = false;
  settings.webpQuality = 90;
  const output::EncodedPicture lossy = encodeWith(art, settings);
  ASSERT_TRUE(lossy.psnr.has_value());
  const Bytes back = decodeWebp(lossy.file, art.width, art.height);
  const size_t row = 4 * art.width;
  // The reported value must match one computed from the decoded file, so it has to describe the
  // picture as a reader sees it.
  EXPECT_NEAR(*lossy.psnr, output::premultipliedPsnr(art.scan(), {back.data(), row, row, art.height, 4}),
              1e-9);
  EXPECT_GT(*lossy.psnr, 25.0);
  settings.webpQuality = 10;
  EXPECT_LT(encodeWith(art, settings).file.size(), lossy.file.size());
}

TEST(EncodeWebp, RefusesSidesAboveTheFormatsLimit) {
  // One pixel over the limit in width: 16384 pixels plus the filter byte make 65537 zero bytes.
  const Page wide{output::kWebpMaxSide + 1, 1, Bytes(4 * (output::kWebpMaxSide + 1) + 1, 0)};
  try {
    output::encodeWebp(wide.scan(), {}, "page 0 (sheet_atlas.webp)");
    FAIL() << "a WebP picture has at most 16383 pixels a side";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
    EXPECT_NE(e.message.find("page 0 (sheet_atlas.webp) is 16384 x 1 pixels"), std::string::npos)
        << e.message;
  }
}

// AVIF through its row of the table, read back by libavif's own decoder: lossless keeps every
// pixel, hidden colours included; lossy reports the PSNR measured on the file, which falls with
// the quality while the file shrinks, and keeps alpha exactly.
TEST(EncodeAvif, LosslessKeepsEveryPixelAndLossyReportsItsPsnr) {
  const Page art = spriteArt(150, 90, 9);
  vorpak::PictureOptions settings;
  settings.imageFormat = vorpak::ImageFormat::Avif;
  settings.avifLossless = true;
  const output::EncodedPicture lossless = encodeWith(art, settings);
  EXPECT_FALSE(lossless.psnr.has_value());
  const avifread::Rgba8 exact = avifread::decode(lossless.file);
  ASSERT_EQ(exact.width, art.width);
  ASSERT_EQ(exact.height, art.height);
  // Full chroma resolution and the identity matrix, which stores RGB without a colour conversion,
  // are what make an exact result possible; converting or subsampling would round colours.
  EXPECT_TRUE(exact.yuv444 && exact.identity);
  // Compared without visible(), so the colours under alpha 0 must survive as well, a stricter
  // demand than the one on WebP above.
  EXPECT_EQ(firstDifference(art.rgba(), exact.rgba, art.width), "");

  settings.avifLossless = false;
  const size_t row = 4 * art.width;
  // Infinity and SIZE_MAX let the first quality pass the comparisons with its predecessor.
  double previousPsnr = INFINITY;
  size_t previousSize = SIZE_MAX;
  struct Case {
    int quality;
    double floor;  // dB at least, on this art
  };
  // The qualities must stay in falling order, since each PSNR and file size is compared with the
  // one before.
  for (const Case c : {Case{95, 40}, Case{75, 33}, Case{40, 26}}) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    settings.avifQuality = c.quality;
    const output::EncodedPicture lossy = encodeWith(art, settings);
    ASSERT_TRUE(lossy.psnr.has_value());
    const avifread::Rgba8 back = avifread::decode(lossy.file);
    ASSERT_EQ(back.width, art.width);
    ASSERT_EQ(back.height, art.height);
    EXPECT_TRUE(back.yuv444) << "sprite edges keep their colours without chroma subsampling";
    EXPECT_NEAR(*lossy.psnr,
                output::premultipliedPsnr(art.scan(), {back.rgba.data(), row, row, art.height, 4}), 1e-9);
    EXPECT_GT(*lossy.psnr, c.floor);
    EXPECT_LT(*lossy.psnr, previousPsnr);
    EXPECT_LT(lossy.file.size(), previousSize);
    previousPsnr = *lossy.psnr;
    previousSize = lossy.file.size();
    const Bytes want = art.rgba();
    size_t alphaDiffers = 0;
    // Every fourth byte from index 3 is an alpha value, and each mismatch adds 1. The size checks
    // above keep the index inside the decoded picture.
    for (size_t i = 3; i < want.size(); i += 4) alphaDiffers += want[i] != back.rgba[i];
    EXPECT_EQ(alphaDiffers, 0u) << "alpha is kept losslessly";
  }
}

TEST(EncodeAvif, RefusesSidesAboveTheFormatsLimit) {
  vorpak::PictureOptions settings;
  settings.imageFormat = vorpak::ImageFormat::Avif;
  vorpak::Canvas canvas;
  // Here the height is one over the limit, where the WebP test exceeds the width. The canvas is
  // built directly because its content does not matter.
  canvas.init(1, static_cast<int32_t>(output::kAvifMaxSide + 1));
  try {
    output::chosenEncoders(settings).front()->encode(
        {canvas, settings, false, "page 0 (sheet_atlas.avif)", 1, {}, {}});
    FAIL() << "an AVIF picture has at most 16384 pixels a side";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
    EXPECT_NE(e.message.find("page 0 (sheet_atlas.avif) is 1 x 16385 pixels"), std::string::npos)
        << e.message;
    // The message must also name the option value that keeps pages within the limit, so the user
    // can act on it.
    EXPECT_NE(e.message.find("--max-size 16384"), std::string::npos) << e.message;
  }
}

}  // namespace
