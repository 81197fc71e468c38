// Whole runs with the smaller-picture options: the pixels an optimised PNG holds, the files and
// names a palette, WebP or AVIF run writes, the report lines, and the refusals that come before any
// file is written.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/avif_read.h"
#include "support/encoders.h"
#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Game-like sprites plus a noisy one that no 256 colours hold well.
void writeArt(const fs::path& art) {
  fixtures::writeSprites(art, fixtures::gameSprites());
  // Each channel gets a pseudo-random byte, alpha included, so the picture holds far more than 256
  // distinct colours. The seed is fixed and the unsigned arithmetic wraps by definition, which
  // makes the same picture on each run.
  Bytes noise(48 * 40 * 4);
  uint32_t state = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  fixtures::writeFile(art / "noise.png", fixtures::makeRgbaPng(48, 40, noise));
}

// A folder that does not exist gives an empty list, just like an empty one. The names are sorted
// because directory_iterator promises no order.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Packed {
  fixtures::RunResult run;
  fs::path out;
};

// The first call in a TempDir writes the art and later calls reuse it, so their outputs can be
// compared. Give each call its own name: the output folder is not emptied, and files of an earlier
// run would be found again.
Packed pack(const fixtures::TempDir& tmp, const std::string& name, std::vector<std::string> options) {
  const fs::path art = tmp / "art", out = tmp / name;
  if (!fs::exists(art)) writeArt(art);
  fs::create_directories(out);
  std::vector<std::string> args = {"--recursive", "--sort", "name", "--output",
                                   out.string(),  "--name", "sheet"};
  // The options follow the fixed ones and the art folder comes last. A bare --quantize at the end
  // of the options therefore stands right before the folder, which must still be read as the
  // input.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(art.string());
  return {fixtures::runVorpak(args, tmp.path()), out};
}

// Every level writes the plain run's pixels, and the report's KB are the file's bytes.
TEST(SmallerPictures, OptimizeLevelsKeepThePlainRunsPixels) {
  fixtures::TempDir tmp;
  // The run without --optimize is the reference: its decoded pixels and its JSON text are what
  // each level has to reproduce.
  const Packed plain = pack(tmp, "plain", {"--format", "json-hash"});
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  const encoders::Picture want = encoders::decodeRgbaPng(fixtures::readFile(plain.out / "sheet_atlas.png"));
  for (const std::string level :
       {"--optimize", "--optimize=1", "--optimize=2", "--optimize=3", "--optimize=max"}) {
    SCOPED_TRACE(level);
    // The folder is named after the last character of the option: levele for --optimize, level1 to
    // level3 for the numbers and levelx for max. A new level needs a different last character, or
    // it shares a folder with another.
    const Packed run = pack(tmp, "level" + level.substr(level.size() - 1), {"--format", "json-hash", level});
    ASSERT_EQ(run.run.status, 0) << run.run.err;
    const Bytes file = fixtures::readFile(run.out / "sheet_atlas.png");
    const encoders::Picture got = encoders::decodeRgbaPng(file);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // Comparing inside EXPECT_TRUE prints the short message on a mismatch instead of two whole
    // pixel arrays.
    EXPECT_TRUE(got.pixels == want.pixels) << "the pixels differ from the plain run's";
    EXPECT_EQ(fixtures::readText(run.out / "sheet.json"), fixtures::readText(plain.out / "sheet.json"));
    std::smatch kb;
    // This has to be an ASSERT, since std::stod below throws on an empty match. The match also
    // points into run.run.out, so that string must outlive it.
    ASSERT_TRUE(std::regex_search(run.run.out, kb, std::regex("compress \\.\\. Complete: ([0-9.]+) KB\n")))
        << run.run.out;
    // A figure rounded to two decimals is off by at most 0.005 KB, which is 5.12 bytes; the
    // tolerance of 5.2 lies just above that.
    EXPECT_NEAR(std::stod(kb[1]) * 1024, static_cast<double>(file.size()), 5.2);
    EXPECT_EQ(run.run.out.find("PSNR"), std::string::npos) << "a lossless picture has no PSNR line";
  }
}

