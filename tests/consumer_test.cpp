// The engine-ready outputs read by real consumers: vorpak packs a folder of sprites with known
// pixels, and tests/consumers/check.mjs loads what it wrote in PixiJS or Phaser (headless Chromium)
// or spine-core and compares what they draw with the original pixels. A consumer that cannot start
// fails the test; scripts/setup_consumers.sh is run first to install what they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::base64;
using fixtures::Bytes;
using fixtures::runNode;

struct Sprite {
  std::string file;  // name in the folder, extension included
  int w, h;
  Bytes rgba;  // the pixels every consumer must show, rows top first
};

Bytes opaque(Bytes rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// Non-square images whose corners all differ, 1-pixel-wide and -high ones, alpha from 0 to 255,
// and a BMP. Tall ones get turned when turning is allowed.
std::vector<Sprite> makeSprites(const fs::path& dir) {
  std::vector<Sprite> sprites = {
      {"tall.png", 5, 9, opaque(fixtures::patternRgba(5, 9, 3))},
      {"wide.png", 11, 4, fixtures::patternRgba(11, 4, 40)},
      {"thin.png", 1, 7, fixtures::patternRgba(1, 7, 90)},
      {"line.png", 6, 1, opaque(fixtures::patternRgba(6, 1, 17))},
      {"glass.png", 4, 4, fixtures::patternRgba(4, 4, 0)},
  };
  Bytes& glass = sprites.back().rgba;
  const uint8_t alphas[16] = {0, 1, 2, 3, 50, 64, 100, 127, 128, 129, 180, 200, 250, 253, 254, 255};
  for (int i = 0; i < 16; ++i) glass[4 * i + 3] = alphas[i];
  for (const Sprite& s : sprites) fixtures::writeFile(dir / s.file, fixtures::makeRgbaPng(s.w, s.h, s.rgba));

  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 10, 9, 99, 199, 1, 2, 3};
  fixtures::writeFile(dir / "dot.bmp", fixtures::makeBmp24(3, 2, rgb));
  Sprite dot{"dot.bmp", 3, 2, {}};
  for (size_t i = 0; i < rgb.size(); i += 3)
    dot.rgba.insert(dot.rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  sprites.push_back(dot);
  return sprites;
}

// EXPECTED.json for check.mjs; the text atlas names frames without the image extension.
void writeExpected(const fs::path& path, const std::vector<Sprite>& sprites, bool stripExtension) {
  std::ofstream out(path);
  out << "{\"frames\": {";
  for (size_t i = 0; i < sprites.size(); ++i) {
    const Sprite& s = sprites[i];
    const fs::path file(s.file);
    const std::string name = stripExtension ? (file.parent_path() / file.stem()).generic_string() : s.file;
    out << (i ? ", " : "") << '"' << name << "\": {\"w\": " << s.w << ", \"h\": " << s.h << ", \"rgba\": \""
        << fixtures::base64(s.rgba) << "\"}";
  }
  out << "}}\n";
}

const std::string kHashTemplate = VORPAK_SOURCE_ROOT "/examples/templates/json-hash.json.mustache";

// The sanitizer pass (VORPAK_BROWSER=off) runs vorpak's side of these tests under the sanitizers
// and leaves the checks in Chromium, whose cost is the browser's, to the Release pass. spine-core
// runs in node and is checked in both.
bool browserOff(const std::string& engine = "") { return fixtures::browserOff() && engine != "spine"; }
const char* const kBrowserOff = fixtures::kBrowserOffReason;

// What check.mjs's exit status means, for the failure message.
std::string meaning(int status) {
  switch (status) {
    case 0: return "every frame matches";
    case 1: return "the consumer draws something else (or the data has a fault)";
    case 2: return "the consumer could not start";
    case 3: return "check.mjs was called wrongly";
  }
  return "check.mjs did not finish normally";
}

class Consumers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const std::string error = fixtures::setUpConsumers(); !error.empty())
      setupError_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete setupError_;
    setupError_ = nullptr;
  }
  void SetUp() override {
    if (setupError_) GTEST_FAIL() << "The consumers cannot start: " << *setupError_;
  }

  static std::string* setupError_;
};
std::string* Consumers::setupError_ = nullptr;

