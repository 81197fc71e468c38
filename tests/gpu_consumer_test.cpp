// GPU-compressed atlas pages in the engines: one run of tests/consumers/gpu.mjs (one Chromium)
// checks every format and engine in turn. WebGL's own decode of each format must equal the
// encoder library's decoder (tests/support/gpu_decode.cpp); PixiJS 8, Phaser 3 and Phaser 4 must
// draw every frame of a KTX page as that decode blended their way; spine-core must read a text
// atlas whose pages are KTX files; and a flipped or shifted page must be rejected.
//
// The pages here come from the tools users run on a plain atlas (Debian's astcenc, nvcompress and
// etc1tool), wrapped in KTX 1.1 where a tool writes another container.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome runShell(const std::string& command) {
  Outcome result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Round sprites with smooth colour ramps and soft edges (every alpha from 0 to 255): what block
// compression is made for, so a page a pixel off or upside down is far from the right one.
void writeSprites(const fs::path& dir) {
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
    fixtures::writeFile(dir / ("s" + std::to_string(n) + ".png"), fixtures::makeRgbaPng(w, h, rgba));
  }
}

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A KTX 1.1 file of one compressed picture.
Bytes ktx(uint32_t glFormat, uint32_t w, uint32_t h, const Bytes& blocks) {
  Bytes out = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  for (uint32_t v : {0x04030201u, 0u, 1u, 0u, glFormat, 0u, w, h, 0u, 0u, 1u, 1u, 0u}) put32(out, v);
  put32(out, uint32_t(blocks.size()));
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

struct Page {
  uint32_t w, h;
};

// The blocks after a container's header of `skip` bytes; shiftBlocks moves every block row one
// block to the right (its first block doubled), a page shifted by one block width.
Bytes blocksOf(const fs::path& file, size_t skip, const Page& page, size_t blockBytes,
               bool shiftBlocks = false) {
  Bytes b = fixtures::readFile(file);
  Bytes blocks(b.begin() + std::min(skip, b.size()), b.end());
  blocks.resize(size_t(page.w / 4) * (page.h / 4) * blockBytes);
  if (shiftBlocks) {
    const size_t row = page.w / 4 * blockBytes;
    for (size_t r = 0; r < blocks.size(); r += row)
      std::copy_backward(blocks.begin() + r, blocks.begin() + r + row - blockBytes, blocks.begin() + r + row);
  }
  return blocks;
}

// Writes a copy of a JSON data file whose meta.image names `image` instead.
void retarget(const fs::path& from, const fs::path& to, const std::string& image, const std::string& old) {
  std::string text = fixtures::readText(from);
  const std::string key = "\"" + old + "\"";
  const size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << from << " does not name " << old;
  text.replace(at, key.size(), "\"" + image + "\"");
  std::ofstream(to, std::ios::binary) << text;
}

class GpuPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(VORPAK_NODE)) << "node was not found when CMake ran (" VORPAK_NODE ")";
    const Outcome setup = runShell(quote(VORPAK_SETUP_CONSUMERS));
    ASSERT_EQ(setup.status, 0) << "The consumers cannot start: scripts/setup_consumers.sh failed:\n"
                               << setup.output;
    for (const char* tool : {"astcenc", "nvcompress", "etc1tool"})
      ASSERT_EQ(runShell(std::string("command -v ") + tool).status, 0)
          << tool << " is missing: the pages of this check are made with it (scripts/setup.sh installs it)";
  }

  // Packs the sprites into out/ (straight) or out/pma/ (--premultiply): sheet.json, sheet.atlas,
  // sheet_atlas.png; gives the page size.
  Page pack(const fs::path& art, const fs::path& out, bool premultiply) {
    fs::create_directories(out);
    std::vector<std::string> args = {"-n",       "--packer",        "maxrects", "--size",     "pot",
                                     "--format", "json-hash,atlas", "--output", out.string(), "--name",
                                     "sheet"};
    if (premultiply) args.push_back("--premultiply");
    args.push_back(art.string());
    const fixtures::RunResult run = fixtures::runVorpak(args, tmp_.path());
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    const std::string text = fixtures::readText(out / "sheet.json");
    const size_t at = text.find("\"size\"", text.find("\"meta\""));
    Page page{};
    EXPECT_EQ(std::sscanf(text.c_str() + at, "\"size\": { \"w\": %u, \"h\": %u }", &page.w, &page.h), 2)
        << text;
    return page;
  }

  // Makes out/sheet.FORMAT.ktx and out/sheet.FORMAT.json; "flipped" stores the rows bottom first.
  void page(const fs::path& out, const Page& p, const std::string& format, bool flipped = false,
            bool shifted = false) {
    const fs::path png = out / "sheet_atlas.png";
    const std::string suffix = std::string(flipped ? "f" : "") + (shifted ? "s" : "");
    const std::string name = "sheet." + format + suffix + ".ktx";
    const fs::path target = out / name;
    Outcome made;
    if (format.rfind("astc", 0) == 0) {
      const std::string block = format.substr(4);
      made = runShell("astcenc -cl " + quote(png.string()) + " " + quote(target.string()) + " " + block +
                      " -medium" + (flipped ? " -yflip" : "") + " -silent");
    } else if (format == "bc1" || format == "bc3") {
      const fs::path dds = out / (format + ".dds");
      made = runShell("nvcompress -silent -nomips -" + std::string(format == "bc1" ? "bc1a " : "bc3 ") +
                      quote(png.string()) + " " + quote(dds.string()));
      fixtures::writeFile(target, ktx(format == "bc1" ? 0x83F1 : 0x83F3, p.w, p.h,
                                      blocksOf(dds, 128, p, format == "bc1" ? 8 : 16, shifted)));
    } else {
      const fs::path pkm = out / "page.pkm";
      made = runShell("etc1tool " + quote(png.string()) + " --encode -o " + quote(pkm.string()));
      fixtures::writeFile(target, ktx(0x9274, p.w, p.h, blocksOf(pkm, 16, p, 8)));
    }
    ASSERT_EQ(made.status, 0) << made.output;
    retarget(out / "sheet.json", out / ("sheet." + format + suffix + ".json"), name, "sheet_atlas.png");
  }

  fixtures::TempDir tmp_;
};

