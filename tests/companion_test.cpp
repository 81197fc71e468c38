// Companion sheets (--companion): each image's companion (a normal map) goes through the
// preparation steps with it and is drawn on pages of its own where the image lies. The steps on
// a sheet in memory, the refusals of a run (nothing written), the data files' entries, and
// Phaser 3 and 4 loading a multi-atlas with its normal maps (tests/consumers/normalmaps.mjs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "prepare/companions.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

vorpak::Pixels pixelsOf(const fixtures::SpriteFile& s) { return {s.w, s.h, s.rgba}; }

// A companion unlike its image: an opaque normal map of a dome, smooth as normal maps are,
// tilted by seed so that no two are alike.
fixtures::SpriteFile normalMapOf(const fixtures::SpriteFile& s, uint8_t seed) {
  fixtures::SpriteFile out{s.name, s.w, s.h, Bytes(static_cast<size_t>(s.w) * s.h * 4)};
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      uint8_t* p = &out.rgba[(static_cast<size_t>(y) * s.w + x) * 4];
      p[0] = static_cast<uint8_t>(128 + 100 * (2 * x + 1 - s.w) / (2 * s.w) + seed);
      p[1] = static_cast<uint8_t>(128 + 100 * (2 * y + 1 - s.h) / (2 * s.h) - seed);
      p[2] = static_cast<uint8_t>(230 + (x + y) % 3 + seed % 16);
      p[3] = 255;
    }
  return out;
}

vorpak::SpriteSheet sheetOf(const std::vector<fixtures::SpriteFile>& images,
                            const std::vector<fixtures::SpriteFile>& companions) {
  vorpak::SpriteSheet sheet;
  sheet.companions.resize(1);
  for (size_t k = 0; k < images.size(); ++k) {
    vorpak::Sprite record;
    record.name = images[k].name;
    record.width = images[k].w;
    record.height = images[k].h;
    record.index = static_cast<int32_t>(k);
    sheet.images.push_back(record);
    sheet.pixels.push_back(pixelsOf(images[k]));
    sheet.companions[0].push_back(pixelsOf(companions[k]));
  }
  return sheet;
}

// The w x h pixels of image from (left, top).
Bytes crop(const vorpak::Pixels& image, int left, int top, int w, int h) {
  return prepare::cropPixels(image, left, top, w, h).rgba;
}

// Trim cuts the companion to the image's own rectangle (after scaling both alike), extrusion
// grows both alike, and images alike share a cell only when their companions are alike too.
TEST(CompanionSteps, FollowTheirImageThroughScaleTrimExtrudeAndAlias) {
  const fixtures::SpriteFile hero = fixtures::ellipseSprite("hero.png", 24, 20, 11, 9, 6, 5, 40);
  fixtures::SpriteFile twin = hero, copy = hero;
  twin.name = "twin.png";
  copy.name = "copy.png";
  const std::vector<fixtures::SpriteFile> images = {hero, twin, copy};
  // twin's companion differs from hero's; copy's is hero's own.
  const std::vector<fixtures::SpriteFile> companions = {normalMapOf(hero, 3), normalMapOf(twin, 9),
                                                        normalMapOf(hero, 3)};
  vorpak::PrepareOptions options;
  options.trimAlpha = 0;
  options.extrude = 1;
  options.alias = true;
  options.companions = {{"_n", std::nullopt}};
  for (const int64_t scale : {prepare::kScaleUnit, int64_t{500000}}) {
    SCOPED_TRACE(scale);
    vorpak::SpriteSheet sheet = sheetOf(images, companions);
    sheet.scale = scale;
    const std::vector<vorpak::NamedPivot> pivots;
    const std::vector<vorpak::GpuFormat> gpu;
    prepare::prepareImages(sheet, {options, pivots, scale, gpu});
    // copy is hero's alias; twin, whose companion differs, keeps its own cell.
    ASSERT_EQ(sheet.images.size(), 2u);
    ASSERT_EQ(sheet.aliases.size(), 1u);
    EXPECT_EQ(sheet.aliases[0].name, "copy.png");
    EXPECT_EQ(sheet.facts[2].aliasOf, 0);
    const vorpak::Pixels colour = prepare::scalePixels(pixelsOf(hero), scale);
    for (size_t k = 0; k < 2; ++k) {
      const vorpak::SpriteOrigin facts = sheet.facts[k];
      ASSERT_TRUE(facts.trimmed);
      const vorpak::Pixels normal = prepare::scalePixels(pixelsOf(companions[k]), scale);
      const vorpak::Pixels& kept = sheet.companions[0][k];
      const int w = sheet.images[k].width, h = sheet.images[k].height;
      // Extruded by one on every side: the inside is the scaled companion at the image's trim.
      ASSERT_EQ(kept.width, w + 2);
      ASSERT_EQ(kept.height, h + 2);
      EXPECT_EQ(crop(kept, 1, 1, w, h), crop(normal, facts.offsetX, facts.offsetY, w, h));
      EXPECT_EQ(crop(sheet.pixels[k], 1, 1, w, h), crop(colour, facts.offsetX, facts.offsetY, w, h));
      EXPECT_EQ(crop(kept, 0, 0, 1, 1),
                crop(normal, facts.offsetX, facts.offsetY, 1, 1));  // the corner copied out
    }
  }
}

