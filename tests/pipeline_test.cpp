// The pipelined plain run (decode, draw and compress at once) against the stages one after the
// other: the same layout and the same zlib stream per page, or, wherever the two could differ,
// no result at all so that the stages run and speak.
#include "run/pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "input/load.h"
#include "output/compose.h"
#include "output/picture.h"
#include "output/png.h"
#include "output/pngfile.h"
#include "pack/pack.h"
#include "platform/threads.h"
#include "run/build.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// PNGs of every colour type, palette PNGs with a colour key and with partial alpha, 24-bit BMPs
// (one under a .png name), in mixed sizes, some long and thin so that the packers turn them.
std::vector<input::ImageFile> writeSet(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<input::ImageFile> files;
  Bytes palette;
  for (int i = 0; i < 16; ++i)
    palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i)});
  for (int k = 0; k < count; ++k) {
    const int w = k % 9 == 0 ? 90 : 3 + (k * 37) % 41, h = k % 11 == 0 ? 70 : 2 + (k * 53) % 29;
    const Bytes rgba = fixtures::patternRgba(w, h, static_cast<uint8_t>(k));
    Bytes index(static_cast<size_t>(w) * h), rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<uint8_t>((i * 7 + k) % 16);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = rgba[i / 3 * 4 + i % 3];
    std::string name = "img" + std::to_string(k) + (k % 6 == 4 ? ".bmp" : ".png");
    Bytes file;
    switch (k % 6) {
      case 0: file = fixtures::makeRgbaPng(w, h, rgba); break;
      case 1: file = fixtures::makePng(w, h, 2, rgb); break;
      case 2: file = fixtures::makePng(w, h, 3, index, palette, {255, 255, 0}); break;
      case 3: file = fixtures::makePng(w, h, 3, index, palette, {10, 200, 0, 90}); break;
      default: file = fixtures::makeBmp24(w, h, rgb); break;
    }
    fixtures::writeFile(dir / name, file);
    files.push_back({name, (dir / name).string()});
  }
  return files;
}

struct Stages {
  vorpak::SpriteSheet sheet;
  std::vector<Bytes> streams;
  std::vector<vorpak::Canvas> drawn;  // for a palette picture, which is made from the whole page
};

// streams holds each page's whole PNG file, made from the drawn page; with --quantize, drawn
// holds each page.
Stages runStages(const std::vector<input::ImageFile>& files, const vorpak::Options& options) {
  Stages out{input::loadImages(files, options.pack.padding), {}, {}};
  pack::packImages(out.sheet, options.pack);
  for (size_t page = 0; page < out.sheet.pages.size(); ++page) {
    vorpak::Canvas canvas =
        output::composeAtlas(out.sheet, static_cast<int32_t>(page), vorpak::Turn::Clockwise);
    if (options.picture.quantize) {
      out.drawn.push_back(std::move(canvas));
    } else if (options.picture.optimize > 0) {
      out.streams.push_back(output::chosenEncoders(options.picture)
                                .front()
                                ->encode({canvas, options.picture, false, "page", 1, {}, {}})
                                .file);
    } else {
      const output::PngHeader header{static_cast<uint32_t>(canvas.width),
                                     static_cast<uint32_t>(canvas.height), 6};
      out.streams.push_back(
          output::pngFileBytes(header, {}, output::compressPixels(std::move(canvas.pixels))));
    }
  }
  return out;
}

std::optional<run::PipelinedSheet> runPipeline(const std::vector<input::ImageFile>& files,
                                               const vorpak::Options& options) {
  run::ProgressBar bar(STDERR_FILENO, false);
  return run::pipelineSheet(files, options, {}, vorpak::Turn::Clockwise, bar, "");
}

}  // namespace

