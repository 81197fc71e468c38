// The pages drawn and encoded side by side (images decoded straight into them, or taken
// prepared) against the stages one after the other: the same layout and the same picture per
// page; and the table of preparation steps that decides between the two.
#include "run/pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "input/load.h"
#include "output/compose.h"
#include "output/picture.h"
#include "output/png.h"
#include "output/pngfile.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/threads.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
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

// What a case makes of each page: the plain stream, the optimised file, or the drawn page.
struct Pages {
  vorpak::SpriteSheet sheet;
  std::vector<Bytes> made;
  std::vector<vorpak::Canvas> drawn;
};

// The stages one after the other: loaded, prepared, packed, each page composed whole and then
// encoded (with --optimize the whole PNG file; with --quantize only drawn).
Pages runStages(const std::vector<input::ImageFile>& files, const vorpak::Options& options) {
  Pages out{input::loadImages(files, options.pack.padding), {}, {}};
  out.sheet.scale = options.prepare.scales.empty() ? prepare::kScaleUnit : options.prepare.scales[0];
  prepare::prepareImages(out.sheet, options.prepare);
  pack::packImages(out.sheet, options.pack);
  for (size_t page = 0; page < out.sheet.pages.size(); ++page) {
    vorpak::Canvas canvas =
        output::composeAtlas(out.sheet, static_cast<int32_t>(page), vorpak::Turn::Clockwise);
    if (options.picture.quantize) {
      out.drawn.push_back(std::move(canvas));
    } else if (options.picture.optimize > 0) {
      out.made.push_back(output::chosenEncoders(options.picture)
                             .front()
                             ->encode({canvas, options.picture, false, "page", 1, {}, {}})
                             .file);
    } else {
      const output::PngHeader header{static_cast<uint32_t>(canvas.width),
                                     static_cast<uint32_t>(canvas.height), 6};
      out.made.push_back(output::pngFileBytes(header, {}, output::compressPixels(std::move(canvas.pixels))));
    }
  }
  return out;
}

// The plain and the optimised PNG are encoded as their rows are drawn; a palette page is only drawn.
run::PageMaking makingFor(const vorpak::Options& options) {
  const output::PictureEncoder* picture = output::chosenEncoders(options.picture).front();
  return {picture->rowsAsDrawn ? picture : nullptr, &options.picture, vorpak::Turn::Clockwise,
          options.pack.padding < 0};
}

Pages pagesOf(vorpak::SpriteSheet sheet, run::PagesOutcome outcome) {
  Pages out{std::move(sheet), {}, {}};
  auto* pages = std::get_if<std::vector<run::MadePage>>(&outcome);
  if (!pages) throw std::runtime_error("the pages were not made");
  for (run::MadePage& page : *pages) {
    if (auto* file = std::get_if<output::EncodedPicture>(&page)) out.made.push_back(std::move(file->file));
    if (auto* canvas = std::get_if<vorpak::Canvas>(&page)) out.drawn.push_back(std::move(*canvas));
  }
  return out;
}

// The pipeline with the images loaded and prepared before the layout, each taken as it comes.
Pages pipelineFromPixels(const std::vector<input::ImageFile>& files, const vorpak::Options& options) {
  vorpak::SpriteSheet sheet = input::loadImages(files, options.pack.padding);
  sheet.scale = options.prepare.scales.empty() ? prepare::kScaleUnit : options.prepare.scales[0];
  prepare::prepareImages(sheet, options.prepare);
  pack::packImages(sheet, options.pack);
  run::ProgressBar bar(STDERR_FILENO, false);
  const run::ImagePixels take = [&](size_t index, vorpak::Pixels& out) {
    out = std::move(sheet.pixels[index]);
    return true;
  };
  run::PagesOutcome outcome = run::makePages(sheet, take, makingFor(options), nullptr, bar, "", false);
  return pagesOf(std::move(sheet), std::move(outcome));
}