// Nine-patch marks are cut off the companion as off the image.
TEST(CompanionSteps, NinePatchMarksAreCutOffTheCompanionToo) {
  fixtures::SpriteFile patch{"button.9.png", 6, 5, Bytes(6 * 5 * 4, 0)};
  for (int x = 2; x < 4; ++x) patch.rgba[4 * x + 3] = 255;        // top mark
  for (int y = 1; y < 4; ++y) patch.rgba[4 * (y * 6) + 3] = 255;  // left mark
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 5; ++x) patch.rgba[4 * (y * 6 + x) + 3] = 200;
  const fixtures::SpriteFile normal = normalMapOf(patch, 5);
  vorpak::SpriteSheet sheet = sheetOf({patch}, {normal});
  vorpak::PrepareOptions options;
  options.ninePatch = true;
  options.companions = {{"_n", std::nullopt}};
  prepare::prepareImages(sheet, options);
  ASSERT_EQ(sheet.pixels[0].width, 4);
  EXPECT_EQ(sheet.companions[0][0].rgba, crop(pixelsOf(normal), 1, 1, 4, 3));
}

// A folder of three images and their companions; which ones is the caller's to spoil.
struct RefusalCase {
  const char* label;
  std::vector<std::string> options;
  std::string expected;                        // part of the message
  std::function<void(const fs::path&)> spoil;  // changes the folder; may be empty
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class CompanionRefusals : public ::testing::TestWithParam<RefusalCase> {};

void writeFolder(const fs::path& art) {
  fs::create_directories(art);
  for (const auto& [name, seed] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) {
    const std::string n = name;
    fixtures::writeFile(art / (n + ".png"), fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, seed)));
    fixtures::writeFile(art / (n + "_n.png"),
                        fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, seed + 9)));
  }
}

TEST_P(CompanionRefusals, NameTheCauseAndWriteNothing) {
  const RefusalCase& c = GetParam();
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(out);
  writeFolder(art);
  if (c.spoil) c.spoil(art);
  std::vector<std::string> args = {"--output", out.string(), "--companion", "_n"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(art.string());
  const fixtures::RunResult run = fixtures::runVorpak(args, tmp.path());
  EXPECT_NE(run.status, 0);
  // The messages name the files as given: ART and OUT stand for the folders.
  const std::string expected = std::regex_replace(
      std::regex_replace(c.expected, std::regex("ART"), art.string()), std::regex("OUT"), out.string());
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(out)) << "a refused run wrote files";
}