TEST(Pipeline, MakesTheLayoutAndStreamsOfTheStages) {
  run::MediaSession media;
  fixtures::TempDir work;
  const std::vector<input::ImageFile> files = writeSet(work / "set", 400);
  struct Case {
    const char* name;
    vorpak::PackOptions pack;
    int optimize = 0;
    bool palette = false;  // a picture made from the whole page: the pipeline only draws it
  };
  vorpak::PackOptions pages;  // several pages, compressed side by side
  pages.maxSize = 128;
  vorpak::PackOptions maxrects;
  maxrects.packer = vorpak::PackerKind::MaxRects;
  maxrects.padding = 0;
  vorpak::PackOptions unturned;
  unturned.noRotate = true;
  unturned.padding = 4;
  for (const Case& c :
       {Case{"plain", {}}, Case{"pages", pages}, Case{"maxrects", maxrects}, Case{"unturned", unturned},
        Case{"optimized pages", pages, 1}, Case{"optimized", {}, 2}, Case{"palette pages", pages, 0, true}}) {
    SCOPED_TRACE(c.name);
    vorpak::Options options;
    options.pack = c.pack;
    options.picture.optimize = c.optimize;
    if (c.palette) options.picture.quantize = 0;
    const Stages stages = runStages(files, options);
    const std::optional<run::PipelinedSheet> piped = runPipeline(files, options);
    ASSERT_TRUE(piped.has_value());
    if (c.pack.maxSize) {
      EXPECT_GT(piped->pages.size(), 3u);
    }
    ASSERT_EQ(piped->sheet.images.size(), stages.sheet.images.size());
    bool turned = false;
    for (size_t k = 0; k < stages.sheet.images.size(); ++k) {
      const vorpak::Sprite &a = piped->sheet.images[k], &b = stages.sheet.images[k];
      EXPECT_EQ(std::tie(a.name, a.x, a.y, a.width, a.height, a.rotated, a.index),
                std::tie(b.name, b.x, b.y, b.width, b.height, b.rotated, b.index));
      EXPECT_EQ(piped->sheet.pageOf(a), stages.sheet.pageOf(b));
      turned = turned || a.rotated;
    }
    EXPECT_EQ(turned, !c.pack.noRotate);
    ASSERT_EQ(piped->pages.size(), stages.sheet.pages.size());
    for (size_t page = 0; page < stages.sheet.pages.size(); ++page) {
      EXPECT_EQ(piped->pages[page].width, stages.sheet.pages[page].width);
      EXPECT_EQ(piped->pages[page].height, stages.sheet.pages[page].height);
      if (c.palette) {
        EXPECT_TRUE(piped->pages[page].pixels == stages.drawn.at(page).pixels) << "page " << page;
        continue;
      }
      EXPECT_TRUE(piped->files.at(page) == stages.streams[page]) << "page " << page;
      EXPECT_EQ(piped->pages[page].pixels.empty(), !c.palette);
    }
  }
}

// Whatever the stages would report, or could make otherwise, the pipeline leaves to them.
TEST(Pipeline, GivesUpWhereTheStagesMustSpeak) {
  run::MediaSession media;
  fixtures::TempDir work;
  const std::vector<input::ImageFile> good = writeSet(work / "set", 30);
  const Bytes png = fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, 1));
  Bytes badWindow = png;
  badWindow[41] ^= 0xF0;  // the zlib header of the image data
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 1,    2, 3, 0,   0,
                     0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
  struct Case {
    const char* name;
    Bytes file;
    int32_t maxSize;
  };
  for (const Case& c : {Case{"a GIF", gif, 0}, Case{"a damaged PNG", badWindow, 0},
                        Case{"a PNG that ends early", Bytes(png.begin(), png.begin() + 40), 0},
                        Case{"a page too small", png, 32}}) {
    SCOPED_TRACE(c.name);
    std::vector<input::ImageFile> files = good;
    fixtures::writeFile(work / "odd.png", c.file);
    files.insert(files.begin() + 17, {"odd.png", (work / "odd.png").string()});
    vorpak::Options options;
    options.pack.maxSize = c.maxSize;
    EXPECT_FALSE(runPipeline(files, options).has_value());
  }
  // And with nothing odd, it does not.
  EXPECT_TRUE(runPipeline(good, vorpak::Options{}).has_value());
}

TEST(Pipeline, TakesRunsWhoseLayoutNeedsNoPixels) {
  // One thread keeps every step in turn, as its users ask.
  const bool threads = vorpak::threadCount() > 1;
  for (int k = 0; k < 14; ++k) {
    vorpak::Options o;
    bool taken = threads;
    switch (k) {
      case 0: break;
      case 1: o.picture.optimize = 2; break;
      case 2: o.picture.quantize = 80; break;
      case 3: o.picture.imageFormat = vorpak::ImageFormat::Webp; break;
      case 4: o.picture.gpuFormats = {vorpak::GpuFormat::Bc1}, taken = false; break;
      case 5: o.picture.bleed = 1; break;
      case 6: o.pack.align = 4; break;
      // Preparation that reads pixels, and cells that overlap, are not; nor GPU pages (above).
      case 7: o.prepare.trimAlpha = 0, taken = false; break;
      case 8: o.prepare.alias = true, taken = false; break;
      case 9: o.prepare.scales = {500000}, taken = false; break;
      case 10: o.prepare.ninePatch = true, taken = false; break;
      case 11: o.prepare.extrude = 1, taken = false; break;
      case 12: o.prepare.premultiply = true, taken = false; break;
      case 13: o.pack.padding = -2, taken = false; break;
    }
    EXPECT_EQ(run::canPipeline(o), taken) << "case " << k;
  }
}

// A zlib stream fed in pieces of any size is the one made in a single call.
TEST(ZlibStream, PiecesOfAnySizeMakeTheOneCallsStream) {
  Bytes pixels(size_t{3} << 20);
  std::mt19937 random(7);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i % 251 < 40 ? random() : i / 97);
  const Bytes whole = output::compressPixels(pixels);
  for (const size_t most : {size_t{1}, size_t{4000}, size_t{1} << 20}) {
    SCOPED_TRACE(most);
    output::ZlibStream stream(pixels.size());
    for (size_t at = 0; at < pixels.size();) {
      const size_t piece = std::min(pixels.size() - at, 1 + random() % (most == 1 ? 3 : most));
      stream.feed({pixels.data() + at, piece});
      at += piece;
    }
    EXPECT_TRUE(stream.take() == whole);
  }
}