TEST_F(Consumers, CheckerPassesGoodAtlasesAndFailsBrokenOnes) {
  if (browserOff()) GTEST_SKIP() << kBrowserOff;
  const fixtures::ShellResult run = runNode("selftest.mjs", {});
  EXPECT_EQ(run.status, 0) << run.output;
}

struct Case {
  const char* engine;
  const char* format;
  std::vector<std::string> options;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.engine << " " << c.format;
  for (const auto& o : c.options) *os << " " << o;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(info.param.engine) + "_" + info.param.format;
  for (const auto& o : info.param.options) name += "_" + o;
  return std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
}

class EngineReads : public Consumers, public ::testing::WithParamInterface<Case> {};

TEST_P(EngineReads, EveryFrameShowsItsOriginalPixels) {
  const Case& c = GetParam();
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(art);
  fs::create_directories(out);
  const std::vector<Sprite> sprites = makeSprites(art);
  const std::string format = c.format;
  const bool textAtlas = format == "atlas";
  const std::string extension = textAtlas ? ".atlas" : "." + format.substr(0, format.find('-'));

  std::vector<std::string> args = {"--format", c.format, "--output", out.string(), "--name", "sheet"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(art.string());
  const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(packed.status, 0) << "vorpak could not write --format " << c.format << ":\n"
                              << packed.err << packed.out;

  // One format asked for, so exactly one data file of its kind.
  std::vector<fs::path> data;
  if (fs::is_directory(out))
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == extension) data.push_back(entry.path());
  ASSERT_EQ(data.size(), 1u) << "expected one " << extension << " file in " << out;

  // Turning must be exercised when allowed (the tall images are laid flat) and absent with -n.
  const std::string text = fixtures::readText(data[0]);
  const bool turned =
      std::regex_search(text, std::regex(textAtlas ? "rotate:\\s*true" : "\"rotated\"\\s*:\\s*true"));
  const bool never = std::find(c.options.begin(), c.options.end(), "-n") != c.options.end();
  EXPECT_EQ(turned, !never) << (never ? "-n, yet a frame is turned:\n" : "no frame is turned:\n") << text;

  const fs::path expected = tmp / "expected.json";
  // The text atlas names regions, and the stylesheet classes, by the name without its extension.
  writeExpected(expected, sprites, textAtlas || format == "css");
  if (browserOff(c.engine)) GTEST_SKIP() << kBrowserOff;
  const fixtures::ShellResult check = runNode(
      "check.mjs", {"--engine", c.engine, "--data", data[0].string(), "--expected", expected.string()});
  EXPECT_EQ(check.status, 0) << c.engine << " on " << data[0].filename() << ": " << meaning(check.status)
                             << "\n"
                             << check.output << "data file:\n"
                             << text;
}

// Phaser 3 draws rotated frames wrongly (it cuts them unturned), so it only reads -n atlases.
INSTANTIATE_TEST_SUITE_P(
    Consumers, EngineReads,
    ::testing::Values(Case{"pixi", "json-hash", {}}, Case{"pixi", "json-hash", {"-p", "0"}},
                      Case{"pixi", "json-array", {"-p", "2"}}, Case{"pixi", "json-array", {"-n", "-p", "0"}},
                      Case{"phaser", "json-hash", {"-n", "-p", "2"}},
                      Case{"phaser", "json-hash", {"-n", "-p", "0"}}, Case{"phaser", "json-array", {"-n"}},
                      Case{"spine", "atlas", {}}, Case{"spine", "atlas", {"-p", "0"}},
                      Case{"spine", "atlas", {"-n", "-p", "2"}},
                      Case{"pixi", "json-hash", {"--packer", "maxrects", "--size", "any"}},
                      Case{"spine", "atlas", {"--packer", "maxrects", "--size", "pot", "-p", "0"}},
                      // Picture names that a URL reader would cut or misread unless encoded.
                      Case{"pixi", "json-hash", {"--name", "lvl#1"}},
                      Case{"phaser", "json-hash", {"-n", "--name", "q?x a%41b"}},
                      Case{"phaser-xml", "xml", {"-n"}}, Case{"phaser-xml", "xml", {"-n", "-p", "0"}},
                      Case{"css", "css", {"-n"}}, Case{"css", "css", {"-n", "-p", "0"}}),
    caseName);