INSTANTIATE_TEST_SUITE_P(
    Companions, CompanionRefusals,
    ::testing::Values(
        RefusalCase{"missing",
                    {},
                    "Image `ART/b.png' has no companion `ART/b_n.png' (or .bmp) for --companion _n",
                    [](const fs::path& art) { fs::remove(art / "b_n.png"); }},
        RefusalCase{"size",
                    {},
                    "Companion `ART/c_n.png' is 4x4 but its image `ART/c.png' is 5x4",
                    [](const fs::path& art) {
                      fixtures::writeFile(art / "c_n.png",
                                          fixtures::makeRgbaPng(4, 4, fixtures::patternRgba(4, 4, 7)));
                    }},
        RefusalCase{"orphan",
                    {},
                    "Companion `ART/d_n.png' (--companion _n) has no image `d.png'",
                    [](const fs::path& art) {
                      fixtures::writeFile(art / "d_n.png", fixtures::makeRgbaPng(1, 1, {1, 2, 3, 4}));
                    }},
        RefusalCase{"two",
                    {},
                    "Two companions",
                    [](const fs::path& art) {
                      fixtures::writeFile(art / "a_n.bmp", fixtures::makeBmp24(5, 4, Bytes(60, 9)));
                    }},
        RefusalCase{"bc1-alpha",
                    {"--gpu-format", "bc1"},
                    "Page `OUT/art_n_atlas.bc1.ktx' cannot be stored as bc1: the _n companion of image `",
                    [](const fs::path& art) {
                      for (const char* name : {"a.png", "b.png", "c.png"}) {
                        Bytes opaque = fixtures::patternRgba(5, 4, 1);
                        for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
                        fixtures::writeFile(art / name, fixtures::makeRgbaPng(5, 4, opaque));
                      }
                    }},
        RefusalCase{"premultiply", {"--premultiply"}, "Option --premultiply cannot go with --companion", {}},
        RefusalCase{"quantize", {"--quantize"}, "Option --quantize cannot go with --companion", {}},
        RefusalCase{"gpu-premultiply",
                    {"--gpu-format", "astc4x4", "--gpu-premultiply"},
                    "Option --gpu-premultiply cannot go with --companion",
                    {}},
        RefusalCase{"normal-map-format", {"--normal-map", "_n"}, "--format json-multi only", {}},
        RefusalCase{"normal-map-unknown",
                    {"--normal-map", "_x", "--format", "json-multi"},
                    "Option --normal-map names `_x', which --companion does not name",
                    {}},
        RefusalCase{"fill-unknown",
                    {"--companion-fill", "_x=1,2,3,4"},
                    "--companion-fill gives a colour to `_x'",
                    {}},
        RefusalCase{"fill-form", {"--companion-fill", "_n=1,2,3"}, "SUFFIX=R,G,B,A", {}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::regex_replace(info.param.label, std::regex("[^A-Za-z0-9]+"), "_");
    });

// What the data files say: json-multi's textures name the normal map and every companion page,
// json-hash's meta every companion page; a missing companion filled; the companion pictures left
// out of a later scan of the output folder.
TEST(CompanionData, NameTheCompanionPagesWhereReadersLook) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art";
  writeFolder(art);
  fs::remove(art / "c_n.png");
  std::ofstream(tmp / "pages.txt") << "{{#companions}}{{suffix}}={{imageFile}} {{/companions}}{{normalMap}}|"
                                      "{{#pages}}{{#companions}}{{image}} {{/companions}}{{/pages}}";
  const fixtures::RunResult run = fixtures::runVorpak(
      {"--output", art.string(), "--name", "s", "--companion", "_n,_m", "--companion-fill",
       "_n=128,128,255,255", "--companion-fill", "_m=0,0,0,0", "--format", "json-multi,json-hash",
       "--max-size", "8", "--template", (tmp / "pages.txt").string(), art.string()},
      tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json multi = nlohmann::json::parse(fixtures::readText(art / "s_multi.json"));
  ASSERT_EQ(multi["textures"].size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const nlohmann::json& texture = multi["textures"][k];
    const std::string page = std::to_string(k);
    EXPECT_EQ(texture["image"], "s_atlas_" + page + ".png");
    EXPECT_EQ(texture["normalMap"], "s_n_atlas_" + page + ".png");
    EXPECT_EQ(texture["companions"],
              (nlohmann::json{{"_n", "s_n_atlas_" + page + ".png"}, {"_m", "s_m_atlas_" + page + ".png"}}));
    EXPECT_TRUE(fs::exists(art / ("s_n_atlas_" + page + ".png")));
    EXPECT_TRUE(fs::exists(art / ("s_m_atlas_" + page + ".png")));
    const nlohmann::json hash = nlohmann::json::parse(fixtures::readText(art / ("s_" + page + ".json")));
    EXPECT_EQ(hash["meta"]["companions"], texture["companions"]);
    // Templates get the same names.
    EXPECT_EQ(fixtures::readText(art / ("s_pages_" + page + ".txt")),
              "_n=s_n_atlas_" + page + ".png _m=s_m_atlas_" + page + ".png s_n_atlas_" + page +
                  ".png|s_n_atlas_0.png s_m_atlas_0.png s_n_atlas_1.png s_m_atlas_1.png s_n_atlas_2.png "
                  "s_m_atlas_2.png ");
  }
  // Run again into the same folder: the companion pages are this run's own, not images.
  const fixtures::RunResult again =
      fixtures::runVorpak({"--output", art.string(), "--name", "s", "--companion", "_n,_m",
                           "--companion-fill", "_n=128,128,255,255", "--companion-fill", "_m=0,0,0,0",
                           "--format", "json-multi", "--max-size", "8", art.string()},
                          tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Number: 3"), std::string::npos) << again.out;
}

// A companion is an input: --if-changed rebuilds when only a companion changed.
TEST(CompanionData, IfChangedCountsTheCompanions) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  writeFolder(art);
  const std::vector<std::string> args = {"--if-changed", "--companion", "_n",
                                         "--output",     out.string(),  art.string()};
  ASSERT_EQ(fixtures::runVorpak(args, tmp.path()).status, 0);
  EXPECT_EQ(fixtures::runVorpak(args, tmp.path()).out.rfind("Up to date", 0), 0u);
  const fixtures::Bytes before = fixtures::readFile(out / "art_n_atlas.png");
  fixtures::writeFile(art / "b_n.png", fixtures::makeRgbaPng(5, 4, Bytes(5 * 4 * 4, 77)));
  const fixtures::RunResult again = fixtures::runVorpak(args, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.rfind("Up to date", 0), 0u) << again.out;
  EXPECT_NE(fixtures::readFile(out / "art_n_atlas.png"), before);
}

// --- Phaser 3 and 4 through the multi-atlas loader -------------------------------------------

void writeExpected(const fs::path& path, const std::vector<fixtures::SpriteFile>& sprites, int64_t scale) {
  nlohmann::json frames = nlohmann::json::object();
  for (const fixtures::SpriteFile& s : sprites) {
    const vorpak::Pixels p = prepare::scalePixels(pixelsOf(s), scale);
    frames[s.name] = {{"w", p.width}, {"h", p.height}, {"rgba", fixtures::base64(p.rgba)}};
  }
  std::ofstream(path) << nlohmann::json{{"frames", frames}}.dump() << "\n";
}

// Soft shapes in margins (trimmed), tall ones (turned), opaque tiles.
std::vector<fixtures::SpriteFile> litSprites() {
  return {
      fixtures::ellipseSprite("hero.png", 48, 48, 22, 27, 9, 12, 40),
      fixtures::ellipseSprite("bat.png", 48, 32, 26, 12, 15, 6, 90),
      fixtures::ellipseSprite("eye.png", 40, 40, 20, 21, 14, 14, 10),
      fixtures::ellipseSprite("spark.png", 16, 48, 8, 24, 3, 16, 250),
      fixtures::opaqueTile("grass.png", 16, 16, 60),
      fixtures::opaqueTile("wall.png", 8, 30, 61),
  };
}

// The images and, beside each, its normal map name_n.png.
void writeLitFolder(const fs::path& art, const std::vector<fixtures::SpriteFile>& images,
                    const std::vector<fixtures::SpriteFile>& normals) {
  fixtures::writeSprites(art, images);
  for (const fixtures::SpriteFile& n : normals)
    fixtures::writeFile(art / (n.name.substr(0, n.name.size() - 4) + "_n.png"),
                        fixtures::makeRgbaPng(n.w, n.h, n.rgba));
}

struct EngineCase {
  const char* engine;  // phaser3 or phaser4
  std::vector<std::string> options;
  const char* gpuKey = nullptr;  // the pages' GPU format as Phaser's load.texture files it
  const char* data = "s_multi.json";
};

void PrintTo(const EngineCase& c, std::ostream* os) {
  *os << c.engine;
  for (const auto& o : c.options) *os << " " << o;
}

// The engine checks' scratch folders, once the consumers are ready.
class NormalMapChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string error = fixtures::setUpConsumers(); !error.empty())
      GTEST_FAIL() << "The consumers cannot start: " << error;
    fs::create_directories(out);
  }
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
};

