// GPU-compressed atlas pages in the engines: one run of tests/consumers/gpu.mjs (one Chromium)
// checks every format and engine in turn. WebGL's own decode of each format must equal the
// encoder library's decoder (tests/support/gpu_decode.cpp); PixiJS 8, Phaser 3 and Phaser 4 must
// draw every frame of a KTX page as that decode blended their way; spine-core must read a text
// atlas whose pages are KTX files; and a flipped or shifted page must be rejected.
//
// The pages are vorpak's own --gpu-format output, read through the data copies that name them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Round sprites with smooth colour ramps and soft edges (every alpha from 0 to 255): what block
// compression is made for, so a page a pixel off or upside down is far from the right one.
void writeSoftSprites(const fs::path& dir) {
  const int sizes[][2] = {{24, 40}, {33, 17}, {16, 16}, {45, 29}, {7, 9}, {64, 12}};
  for (int n = 0; n < 6; ++n) {
    const int w = sizes[n][0], h = sizes[n][1];
    Bytes rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5, r = 2 * std::sqrt(dx * dx + dy * dy);
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(255 * x / w), p[1] = uint8_t(255 * y / h), p[2] = uint8_t(40 * n);
        p[3] = uint8_t(std::lround(std::clamp(255 * (1.2 - r) / 0.4, 0.0, 255.0)));
      }
    fixtures::writeFile(dir / (std::string("s") + std::to_string(n) + ".png"),
                        fixtures::makeRgbaPng(w, h, rgba));
  }
}

// Opaque sprites of the same ramps, for the formats without partial alpha (bc1, etc2rgb).
void writeOpaqueSprites(const fs::path& dir) {
  const int sizes[][2] = {{24, 40}, {33, 17}, {12, 12}, {45, 29}};
  for (int n = 0; n < 4; ++n) {
    const int w = sizes[n][0], h = sizes[n][1];
    Bytes rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = uint8_t(255 * x / w), p[1] = uint8_t(60 * n), p[2] = uint8_t(255 * y / h), p[3] = 255;
      }
    fixtures::writeFile(dir / (std::string("o") + std::to_string(n) + ".png"),
                        fixtures::makeRgbaPng(w, h, rgba));
  }
}

uint32_t word(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A copy of a KTX 1.1 page of 4x4 blocks of `blockBytes` with every block row moved one block to
// the right (its first block doubled): the page shifted by 4 pixels.
void writeShifted(const fs::path& from, const fs::path& to, size_t blockBytes) {
  Bytes b = fixtures::readFile(from);
  ASSERT_GE(b.size(), 68u);
  const size_t start = 64 + word(b, 60) + 4, row = (word(b, 36) + 3) / 4 * blockBytes;
  ASSERT_EQ(word(b, start - 4) % row, 0u);
  for (size_t r = start; r + row <= start + word(b, start - 4); r += row)
    std::copy_backward(b.begin() + r, b.begin() + r + row - blockBytes, b.begin() + r + row);
  fixtures::writeFile(to, b);
}

// Writes a copy of a data file with `old` replaced by `image`.
void retarget(const fs::path& from, const fs::path& to, const std::string& old, const std::string& image) {
  std::string text = fixtures::readText(from);
  const size_t at = text.find(old);
  ASSERT_NE(at, std::string::npos) << from << " does not name " << old;
  text.replace(at, old.size(), image);
  std::ofstream(to, std::ios::binary) << text;
}

class GpuPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string error = fixtures::setUpConsumers();
    ASSERT_TRUE(error.empty()) << "The consumers cannot start: " << error;
  }

  // vorpak's own run: `--packer maxrects --size pot --format DATA --gpu-format FORMATS` and
  // `extra`, writing out/sheet_atlas.png, out/sheet.json and out/sheet.atlas (as DATA asks) and
  // per format out/sheet_atlas.FORMAT.ktx and the copies out/sheet.FORMAT.json and .atlas.
  void pack(const fs::path& art, const fs::path& out, const std::string& data, const std::string& formats,
            std::vector<std::string> extra) {
    fs::create_directories(out);
    std::vector<std::string> args = {"--packer", "maxrects",   "--size", "pot",   "--format",     data,
                                     "--output", out.string(), "--name", "sheet", "--gpu-format", formats};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(art.string());
    const fixtures::RunResult run = fixtures::runVorpak(args, tmp_.path());
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    ASSERT_TRUE(fs::exists(out / "sheet_atlas.png")) << "one page expected:\n" << run.out;
  }

  fixtures::TempDir tmp_;
};