// A page limit spreads the sprites over several pages: each page's JSON file loads in PixiJS
// with exactly its own frames, and the one text atlas lists every page for spine-core.
TEST_F(Consumers, SeveralPagesLoadPageByPage) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(art);
  const std::vector<Sprite> sprites = makeSprites(art);
  bool skipped = false;
  // Per-page files (json-hash, xml) or one file for every page (atlas, css).
  for (const std::string format : {"json-hash", "atlas", "xml", "css"}) {
    SCOPED_TRACE(format);
    const bool onePerPage = format == "json-hash" || format == "xml";
    const std::string extension = format == "json-hash" ? ".json" : "." + format;
    const std::string engine = format == "json-hash" ? "pixi"
                               : format == "atlas"   ? "spine"
                               : format == "xml"     ? "phaser-xml"
                                                     : "css";
    const bool bare = format == "atlas" || format == "css";  // names without their extension
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"--packer", "maxrects",   "--max-size", "16",    "--format",  format,
                                     "--output", out.string(), "--name",     "sheet", art.string()};
    if (format == "xml" || format == "css") args.push_back("-n");
    const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
    ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
    ASSERT_TRUE(fs::exists(out / "sheet_atlas_1.png")) << "expected several pages:\n" << packed.out;
    EXPECT_FALSE(fs::exists(out / "sheet_atlas.png"));

    std::vector<std::pair<fs::path, std::vector<Sprite>>> checks;
    if (!onePerPage) {
      checks.push_back({out / ("sheet" + extension), sprites});
    } else {
      size_t seen = 0;
      for (int page = 0; fs::exists(out / ("sheet_" + std::to_string(page) + extension)); ++page) {
        const fs::path file = out / ("sheet_" + std::to_string(page) + extension);
        const std::string text = fixtures::readText(file);
        std::vector<Sprite> onPage;
        for (const Sprite& s : sprites)
          if (text.find("\"" + s.file + "\"") != std::string::npos) onPage.push_back(s);
        seen += onPage.size();
        checks.push_back({file, onPage});
      }
      EXPECT_EQ(seen, sprites.size()) << "every sprite is on exactly one page";
    }
    for (const auto& [file, expectedSprites] : checks) {
      if (browserOff(engine)) {
        skipped = true;
        continue;
      }
      const fs::path expected = tmp / "expected.json";
      writeExpected(expected, expectedSprites, bare);
      const fixtures::ShellResult check = runNode(
          "check.mjs", {"--engine", engine, "--data", file.string(), "--expected", expected.string()});
      EXPECT_EQ(check.status, 0) << file.filename() << ": " << meaning(check.status) << "\n" << check.output;
    }
  }
  if (skipped) GTEST_SKIP() << kBrowserOff;
}

// The browser checks are no formality: a frame one pixel off in the XML or the stylesheet fails.
TEST_F(Consumers, ShiftedFramesFailTheXmlAndCssChecks) {
  if (browserOff()) GTEST_SKIP() << kBrowserOff;
  for (const std::string format : {"xml", "css"}) {
    SCOPED_TRACE(format);
    fixtures::TempDir tmp;
    const fs::path art = tmp / "art", out = tmp / "out";
    fs::create_directories(art);
    fs::create_directories(out);
    const std::vector<Sprite> sprites = makeSprites(art);
    const fixtures::RunResult packed = fixtures::runVorpak(
        {"-n", "--format", format, "--output", out.string(), "--name", "sheet", art.string()}, tmp.path());
    ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
    const fs::path data = out / ("sheet." + format);
    std::string text = fixtures::readText(data);
    // The first frame's left edge one pixel further right.
    std::smatch m;
    const std::regex first(format == "xml" ? " x=\"([0-9]+)\"" : "\\) -?([0-9]+)(px)? ");
    ASSERT_TRUE(std::regex_search(text, m, first)) << text;
    const int x = std::stoi(m[1]);
    const std::string shifted =
        format == "xml" ? " x=\"" + std::to_string(x + 1) + "\"" : ") -" + std::to_string(x + 1) + "px ";
    text.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), shifted);
    std::ofstream(data, std::ios::binary) << text;
    const fs::path expected = tmp / "expected.json";
    writeExpected(expected, sprites, format == "css");
    const fixtures::ShellResult check =
        runNode("check.mjs", {"--engine", format == "xml" ? "phaser-xml" : "css", "--data", data.string(),
                              "--expected", expected.string()});
    EXPECT_EQ(check.status, 1) << meaning(check.status) << "\n" << check.output;
    EXPECT_NE(check.output.find("MISMATCH"), std::string::npos) << check.output;
  }
}