// The pipeline with the layout from the headers, each image decoded and prepared as it comes.
const std::vector<vorpak::GpuFormat> kNoGpu;
Pages pipelineFromHeaders(const std::vector<input::ImageFile>& files, const vorpak::Options& options) {
  vorpak::SpriteSheet sheet;
  sheet.scale = options.prepare.scales.empty() ? prepare::kScaleUnit : options.prepare.scales[0];
  const prepare::StepInput input{options.prepare, {}, sheet.scale, kNoGpu};
  if (prepare::needsPixelsBeforeLayout(input)) throw std::runtime_error("the layout needs pixels");
  for (size_t k = 0; k < files.size(); ++k) {
    const std::optional<input::DeclaredSize> size = input::declaredSize(files[k].path);
    if (!size) throw std::runtime_error("no declared size: " + files[k].name);
    sheet.images.push_back(input::imageRecord(files[k], size->width, size->height, options.pack.padding, k));
    sheet.pixels.push_back({size->width, size->height, {}});
  }
  prepare::prepareRecords(sheet, input);
  pack::packImages(sheet, options.pack);
  run::ProgressBar bar(STDERR_FILENO, false);
  input::QuietDecoding decoding;
  const run::ImagePixels decode = [&](size_t index, vorpak::Pixels& out) {
    if (!decoding.decode(files[index].path, out)) return false;
    prepare::prepareImage(out, input);
    return true;
  };
  run::PagesOutcome outcome =
      run::makePages(sheet, decode, makingFor(options), &input::decoderThreads(), bar, "", true);
  return pagesOf(std::move(sheet), std::move(outcome));
}

void expectSamePages(const Pages& piped, const Pages& stages) {
  ASSERT_EQ(piped.sheet.images.size(), stages.sheet.images.size());
  for (size_t k = 0; k < stages.sheet.images.size(); ++k) {
    const vorpak::Sprite &a = piped.sheet.images[k], &b = stages.sheet.images[k];
    EXPECT_EQ(std::tie(a.name, a.x, a.y, a.width, a.height, a.rotated, a.index),
              std::tie(b.name, b.x, b.y, b.width, b.height, b.rotated, b.index));
    EXPECT_EQ(piped.sheet.pageOf(a), stages.sheet.pageOf(b));
  }
  EXPECT_EQ(piped.sheet.extrude, stages.sheet.extrude);
  EXPECT_EQ(piped.sheet.premultiplied, stages.sheet.premultiplied);
  ASSERT_EQ(piped.made.size(), stages.made.size());
  for (size_t page = 0; page < stages.made.size(); ++page)
    EXPECT_TRUE(piped.made[page] == stages.made[page]) << "page " << page;
  ASSERT_EQ(piped.drawn.size(), stages.drawn.size());
  for (size_t page = 0; page < stages.drawn.size(); ++page)
    EXPECT_TRUE(piped.drawn[page].pixels == stages.drawn[page].pixels) << "page " << page;
}

}  // namespace