// One list: the raw decode of every format, each engine on every format, spine-core on a text
// atlas of KTX pages, and the broken pages the checker must reject.
TEST_F(GpuPages, EnginesDrawEveryFormatAsTheCpuDecodesIt) {
  const fs::path art = tmp_ / "art", straight = tmp_ / "straight", pma = tmp_ / "pma", bad = tmp_ / "bad";
  fs::create_directories(art);
  writeSprites(art);
  const Page p = pack(art, straight, false), q = pack(art, pma, true), b = pack(art, bad, false);
  ASSERT_EQ(p.w % 4 + p.h % 4, 0u);
  const std::vector<std::string> formats = {"astc4x4", "astc6x6", "astc8x8", "bc3", "bc1", "etc2rgb"};
  for (const auto& f : formats) {
    page(straight, p, f);
    page(pma, q, f);
  }
  page(pma, q, "astc4x4", true);
  page(bad, b, "astc4x4", true);
  page(bad, b, "bc3", false, true);
  {
    std::string atlas = fixtures::readText(straight / "sheet.atlas");
    atlas.replace(atlas.find("sheet_atlas.png"), 15, "sheet.astc4x4.ktx");
    std::ofstream(straight / "sheet.astc4x4.atlas") << atlas;
  }

  std::string cases;
  auto add = [&](const std::string& c) { cases += (cases.empty() ? "" : ",\n") + c; };
  auto engine = [&](const std::string& e, const fs::path& dir, const std::string& data, bool premultiplied,
                    bool flipped, double minPsnr, bool mustFail = false) {
    add("{\"kind\": \"engine\", \"engine\": \"" + e + "\", \"data\": \"" + (dir / data).string() +
        "\", \"fallback\": \"" + (dir / "sheet.json").string() +
        "\", \"premultiplied\": " + (premultiplied ? "true" : "false") +
        ", \"flipped\": " + (flipped ? "true" : "false") + ", \"minPsnr\": " + std::to_string(minPsnr) +
        ", \"mustFail\": " + (mustFail ? "true" : "false") + ", \"label\": \"" + e + " " + data + "\"}");
  };
  for (const auto& f : formats) {
    add("{\"kind\": \"raw\", \"ktx\": \"" + (straight / ("sheet." + f + ".ktx")).string() + "\"}");
    // ETC2 RGB holds no alpha (the page is opaque where the PNG is transparent) and BC1 only
    // all or nothing, which soft edges lose: their pages are compared loosely.
    const double minPsnr = f == "etc2rgb" ? 0 : f == "bc1" ? 14 : 26;
    // PixiJS's KTX loader blends as straight alpha; Phaser blends compressed texels as premultiplied.
    // PixiJS 8.23 sizes a KTX picture's data as pixels times 0.445 bytes for ASTC 6x6, not as
    // whole 6x6 blocks, and uploads too little: it cannot draw ASTC 6x6 pages at all.
    if (f != "astc6x6") engine("pixi", straight, "sheet." + f + ".json", false, false, minPsnr);
    engine("phaser3", pma, "sheet." + f + ".json", true, false, minPsnr);
  }
  // Phaser 4 draws compressed pages upside down unless their rows are stored bottom first.
  engine("phaser4", pma, "sheet.astc4x4f.json", true, true, 26);
  add("{\"kind\": \"spine\", \"atlas\": \"" + (straight / "sheet.astc4x4.atlas").string() +
      "\", \"fallback\": \"" + (straight / "sheet.atlas").string() + "\", \"minPsnr\": 26}");
  // The checker itself: a page stored flipped but read as upright, one shifted by a block, and
  // Phaser 4 given an upright page.
  engine("pixi", bad, "sheet.astc4x4f.json", false, false, 26, true);
  engine("pixi", bad, "sheet.bc3s.json", false, false, 26, true);
  engine("phaser4", pma, "sheet.astc4x4.json", true, false, 26, true);

  const fs::path list = tmp_ / "cases.json";
  std::ofstream(list) << "{\"decoder\": \"" << VORPAK_GPU_DECODE << "\", \"cases\": [\n" << cases << "\n]}\n";
  const Outcome check = runShell(quote(VORPAK_NODE) + " " + quote(VORPAK_CONSUMERS_DIR "/gpu.mjs") +
                                 " --cases " + quote(list.string()));
  EXPECT_EQ(check.status, 0) << (check.status == 2 ? "a consumer could not start:\n" : "") << check.output;
  EXPECT_NE(check.output.find(" passed, 0 failed"), std::string::npos) << check.output;
}

}  // namespace