// Without -n, xml and css on sprites with tall images (which turning would lay flat): the run
// turns none, says so once on standard error, and Phaser and Chromium draw every frame exactly.
TEST_F(Consumers, XmlAndCssWithoutNTurnNoneAndLoadExactly) {
  for (const std::string format : {"xml", "css"}) {
    SCOPED_TRACE(format);
    fixtures::TempDir tmp;
    const fs::path art = tmp / "art", out = tmp / "out";
    fs::create_directories(art);
    fs::create_directories(out);
    const std::vector<Sprite> sprites = makeSprites(art);
    const fixtures::RunResult packed = fixtures::runVorpak(
        {"--format", format, "--output", out.string(), "--name", "sheet", art.string()}, tmp.path());
    ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
    EXPECT_EQ(packed.err, "Format " + format +
                              " cannot describe a turned image; no image is turned (-n turns none without "
                              "this line)\n");
    const fs::path data = out / ("sheet." + format), expected = tmp / "expected.json";
    writeExpected(expected, sprites, format == "css");
    const fixtures::ShellResult check =
        runNode("check.mjs", {"--engine", format == "xml" ? "phaser-xml" : "css", "--data", data.string(),
                              "--expected", expected.string()});
    EXPECT_EQ(check.status, 0) << meaning(check.status) << "\n" << check.output << fixtures::readText(data);
  }
}

// The preparation options on game-like sprites (margins, copies, empty images, subfolders):
// every frame must still be drawn at its original size with its original pixels in place.
struct PreparedCase {
  const char* engine;
  const char* format;
  std::vector<std::string> options;
  bool premultiplied = false;  // the atlas stores premultiplied colours: tell check.mjs
};

void PrintTo(const PreparedCase& c, std::ostream* os) {
  *os << c.engine << " " << c.format;
  for (const auto& o : c.options) *os << " " << o;
}

class PreparedReads : public Consumers, public ::testing::WithParamInterface<PreparedCase> {
 protected:
  // Packs the sprites with the case's format and options; gives the data file (or "" after a
  // failure) and writes EXPECTED.json beside it.
  fs::path pack(const fixtures::TempDir& tmp, const std::string& format,
                const std::vector<std::string>& options) {
    const fs::path art = tmp / "art", out = tmp / "out";
    fs::create_directories(out);
    std::vector<Sprite> sprites;
    const std::vector<fixtures::SpriteFile> files = fixtures::gameSprites();
    fixtures::writeSprites(art, files);
    for (const auto& f : files) sprites.push_back({f.name, f.w, f.h, f.rgba});
    // "template": the json-hash template shipped in examples/ instead of a format.
    std::vector<std::string> args = {"--output", out.string(), "--name", "sheet"};
    if (format == "template")
      args.insert(args.end(), {"--template", kHashTemplate});
    else
      args.insert(args.end(), {"--format", format});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(art.string());
    const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
    EXPECT_EQ(packed.status, 0) << packed.err << packed.out;
    if (packed.status != 0) return {};
    writeExpected(tmp / "expected.json", sprites, format == "atlas" || format == "css");
    if (format == "template") return out / "sheet_json-hash.json";
    if (format == "json-hash") return out / "sheet.json";
    if (format == "json-array") return out / "sheet_array.json";
    return out / ("sheet." + format);
  }
};