// A palette run over several pages: each page a palette PNG of its own with its PSNR line; a
// WebP run: .webp pictures named by every JSON format, lossless without a PSNR line.
TEST(SmallerPictures, PaletteAndWebpPagesAreNamedAndReported) {
  fixtures::TempDir tmp;
  // The limit of 80 pixels a side is what spreads the art over several pages; raising it could
  // leave a single page and fail the count below.
  const std::vector<std::string> pages = {
      "--packer",   "maxrects", "--size",   "any",
      "--max-size", "80",       "--format", "json-hash,json-array,json-multi"};
  std::vector<std::string> options = pages;
  options.push_back("--quantize");
  const Packed palette = pack(tmp, "palette", options);
  ASSERT_EQ(palette.run.status, 0) << palette.run.err;
  // The pattern takes the line break on both sides, and the next search starts after the second
  // one. Two PSNR lines in direct succession would count as one, so the count relies on other
  // report lines between them.
  const std::regex psnr("\n    PSNR: ([0-9.]+ dB|exact)\n");
  const auto lines = std::distance(std::sregex_iterator(palette.run.out.begin(), palette.run.out.end(), psnr),
                                   std::sregex_iterator());
  int count = 0;
  // Pages are counted from 0 up to the first missing number, so a gap in the numbering ends the
  // count early and the comparison with the PSNR lines shows it. The variable lives outside the
  // loop because it is the page count afterwards.
  for (; fs::exists(palette.out / ("sheet_atlas_" + std::to_string(count) + ".png")); ++count) {
    const Bytes file = fixtures::readFile(palette.out / ("sheet_atlas_" + std::to_string(count) + ".png"));
    ASSERT_GT(file.size(), 26u);
    // Byte 25 of a PNG is its colour type: 8 bytes of signature, 4 of length, 4 of chunk type, 4
    // each of width and height and 1 of bit depth come before it. The value 3 means palette
    // colours. The size check above keeps the index in range.
    EXPECT_EQ(file[25], 3) << "page " << count << " is not a palette PNG";
  }
  EXPECT_GE(count, 2) << palette.run.out;
  EXPECT_EQ(lines, count) << palette.run.out;

  // Starting again from the page options drops --quantize, which is refused together with WebP.
  options = pages;
  options.insert(options.end(), {"--image-format", "webp", "--webp-lossless"});
  const Packed webp = pack(tmp, "webp", options);
  ASSERT_EQ(webp.run.status, 0) << webp.run.err;
  EXPECT_EQ(webp.run.out.find("PSNR"), std::string::npos);
  EXPECT_NE(webp.run.out.find("Saving WebP ..\nComplete: " + (webp.out / "sheet_atlas_0.webp").string()),
            std::string::npos)
      << webp.run.out;
  for (const std::string& name : filesIn(webp.out)) {
    EXPECT_EQ(name.find(".png"), std::string::npos) << name;
    if (name.ends_with(".json")) {
      const std::string text = fixtures::readText(webp.out / name);
      EXPECT_TRUE(std::regex_search(text, std::regex("\"sheet_atlas_[0-9]+\\.webp\""))) << name << ":\n"
                                                                                        << text;
      // The optional group catches a left-over PNG name with or without a page number,
      // sheet_atlas.png as well as sheet_atlas_0.png.
      EXPECT_FALSE(std::regex_search(text, std::regex("_atlas(_[0-9]+)?\\.png"))) << name << ":\n" << text;
    }
    if (name.ends_with(".webp")) {
      const Bytes file = fixtures::readFile(webp.out / name);
      int w = 0, h = 0;
      // WebPGetInfo reads the size from the header without decoding the picture, which is enough
      // to hold each page against the limit of 80.
      EXPECT_TRUE(WebPGetInfo(file.data(), file.size(), &w, &h)) << name;
      EXPECT_LE(std::max(w, h), 80);
    }
  }
}