class ConsumersNormalMaps : public NormalMapChecks, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(ConsumersNormalMaps, EveryFrameShowsItsImageAndItsNormalMap) {
  const EngineCase& c = GetParam();
  // Normal maps unlike their images.
  const std::vector<fixtures::SpriteFile> images = litSprites();
  std::vector<fixtures::SpriteFile> normals;
  for (size_t k = 0; k < images.size(); ++k)
    normals.push_back(normalMapOf(images[k], static_cast<uint8_t>(20 + k)));
  writeLitFolder(art, images, normals);
  std::vector<std::string> args = {"--output", out.string(), "--name", "s",          "--companion", "_n",
                                   "--format", "json-multi", "--trim", "--max-size", "64"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(art.string());
  const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  const nlohmann::json multi = nlohmann::json::parse(fixtures::readText(out / "s_multi.json"));
  ASSERT_GE(multi["textures"].size(), 2u) << "the set must span pages";
  bool turned = false;
  for (const nlohmann::json& texture : multi["textures"])
    for (const nlohmann::json& frame : texture["frames"]) turned = turned || frame["rotated"].get<bool>();
  EXPECT_TRUE(turned) << "the set must hold a turned frame";
  int64_t scale = prepare::kScaleUnit;
  for (size_t k = 0; k + 1 < c.options.size(); ++k)
    if (c.options[k] == "--scale") scale = c.options[k + 1] == "0.5" ? 500000 : scale;
  writeExpected(tmp / "expected.json", images, scale);
  writeExpected(tmp / "normals.json", normals, scale);
  std::vector<std::string> check = {"--engine",   c.engine,
                                    "--data",     (out / c.data).string(),
                                    "--expected", (tmp / "expected.json").string(),
                                    "--normals",  (tmp / "normals.json").string()};
  if (c.gpuKey)
    check.insert(check.end(), {"--gpu", c.gpuKey, "--decoder", VORPAK_GPU_DECODE, "--min-psnr", "30"});
  if (fixtures::browserOff()) GTEST_SKIP() << fixtures::kBrowserOffReason;
  const fixtures::ShellResult result = fixtures::runNode("normalmaps.mjs", check);
  EXPECT_EQ(result.status, 0) << result.output << "data file:\n" << multi.dump(1);
  // The normal maps are looked at: the images' own pixels expected of them fail.
  check[7] = (tmp / "expected.json").string();
  const fixtures::ShellResult swapped = fixtures::runNode("normalmaps.mjs", check);
  EXPECT_EQ(swapped.status, 1) << swapped.output;
  EXPECT_TRUE(swapped.output.find("(normal map)") != std::string::npos ||
              swapped.output.find("normal frames' PSNR") != std::string::npos)
      << swapped.output;
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, ConsumersNormalMaps,
    ::testing::Values(
        EngineCase{"phaser3", {}}, EngineCase{"phaser4", {}},
        EngineCase{"phaser3", {"--scale", "0.5", "--max-size", "32"}},
        EngineCase{"phaser4", {"--scale", "0.5", "--max-size", "32"}},
        EngineCase{"phaser3", {"--gpu-format", "astc4x4"}, "ASTC", "s_multi.astc4x4.json"},
        EngineCase{"phaser4", {"--gpu-format", "astc4x4", "--gpu-flip-y"}, "ASTC", "s_multi.astc4x4.json"}),
    [](const ::testing::TestParamInfo<EngineCase>& info) {
      std::string name = info.param.engine;
      for (const auto& o : info.param.options) name += "_" + o;
      return std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
    });

// PixiJS, as the README loads it: a second Spritesheet over the companion page with the page's
// own data (here a copy of the data file naming meta.companions._n as its image), drawn by
// check.mjs. The normal maps show where their images do (alpha 0 elsewhere), so the trimmed
// margins they lose are transparent in the original too; frames turn, as PixiJS allows.
class ConsumersNormalMapsPixi : public NormalMapChecks {};

TEST_F(ConsumersNormalMapsPixi, TheCompanionPageWithThePagesDataShowsEveryNormalMap) {
  const std::vector<fixtures::SpriteFile> images = litSprites();
  std::vector<fixtures::SpriteFile> normals;
  for (const fixtures::SpriteFile& image : images) {
    fixtures::SpriteFile normal = normalMapOf(image, 7);
    for (size_t i = 3; i < normal.rgba.size(); i += 4) normal.rgba[i] = image.rgba[i] > 0 ? 255 : 0;
    normals.push_back(normal);
  }
  writeLitFolder(art, images, normals);
  const fixtures::RunResult packed =
      fixtures::runVorpak({"--output", out.string(), "--name", "s", "--companion", "_n", "--format",
                           "json-hash", "--trim", art.string()},
                          tmp.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  nlohmann::json data = nlohmann::json::parse(fixtures::readText(out / "s.json"));
  bool turned = false;
  for (const auto& [name, frame] : data["frames"].items()) turned = turned || frame["rotated"].get<bool>();
  EXPECT_TRUE(turned) << "the set must hold a turned frame";
  data["meta"]["image"] = data["meta"]["companions"]["_n"];
  std::ofstream(out / "s_normals.json") << data.dump();
  writeExpected(tmp / "expected.json", images, prepare::kScaleUnit);
  writeExpected(tmp / "normals.json", normals, prepare::kScaleUnit);
  if (fixtures::browserOff()) GTEST_SKIP() << fixtures::kBrowserOffReason;
  for (const auto& [file, expected] :
       {std::pair{"s.json", "expected.json"}, {"s_normals.json", "normals.json"}}) {
    const fixtures::ShellResult check = fixtures::runNode(
        "check.mjs",
        {"--engine", "pixi", "--data", (out / file).string(), "--expected", (tmp / expected).string()});
    EXPECT_EQ(check.status, 0) << file << ":\n" << check.output << data.dump(1);
  }
}

}  // namespace