TEST_P(PreparedReads, EveryFrameShowsItsOriginalPixels) {
  const PreparedCase& c = GetParam();
  fixtures::TempDir tmp;
  const fs::path data = pack(tmp, c.format, c.options);
  ASSERT_FALSE(data.empty());
  std::vector<std::string> args = {"--engine",    c.engine,     "--data",
                                   data.string(), "--expected", (tmp / "expected.json").string()};
  if (c.premultiplied) args.push_back("--premultiplied");
  if (browserOff(c.engine)) GTEST_SKIP() << kBrowserOff;
  const fixtures::ShellResult check = runNode("check.mjs", args);
  EXPECT_EQ(check.status, 0) << c.engine << " on " << data.filename() << ": " << meaning(check.status) << "\n"
                             << check.output << "data file:\n"
                             << fixtures::readText(data);
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, PreparedReads,
    ::testing::Values(
        PreparedCase{"pixi",
                     "json-hash",
                     {"--trim", "--alias", "--extrude", "1", "-p", "2", "--recursive", "--sort", "name"}},
        PreparedCase{"spine", "atlas", {"--trim", "--alias", "--recursive", "--sort", "name"}},
        PreparedCase{
            "phaser", "json-array", {"-n", "--trim", "--alias", "--extrude", "2", "-p", "2", "--recursive"}},
        PreparedCase{"pixi", "json-array", {"--trim", "--premultiply", "--alias", "--recursive"}, true},
        PreparedCase{
            "spine", "atlas", {"--trim", "--premultiply", "--extrude", "1", "-p", "1", "--recursive"}, true},
        PreparedCase{
            "phaser-xml", "xml", {"-n", "--trim", "--alias", "--extrude", "1", "-p", "1", "--recursive"}},
        PreparedCase{"css", "css", {"-n", "--trim", "--alias", "--extrude", "1", "-p", "1", "--recursive"}},
        PreparedCase{"pixi", "template", {"--trim", "--alias", "--recursive", "--sort", "name"}}),
    [](const ::testing::TestParamInfo<PreparedCase>& info) {
      std::string name = std::string(info.param.engine) + "_" + info.param.format;
      for (const auto& o : info.param.options) name += "_" + o;
      return std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
    });

// The premultiplied check is no formality: a straight-alpha atlas fails it in both engines.
TEST_F(PreparedReads, PremultipliedCheckFailsStraightColours) {
  for (const auto& [engine, format] :
       std::vector<std::pair<std::string, std::string>>{{"spine", "atlas"}, {"pixi", "json-hash"}}) {
    SCOPED_TRACE(engine);
    fixtures::TempDir tmp;
    const fs::path data = pack(tmp, format, {"--trim", "--recursive"});
    ASSERT_FALSE(data.empty());
    if (browserOff(engine)) continue;
    const fixtures::ShellResult check =
        runNode("check.mjs", {"--engine", engine, "--data", data.string(), "--expected",
                              (tmp / "expected.json").string(), "--premultiplied"});
    EXPECT_EQ(check.status, 1) << meaning(check.status) << "\n" << check.output;
    EXPECT_NE(check.output.find("MISMATCH"), std::string::npos) << check.output;
  }
}

// The smaller pictures load in the engines: palette PNGs, lossless and lossy WebP, optimised
// PNGs. Lossless ones must show every pixel; lossy ones are held to the PSNR the run reports
// (check.mjs --min-psnr), less what the browsers' own 8-bit premultiplied upload rounds away.
struct PictureCase {
  const char* engine;
  const char* format;
  std::vector<std::string> options;
  const char* picture;  // the file the data file must name
  bool lossy;           // the run must report a PSNR below exact
};

void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.engine << " " << c.format;
  for (const auto& o : c.options) *os << " " << o;
}

class PictureReads : public Consumers, public ::testing::WithParamInterface<PictureCase> {};