// An AVIF run over several pages: .avif pictures named by every JSON format, a PSNR line per
// page when lossy, and losslessly the plain run's pixels, hidden colours included.
TEST(SmallerPictures, AvifPagesAreNamedAndReported) {
  fixtures::TempDir tmp;
  const std::vector<std::string> pages = {"--packer", "maxrects",   "--size",
                                          "any",      "--max-size", "80",
                                          "--bleed",  "--format",   "json-hash,json-array"};
  // Pages are later compared by number with this PNG run, so both runs must place the sprites
  // alike. --bleed is in the shared options so that transparent pixels carry colours worth
  // comparing.
  const Packed plain = pack(tmp, "plain", pages);
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    std::vector<std::string> options = pages;
    options.insert(options.end(),
                   {"--image-format", "avif", lossless ? "--avif-lossless" : "--avif-quality"});
    // The value has to follow --avif-quality directly, so it is added only after that option went
    // in last.
    if (!lossless) options.push_back("70");
    const Packed avif = pack(tmp, lossless ? "lossless" : "lossy", options);
    ASSERT_EQ(avif.run.status, 0) << avif.run.err;
    const std::regex psnr("\n    PSNR: [0-9.]+ dB\n");
    const auto lines = std::distance(std::sregex_iterator(avif.run.out.begin(), avif.run.out.end(), psnr),
                                     std::sregex_iterator());
    int count = 0;
    for (; fs::exists(avif.out / ("sheet_atlas_" + std::to_string(count) + ".avif")); ++count) {
      const std::string name = "sheet_atlas_" + std::to_string(count);
      const avifread::Rgba8 got = avifread::decode(fixtures::readFile(avif.out / (name + ".avif")));
      const encoders::Picture want = encoders::decodeRgbaPng(fixtures::readFile(plain.out / (name + ".png")));
      ASSERT_EQ(got.width, static_cast<uint32_t>(want.width));
      // Equal sizes matter for more than the report: the memcmp below reads as many bytes from the
      // PNG's pixels as the AVIF picture has.
      ASSERT_EQ(got.height, static_cast<uint32_t>(want.height));
      if (lossless) {
        // The raw bytes are compared, so a colour that changed under alpha 0 counts as a
        // difference too.
        EXPECT_TRUE(std::memcmp(got.rgba.data(), want.pixels.data(), got.rgba.size()) == 0) << name;
      }
    }
    EXPECT_GE(count, 2) << avif.run.out;
    EXPECT_EQ(lines, lossless ? 0 : count) << avif.run.out;
    // This plain search also catches a PSNR line in another shape, such as one without a dB
    // figure, which the pattern above would miss.
    EXPECT_EQ(avif.run.out.find("PSNR") == std::string::npos, lossless) << avif.run.out;
    EXPECT_NE(avif.run.out.find("Saving AVIF ..\nComplete: " + (avif.out / "sheet_atlas_0.avif").string()),
              std::string::npos)
        << avif.run.out;
    for (const std::string& name : filesIn(avif.out)) {
      EXPECT_EQ(name.find(".png"), std::string::npos) << name;
      // The page number lies between the last underscore and .json. For sheet_0.json the length is
      // 12 and the underscore is at 5, so 12 - 5 - 6 = 1 character is taken from position 6,
      // giving 0; the 6 stands for the underscore and the five characters of .json.
      if (name.ends_with(".json")) {
        // One data file per page, each naming its own page's picture.
        const std::string page = name.substr(name.rfind('_') + 1, name.size() - name.rfind('_') - 6);
        const std::string text = fixtures::readText(avif.out / name);
        EXPECT_NE(text.find("\"sheet_atlas_" + page + ".avif\""), std::string::npos) << name << ":\n" << text;
      }
    }
  }
}