TEST(Pipeline, MakesTheStagesPagesFromHeadersOrPreparedPixels) {
  run::MediaSession media;
  fixtures::TempDir work;
  const std::vector<input::ImageFile> files = writeSet(work / "set", 400);
  struct Case {
    const char* name;
    std::function<void(vorpak::Options&)> set;
    bool fromHeaders;  // the layout needs no pixels: also made as the images decode
  };
  const auto pages = [](vorpak::Options& o) { o.pack.maxSize = 128; };
  const std::vector<Case> cases = {
      {"plain", [](vorpak::Options&) {}, true},
      {"pages", pages, true},
      {"maxrects",
       [](vorpak::Options& o) { o.pack.packer = vorpak::PackerKind::MaxRects, o.pack.padding = 0; }, true},
      {"unturned", [](vorpak::Options& o) { o.pack.noRotate = true, o.pack.padding = 4; }, true},
      {"optimized pages", [&](vorpak::Options& o) { pages(o), o.picture.optimize = 1; }, true},
      {"palette pages", [&](vorpak::Options& o) { pages(o), o.picture.quantize = 0; }, true},
      // Overlapping cells: the later record wins, as when a page is drawn whole.
      {"overlapping pages", [&](vorpak::Options& o) { pages(o), o.pack.padding = -1; }, true},
      {"overlapping, optimized", [](vorpak::Options& o) { o.pack.padding = -1, o.picture.optimize = 1; },
       true},
      {"premultiplied, extruded, halved",
       [&](vorpak::Options& o) {
         pages(o), o.prepare.premultiply = true, o.prepare.extrude = 1, o.prepare.scales = {500000};
       },
       true},
      {"doubled, optimized", [](vorpak::Options& o) { o.prepare.scales = {2000000}, o.picture.optimize = 1; },
       true},
      {"trimmed, aliased, overlapping",
       [&](vorpak::Options& o) {
         pages(o), o.prepare.trimAlpha = 0, o.prepare.alias = true, o.pack.padding = -1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorpak::Options options;
    c.set(options);
    const Pages stages = runStages(files, options);
    expectSamePages(pipelineFromPixels(files, options), stages);
    if (c.fromHeaders) expectSamePages(pipelineFromHeaders(files, options), stages);
  }
}

// An image that does not come stops the pages: the outcome names the images that came, so the
// run checks only the others; an error on the way is carried to the caller, not swallowed.
TEST(Pipeline, SaysWhichImagesCameAndCarriesErrors) {
  run::MediaSession media;
  fixtures::TempDir work;
  const std::vector<input::ImageFile> files = writeSet(work / "set", 60);
  vorpak::SpriteSheet sheet = input::loadImages(files, 1);
  pack::packImages(sheet, vorpak::PackOptions{});
  run::ProgressBar bar(STDERR_FILENO, false);
  const run::PageMaking making;
  const vorpak::Pixels one = sheet.pixels[0];
  const run::ImagePixels failing = [&](size_t index, vorpak::Pixels& out) {
    out = sheet.pixels[index];
    return index != 17;
  };
  const run::PagesOutcome missing = run::makePages(sheet, failing, making, nullptr, bar, "", false);
  ASSERT_TRUE(std::holds_alternative<run::ImagesMissing>(missing));
  const std::vector<uint8_t>& came = std::get<run::ImagesMissing>(missing).came;
  ASSERT_EQ(came.size(), files.size());
  EXPECT_EQ(came[17], 0);
  EXPECT_LT(std::count(came.begin(), came.end(), 1), 60);

  const run::ImagePixels throwing = [&](size_t index, vorpak::Pixels& out) {
    if (index == 23) vorpak::raise(vorpak::ErrorKind::Memory, "no room for image 23");
    out = sheet.pixels[index];
    return true;
  };
  try {
    run::makePages(sheet, throwing, making, nullptr, bar, "", false);
    ADD_FAILURE() << "no error";
  } catch (const vorpak::Error& error) {
    EXPECT_NE(std::string(error.what()).find("no room for image 23"), std::string::npos) << error.what();
  }
}

// The run takes the layout from the headers unless a chosen step needs the pixels first.
TEST(PrepareSteps, SayWhichRunsNeedPixelsBeforeTheLayout) {
  struct Case {
    const char* name;
    std::function<void(vorpak::PrepareOptions&)> set;
    int64_t scale;
    std::vector<vorpak::GpuFormat> gpu;
    bool needsPixels;
  };
  const std::vector<vorpak::NamedPivot> none;
  const std::vector<Case> cases = {
      {"nothing", [](vorpak::PrepareOptions&) {}, prepare::kScaleUnit, {}, false},
      {"premultiply",
       [](vorpak::PrepareOptions& o) { o.premultiply = true; },
       prepare::kScaleUnit,
       {},
       false},
      {"extrude", [](vorpak::PrepareOptions& o) { o.extrude = 2; }, prepare::kScaleUnit, {}, false},
      {"scale", [](vorpak::PrepareOptions&) {}, 500000, {}, false},
      {"animations, pivot",
       [](vorpak::PrepareOptions& o) { o.animations = true, o.pivot = vorpak::Pivot{}; },
       prepare::kScaleUnit,
       {},
       false},
      {"astc pages",
       [](vorpak::PrepareOptions&) {},
       prepare::kScaleUnit,
       {vorpak::GpuFormat::Astc4x4},
       false},
      {"trim", [](vorpak::PrepareOptions& o) { o.trimAlpha = 0; }, prepare::kScaleUnit, {}, true},
      {"alias", [](vorpak::PrepareOptions& o) { o.alias = true; }, prepare::kScaleUnit, {}, true},
      {"nine-patch", [](vorpak::PrepareOptions& o) { o.ninePatch = true; }, prepare::kScaleUnit, {}, true},
      {"bc1 pages", [](vorpak::PrepareOptions&) {}, prepare::kScaleUnit, {vorpak::GpuFormat::Bc1}, true},
      {"etc2rgb pages",
       [](vorpak::PrepareOptions&) {},
       prepare::kScaleUnit,
       {vorpak::GpuFormat::Etc2Rgb},
       true},
  };
  for (const Case& c : cases) {
    vorpak::PrepareOptions options;
    c.set(options);
    EXPECT_EQ(prepare::needsPixelsBeforeLayout({options, none, c.scale, c.gpu}), c.needsPixels) << c.name;
  }
  // Every step says what it does: a step without pixels before the layout has a records' part
  // or an image's part to run where the pixels come.
  for (const prepare::PrepareStep& step : prepare::prepareSteps())
    if (!step.needsPixels) {
      EXPECT_TRUE(step.onRecords || step.onImage) << step.name;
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