// The PSNR lines of the run's report ("    PSNR: 38.20 dB" or "    PSNR: exact"), lowest first;
// empty when there are none.
std::vector<double> reportedPsnr(const std::string& out) {
  std::vector<double> found;
  const std::regex line("\\n    PSNR: (exact|[0-9.]+ dB)\\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1] == "exact" ? INFINITY : std::stod((*it)[1]));
  std::sort(found.begin(), found.end());
  return found;
}

TEST_P(PictureReads, EveryFrameShowsItsPixelsOrTheReportedQuality) {
  const PictureCase& c = GetParam();
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(art);
  fs::create_directories(out);
  std::vector<Sprite> sprites = makeSprites(art);
  // More colours than a palette holds, so that a palette is lossy.
  Sprite rich{"rich.png", 40, 24, {}};
  for (int y = 0; y < rich.h; ++y)
    for (int x = 0; x < rich.w; ++x)
      rich.rgba.insert(rich.rgba.end(),
                       {uint8_t(6 * x), uint8_t(10 * y), uint8_t(3 * x + 5 * y), uint8_t(100 + 6 * y)});
  fixtures::writeFile(art / rich.file, fixtures::makeRgbaPng(rich.w, rich.h, rich.rgba));
  sprites.push_back(rich);
  const bool textAtlas = std::string(c.format) == "atlas";

  std::vector<std::string> args = {"--format", c.format, "--output", out.string(), "--name", "sheet"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(art.string());
  const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
  ASSERT_TRUE(fs::exists(out / c.picture)) << "no " << c.picture << " in " << out << ":\n" << packed.out;
  const fs::path data = out / (textAtlas                              ? "sheet.atlas"
                               : c.format == std::string("json-hash") ? "sheet.json"
                                                                      : "sheet_array.json");
  const std::string text = fixtures::readText(data);
  EXPECT_NE(text.find(c.picture), std::string::npos) << "the data file does not name " << c.picture << ":\n"
                                                     << text;

  writeExpected(tmp / "expected.json", sprites, textAtlas);
  std::vector<std::string> check = {"--engine",    c.engine,     "--data",
                                    data.string(), "--expected", (tmp / "expected.json").string()};
  const std::vector<double> psnr = reportedPsnr(packed.out);
  const bool lossy = !psnr.empty() && std::isfinite(psnr.front());
  ASSERT_EQ(lossy, c.lossy) << packed.out;
  // A PSNR is reported exactly for the lossy encodings, one per page.
  const bool quantized = std::find(c.options.begin(), c.options.end(), "--quantize") != c.options.end();
  const bool lossyWebp = std::find(c.options.begin(), c.options.end(), "--webp-quality") != c.options.end();
  EXPECT_EQ(psnr.size(), quantized || lossyWebp ? 1u : 0u) << packed.out;
  if (lossy) {
    // spine reads the file's own texels; the browsers store them premultiplied in 8 bits.
    const double margin = std::string(c.engine) == "spine" ? 0.01 : 0.5;
    check.insert(check.end(), {"--min-psnr", std::to_string(psnr.front() - margin)});
  }
  if (browserOff(c.engine)) GTEST_SKIP() << kBrowserOff;
  const fixtures::ShellResult result = runNode("check.mjs", check);
  EXPECT_EQ(result.status, 0) << c.engine << " on " << data.filename() << ": " << meaning(result.status)
                              << "\n"
                              << result.output << "vorpak said:\n"
                              << packed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, PictureReads,
    ::testing::Values(
        PictureCase{"pixi", "json-hash", {"--quantize"}, "sheet_atlas.png", true},
        PictureCase{"phaser", "json-array", {"-n", "--quantize", "--no-dither"}, "sheet_atlas.png", true},
        PictureCase{"spine", "atlas", {"--quantize"}, "sheet_atlas.png", true},
        PictureCase{
            "pixi", "json-hash", {"--image-format", "webp", "--webp-lossless"}, "sheet_atlas.webp", false},
        PictureCase{"phaser",
                    "json-hash",
                    {"-n", "--image-format", "webp", "--webp-lossless"},
                    "sheet_atlas.webp",
                    false},
        PictureCase{"pixi",
                    "json-array",
                    {"--image-format", "webp", "--webp-quality", "80"},
                    "sheet_atlas.webp",
                    true},
        PictureCase{"phaser",
                    "json-hash",
                    {"-n", "--image-format", "webp", "--webp-quality", "95"},
                    "sheet_atlas.webp",
                    true},
        PictureCase{"pixi", "json-hash", {"--optimize=max"}, "sheet_atlas.png", false},
        PictureCase{"spine", "atlas", {"--optimize"}, "sheet_atlas.png", false}),
    [](const ::testing::TestParamInfo<PictureCase>& info) {
      std::string name = std::string(info.param.engine) + "_" + info.param.format;
      for (const auto& o : info.param.options) name += "_" + o;
      return std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
    });

}  // namespace

namespace {

// Twelve run frames with transparent margins (trimmed), one a copy of another (aliased), and a
// nine-patch button whose marks are cut off: the engines must read the animation, the pivots and
// the nine-slice as vorpak meant them.
struct MetaFolder {
  std::vector<Sprite> sprites;  // as the data files name them: run_0.png ..., button.png (marks cut off)
  std::string meta;             // META.json for tests/consumers/meta.mjs, for the JSON formats
  std::string atlasMeta;        // the same for the text atlas (regions without extensions)
};

MetaFolder writeMetaFolder(const fs::path& dir) {
  MetaFolder folder;
  fs::create_directories(dir / "art");
  std::string runList;
  for (int k = 0; k < 12; ++k) {
    // 10 x 12 with the figure in a 6 x 8 block that moves with k.
    Bytes rgba(10 * 12 * 4, 0);
    const Bytes figure = fixtures::patternRgba(6, 8, static_cast<uint8_t>(k == 11 ? 3 * 19 : k * 19));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 4; ++c)
          rgba[((y + 1 + k % 3) * 10 + x + 2 + k % 2) * 4 + c] = c == 3 ? 255 : figure[(y * 6 + x) * 4 + c];
    if (k == 11) rgba = folder.sprites[3].rgba;  // the same picture as run_3: packed once with --alias
    const std::string name = "run_" + std::to_string(k) + ".png";
    fixtures::writeFile(dir / "art" / name, fixtures::makeRgbaPng(10, 12, rgba));
    folder.sprites.push_back({name, 10, 12, rgba});
    runList += (k ? ", \"" : "\"") + name + "\"";
  }
  // A 14 x 12 nine-patch: stretch columns 4..8 and rows 3..6 of the inner 12 x 10, content 2..10 x 1..8.
  const int w = 14, h = 12;
  Bytes patch(w * h * 4, 0), inner;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      uint8_t* p = &patch[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(20 * x), p[1] = static_cast<uint8_t>(17 * y),
      p[2] = static_cast<uint8_t>(x * y);
      p[3] = 255;
    }
  auto mark = [&](int x, int y) { patch[(y * w + x) * 4 + 3] = 255; };
  for (int x = 5; x <= 9; ++x) mark(x, 0);
  for (int y = 4; y <= 7; ++y) mark(0, y);
  for (int x = 3; x <= 11; ++x) mark(x, h - 1);
  for (int y = 2; y <= 9; ++y) mark(w - 1, y);
  fixtures::writeFile(dir / "art/button.9.png", fixtures::makeRgbaPng(w, h, patch));
  for (int y = 1; y < h - 1; ++y)
    inner.insert(inner.end(), &patch[(y * w + 1) * 4], &patch[(y * w + w - 1) * 4]);
  folder.sprites.push_back({"button.png", w - 2, h - 2, inner});

  const std::string pivots =
      "\"run_0.png\": {\"x\": 0.5, \"y\": 1}, \"run_11.png\": {\"x\": 0.25, \"y\": 0.75}";
  std::ofstream(dir / "pivots.csv") << "run_0.png,0.5,1\nrun_11.png,0.25,0.75\nbutton.png,0,0.5\n";
  const std::string slice =
      "{\"left\": 4, \"right\": 3, \"top\": 3, \"bottom\": 3, \"padLeft\": 2, \"padRight\": 1, \"padTop\": "
      "1, "
      "\"padBottom\": 1}";
  folder.meta = "{\"pivots\": {" + pivots +
                ", \"button.png\": {\"x\": 0, \"y\": 0.5}}, \"nineSlices\": " + "{\"button.png\": " + slice +
                "}, \"animations\": {\"run\": [" + runList + "]}}";
  folder.atlasMeta =
      "{\"nineSlices\": {\"button\": " + slice + "}, \"animations\": {\"run\": [" + runList + "]}}";
  return folder;
}

struct MetaCase {
  const char* engine;
  const char* format;
  std::vector<std::string> options;
};

class MetaReads : public Consumers, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(MetaReads, PivotsNineSlicesAndAnimationsComeThrough) {
  const MetaCase& c = GetParam();
  fixtures::TempDir tmp;
  const MetaFolder folder = writeMetaFolder(tmp.path());
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  const bool atlas = std::string(c.format) == "atlas";
  std::vector<std::string> args = {"--animations", "--pivots",   "pivots.csv", "--nine-patch",
                                   "--trim",       "--alias",    "--format",   c.format,
                                   "--output",     out.string(), "--name",     "sheet"};
  // The text atlas has no pivot field: a run asking it alone for pivots is refused.
  if (atlas) args.erase(args.begin() + 1, args.begin() + 3);
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("art");
  const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
  const fs::path data = out / (atlas ? "sheet.atlas" : "sheet.json");
  writeExpected(tmp / "expected.json", folder.sprites, false);
  std::ofstream(tmp / "meta.json") << (atlas ? folder.atlasMeta : folder.meta);
  if (browserOff(c.engine)) GTEST_SKIP() << kBrowserOff;
  const fixtures::ShellResult check =
      runNode("meta.mjs", {"--engine", c.engine, "--data", data.string(), "--expected",
                           (tmp / "expected.json").string(), "--meta", (tmp / "meta.json").string()});
  EXPECT_EQ(check.status, 0) << c.engine << ": " << meaning(check.status) << "\n"
                             << check.output << "data file:\n"
                             << fixtures::readText(data);
  if (!atlas) {
    // And every frame still shows its own pixels.
    const fixtures::ShellResult pixels = runNode(
        "check.mjs",
        {"--engine", c.engine, "--data", data.string(), "--expected", (tmp / "expected.json").string()});
    EXPECT_EQ(pixels.status, 0) << meaning(pixels.status) << "\n" << pixels.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Consumers, MetaReads,
                         ::testing::Values(MetaCase{"pixi", "json-hash", {"--sort", "name"}},
                                           MetaCase{"pixi", "json-hash", {"--extrude", "1", "-p", "2"}},
                                           MetaCase{"phaser", "json-hash", {"-n"}},
                                           MetaCase{"spine", "atlas", {"--sort", "name"}}),
                         [](const ::testing::TestParamInfo<MetaCase>& info) {
                           std::string name = std::string(info.param.engine) + "_" + info.param.format;
                           for (const auto& o : info.param.options) name += "_" + o;
                           return std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
                         });

}  // namespace

namespace {

// The metadata checks are no formality: wrong pivots, borders or frame orders fail them.
TEST_F(Consumers, MetaChecksFailWrongValues) {
  fixtures::TempDir tmp;
  const MetaFolder folder = writeMetaFolder(tmp.path());
  for (const auto& [engine, format] : std::vector<std::pair<std::string, std::string>>{
           {"pixi", "json-hash"}, {"phaser", "json-hash"}, {"spine", "atlas"}}) {
    SCOPED_TRACE(engine);
    if (browserOff(engine)) continue;
    const fs::path out = tmp / ("out_" + engine);
    fs::create_directories(out);
    std::vector<std::string> args = {"--animations", "--pivots", "pivots.csv", "--nine-patch", "--format",
                                     format,         "--output", out.string(), "--name",       "sheet"};
    if (engine == "phaser") args.push_back("-n");
    if (format == "atlas") args.erase(args.begin() + 1, args.begin() + 3);  // no pivot field
    args.push_back("art");
    const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
    ASSERT_EQ(packed.status, 0) << packed.err;
    writeExpected(tmp / "expected.json", folder.sprites, false);
    // Frames 0 and 1 swapped, the pivot and the borders off by a little.
    std::string meta = format == "atlas" ? folder.atlasMeta : folder.meta;
    meta =
        std::regex_replace(meta, std::regex("\"run_0.png\", \"run_1.png\""), "\"run_1.png\", \"run_0.png\"");
    meta = std::regex_replace(meta, std::regex("\"x\": 0.5, \"y\": 1"), "\"x\": 0.5, \"y\": 0.9");
    meta = std::regex_replace(meta, std::regex("\"left\": 4"), "\"left\": 5");
    meta = std::regex_replace(meta, std::regex("\"padTop\": 1"), "\"padTop\": 2");
    std::ofstream(tmp / "meta.json") << meta;
    const fs::path data = out / (format == "atlas" ? "sheet.atlas" : "sheet.json");
    const fixtures::ShellResult check =
        runNode("meta.mjs", {"--engine", engine, "--data", data.string(), "--expected",
                             (tmp / "expected.json").string(), "--meta", (tmp / "meta.json").string()});
    EXPECT_EQ(check.status, 1) << meaning(check.status) << "\n" << check.output;
    const std::vector<std::string> wanted =
        engine == "pixi"
            ? std::vector<std::string>{"anchor", "defaultBorders", "NineSliceSprite",
                                       "animation \"run\" frame 0 is \"run_0.png\", expected \"run_1.png\""}
        : engine == "phaser"
            ? std::vector<std::string>{"customPivot", "origin", "scale9Borders"}
            : std::vector<std::string>{"has split", "has pad", "MISMATCH frame \"run index 0\""};
    for (const std::string& text : wanted)
      EXPECT_NE(check.output.find(text), std::string::npos) << text << "\n" << check.output;
  }
}

}  // namespace