// Bled colours lie under alpha 0, where WebP drops colours unless told to keep them: lossless
// WebP keeps every one exactly, lossy WebP keeps them as closely as the visible ones.
TEST(SmallerPictures, WebpKeepsTheBledColours) {
  fixtures::TempDir tmp;
  const std::vector<std::string> common = {"--bleed", "-p", "3", "--format", "json-hash"};
  const auto packed = [&](const std::string& name, std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    const Packed run = pack(tmp, name, more);
    // The check is an EXPECT because a fatal ASSERT returns without a value, which a lambda that
    // returns a path cannot do.
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    return run.out;
  };
  const encoders::Picture png =
      encoders::decodeRgbaPng(fixtures::readFile(packed("png", {}) / "sheet_atlas.png"));
  const auto decodeWebp = [&](const fs::path& out) {
    const Bytes file = fixtures::readFile(out / "sheet_atlas.webp");
    int w = 0, h = 0;
    // The decoder allocates the buffer and returns null on failure. WebPFree has to release it, so
    // it is given as the deleter and runs on each way out.
    std::unique_ptr<uint8_t, decltype(&WebPFree)> rgba(WebPDecodeRGBA(file.data(), file.size(), &w, &h),
                                                       &WebPFree);
    EXPECT_TRUE(rgba && w == png.width && h == png.height);
    std::vector<encoders::Rgba> pixels(static_cast<size_t>(w) * h);
    // The copy relies on encoders::Rgba being four bytes in the order red, green, blue, alpha.
    if (rgba) std::memcpy(pixels.data(), rgba.get(), 4 * pixels.size());
    return pixels;
  };
  size_t bled = 0;
  // A pixel counts as bled when it is fully transparent but has some colour. One bled with pure
  // black looks like an untouched pixel and is not counted. The assertion below also keeps the
  // later division by this count from dividing by zero.
  for (const encoders::Rgba& p : png.pixels) bled += p.a == 0 && (p.r | p.g | p.b) != 0;
  ASSERT_GT(bled, 1000u) << "the fixture must have bled pixels to lose";

  const std::vector<encoders::Rgba> lossless =
      decodeWebp(packed("lossless", {"--image-format", "webp", "--webp-lossless"}));
  size_t differ = 0;
  // Counting the differences instead of stopping at the first lets the message say how much of the
  // picture was lost.
  for (size_t k = 0; k < lossless.size(); ++k) differ += !(lossless[k] == png.pixels[k]);
  EXPECT_EQ(differ, 0u) << "of " << png.pixels.size() << " pixels";

  // Lossy: the mean colour error of the bled pixels stays of the order of the visible ones'.
  const std::vector<encoders::Rgba> lossy = decodeWebp(packed("lossy", {"--image-format", "webp"}));
  double hiddenError = 0, shownError = 0;
  size_t shown = 0;
  for (size_t k = 0; k < lossy.size(); ++k) {
    const encoders::Rgba &a = lossy[k], &b = png.pixels[k];
    // The error of a pixel is the sum over three channels: 100, 100, 100 against 103, 98, 100
    // gives 3 + 2 + 0 = 5. The bytes are promoted to int first, so a negative difference does not
    // wrap.
    const double error = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    if (b.a == 0 && (b.r | b.g | b.b) != 0) hiddenError += error;
    // Pixels with an alpha between 0 and 255 enter neither sum. The comma keeps the counter under
    // the same condition as the sum.
    if (b.a == 255) shownError += error, ++shown;
  }
  ASSERT_GT(shown, 0u);
  // The limit grows with the visible error: a visible mean of 4 allows a hidden mean below 14. The
  // added 6 leaves room when the visible error is close to zero.
  EXPECT_LT(hiddenError / bled, 2 * shownError / shown + 6)
      << "bled " << hiddenError / bled << " against visible " << shownError / shown;
}