// One list, one browser: WebGL's decode of every format vorpak writes, PixiJS, Phaser 3 and
// Phaser 4 drawing every format from vorpak's data copies, spine-core reading the text atlas
// copies, and broken pages the checker must reject.
TEST_F(GpuPages, EnginesDrawVorpaksPagesAsTheCpuDecodesThem) {
  const fs::path soft = tmp_ / "soft", opaque = tmp_ / "opaque";
  fs::create_directories(soft);
  fs::create_directories(opaque);
  writeSoftSprites(soft);
  writeOpaqueSprites(opaque);
  // PixiJS and spine-core read turned frames, so their pages are packed as a user would; Phaser
  // draws turned frames mirrored, so its runs take -n, --gpu-premultiply and for Phaser 4
  // --gpu-flip-y.
  const std::string alpha = "astc4x4,astc6x6,astc8x8,bc3,etc2", noAlpha = "bc1,etc2rgb";
  const fs::path straight = tmp_ / "straight", straightOpaque = tmp_ / "straight-opaque",
                 spine = tmp_ / "spine", pma = tmp_ / "pma", pmaOpaque = tmp_ / "pma-opaque",
                 flip = tmp_ / "flip", flipOpaque = tmp_ / "flip-opaque";
  pack(soft, straight, "json-hash", alpha, {});
  pack(opaque, straightOpaque, "json-hash", noAlpha, {});
  pack(soft, spine, "atlas", "astc8x8", {});
  pack(soft, pma, "json-hash,atlas", alpha, {"-n", "--gpu-premultiply"});
  pack(opaque, pmaOpaque, "json-hash", noAlpha, {"-n", "--gpu-premultiply"});
  // Phaser 4 reads the JSON array tables: PixiJS's json-hash is refused with flipped pages.
  pack(soft, flip, "json-array", alpha, {"-n", "--gpu-premultiply", "--gpu-flip-y"});
  pack(opaque, flipOpaque, "json-array", noAlpha, {"-n", "--gpu-premultiply", "--gpu-flip-y"});
  if (HasFatalFailure()) return;
  // The pairing refused, made by hand: the premultiplied run's json-hash naming the flipped page
  // (both runs pack alike), which PixiJS must be caught drawing upside down.
  fs::copy_file(flip / "sheet_atlas.astc4x4.ktx", pma / "sheet_atlas.astc4x4f.ktx");
  retarget(pma / "sheet.astc4x4.json", pma / "sheet.astc4x4f.json", "sheet_atlas.astc4x4.ktx",
           "sheet_atlas.astc4x4f.ktx");
  writeShifted(straight / "sheet_atlas.bc3.ktx", straight / "sheet_atlas.bc3s.ktx", 16);
  retarget(straight / "sheet.bc3.json", straight / "sheet.bc3s.json", "sheet_atlas.bc3.ktx",
           "sheet_atlas.bc3s.ktx");

  std::string cases;
  auto add = [&](const std::string& c) { cases += (cases.empty() ? "" : ",\n") + c; };
  auto engine = [&](const std::string& e, const fs::path& dir, const std::string& format, bool premultiplied,
                    bool flipped, bool mustFail = false) {
    const std::string table = dir == flip || dir == flipOpaque ? "_array" : "";
    const std::string data = "sheet" + table + "." + format + ".json";
    add("{\"kind\": \"engine\", \"engine\": \"" + e + "\", \"data\": \"" + (dir / data).string() +
        "\", \"fallback\": \"" + (dir / ("sheet" + table + ".json")).string() + "\", \"premultiplied\": " +
        (premultiplied ? "true" : "false") + ", \"flipped\": " + (flipped ? "true" : "false") +
        ", \"minPsnr\": 26, \"mustFail\": " + (mustFail ? "true" : "false") + ", \"label\": \"" + e + " " +
        dir.filename().string() + "/" + data + "\"}");
  };
  for (const char* name : {"astc4x4", "astc6x6", "astc8x8", "bc3", "etc2", "bc1", "etc2rgb"}) {
    const std::string f = name;
    const bool hasAlpha = f != "bc1" && f != "etc2rgb";
    add("{\"kind\": \"raw\", \"ktx\": \"" +
        ((hasAlpha ? straight : straightOpaque) / ("sheet_atlas." + f + ".ktx")).string() + "\"}");
    // PixiJS 8.23 sizes a KTX level as pixels times 0.445 bytes for ASTC 6x6, not as whole 6x6
    // blocks; the length is no whole number and the load fails: it cannot use astc6x6 pages.
    if (f != "astc6x6") engine("pixi", hasAlpha ? straight : straightOpaque, f, false, false);
    engine("phaser3", hasAlpha ? pma : pmaOpaque, f, true, false);
    engine("phaser4", hasAlpha ? flip : flipOpaque, f, true, true);
  }
  // PixiJS with premultiplied pages, told so after loading as the README shows.
  engine("pixi", pma, "etc2", true, false);
  add("{\"kind\": \"spine\", \"atlas\": \"" + (spine / "sheet.astc8x8.atlas").string() +
      "\", \"fallback\": \"" + (spine / "sheet.atlas").string() + "\", \"minPsnr\": 26}");
  add("{\"kind\": \"spine\", \"atlas\": \"" + (pma / "sheet.etc2.atlas").string() + "\", \"fallback\": \"" +
      (pma / "sheet.atlas").string() + "\", \"premultiplied\": true, \"minPsnr\": 26}");
  // The checker itself: a page stored bottom row first read as upright, one shifted by a block,
  // and Phaser 4 given an upright page.
  engine("pixi", pma, "astc4x4f", true, false, true);
  engine("pixi", straight, "bc3s", false, false, true);
  engine("phaser4", pma, "astc4x4", true, false, true);

  // The sanitizer pass runs vorpak's side above; the engines' side is the Release pass's.
  if (fixtures::browserOff()) GTEST_SKIP() << fixtures::kBrowserOffReason;
  const fs::path list = tmp_ / "cases.json";
  std::ofstream(list) << "{\"decoder\": \"" << VORPAK_GPU_DECODE << "\", \"cases\": [\n" << cases << "\n]}\n";
  const fixtures::ShellResult check = fixtures::runNode("gpu.mjs", {"--cases", list.string()});
  EXPECT_EQ(check.status, 0) << (check.status == 2 ? "a consumer could not start:\n" : "") << check.output;
  EXPECT_NE(check.output.find(" passed, 0 failed"), std::string::npos) << check.output;
}

}  // namespace