// What cannot be done stops the run with a clear message before any file is written.
TEST(SmallerPictures, RefusalsComeBeforeAnyFile) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Each message is a part that the error output must contain, not the whole of it. The first case
  // differs from the others in that it depends on the art: the noise picture cannot reach quality
  // 100 with a palette.
  const std::vector<Case> cases = {
      {{"--quantize=100"}, "reaches quality "},
      {{"--no-dither"}, "Option --no-dither applies to --quantize only"},
      {{"--webp-quality", "80"}, "Option --webp-quality applies to --image-format webp only"},
      {{"--webp-lossless"}, "Option --webp-lossless applies to --image-format webp only"},
      {{"--image-format", "webp", "--webp-lossless", "--webp-quality", "9"}, "exclude each other"},
      {{"--image-format", "webp", "--optimize"}, "Option --optimize makes PNG pictures"},
      {{"--image-format", "webp", "--quantize"}, "Option --quantize makes PNG pictures"},
      {{"--image-format", "webp", "--format", "json-hash,atlas", "-n"},
       "Format atlas is read where WebP pages cannot be decoded"},
      {{"--image-format", "gif"}, "Unknown image format `gif' for --image-format (known: png, webp, avif)"},
      {{"--avif-quality", "80"}, "Option --avif-quality applies to --image-format avif only"},
      {{"--image-format", "webp", "--avif-lossless"},
       "Option --avif-lossless applies to --image-format avif only"},
      {{"--image-format", "avif", "--webp-lossless"},
       "Option --webp-lossless applies to --image-format webp only"},
      {{"--image-format", "avif", "--avif-lossless", "--avif-quality", "9"}, "exclude each other"},
      {{"--image-format", "avif", "--optimize"},
       "Option --optimize makes PNG pictures; it does not apply to --image-format avif"},
      {{"--image-format", "avif", "--quantize"}, "Option --quantize makes PNG pictures"},
      {{"--image-format", "avif", "--avif-quality", "101"},
       "Option --avif-quality takes a whole number from 0 to 100"},
      {{"--image-format", "avif", "--format", "json-hash,atlas", "-n"},
       "Format atlas is read where AVIF pages cannot be decoded"},
      {{"--optimize=4"}, "Option --optimize=LEVEL takes a whole number from 1 to 3, not `4'"},
      {{"--optimize=0"}, "from 1 to 3"},
      {{"--quantize=101"}, "Option --quantize=QUALITY takes a whole number from 0 to 100"},
      {{"--image-format", "webp", "--webp-quality", "-1"}, "Option --webp-quality takes a whole number"},
      {{"--bleed", "--quantize"},
       "Option --bleed cannot go with --quantize: a palette picture has one colour for every fully "
       "transparent pixel"},
      {{"--quantize=80", "--bleed=4", "--optimize"}, "Option --bleed cannot go with --quantize"},
  };
  fixtures::TempDir tmp;
  int k = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    // A case with its own --format has it after this one on the command line.
    std::vector<std::string> options = {"--format", "json-hash"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    // A fresh folder for each case, out0, out1 and so on, ties the check for written files to that
    // case alone.
    const Packed run = pack(tmp, "out" + std::to_string(k++), options);
    EXPECT_EQ(run.run.status, 1);
    EXPECT_NE(run.run.err.find(c.message), std::string::npos) << run.run.err;
    EXPECT_TRUE(filesIn(run.out).empty()) << "a file was written";
  }
}

// With several --scale sets the files are put in place together: when a later set fails, the
// report names no file of an earlier one, for none of them is left.
TEST(SmallerPictures, ALaterSetsFailureReportsNoFileOfAnEarlierOne) {
  fixtures::TempDir tmp;
  // At 0.05 the 48 x 40 noise shrinks to a handful of pixels that a palette holds exactly; at 1
  // its 1920 pixels do not fit. So the second set fails after the first was worked on.
  const Packed run = pack(tmp, "out", {"--format", "json-hash", "--scale", "0.05,1", "--quantize=100"});
  EXPECT_EQ(run.run.status, 1);
  EXPECT_NE(run.run.err.find("reaches quality "), std::string::npos) << run.run.err;
  // Without this line the test would also pass if the run stopped before it reached the first set.
  EXPECT_NE(run.run.out.find("Scale 0.05 .."), std::string::npos) << run.run.out;
  // Report lines give a finished file with its full path, so the output folder's name anywhere in
  // the report means a file was announced.
  EXPECT_EQ(run.run.out.find(run.out.string()), std::string::npos) << "a file reported:\n" << run.run.out;
  EXPECT_TRUE(filesIn(run.out).empty()) << "a file was written";
}

}  // namespace
