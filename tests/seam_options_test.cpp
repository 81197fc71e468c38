// The options against seams in whole runs: --bleed colours the transparent pixels of each cell and
// nothing else, --align puts every cell on multiples of N, --scale writes one consistent set of
// files per factor, and bad values or combinations stop the run before anything is written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "prepare/scale.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Pixels are stored row after row, four bytes each, with no gap between rows. at() checks no
// bounds, so callers must keep x below w and y below h.
struct Picture {
  int w = 0, h = 0;
  Bytes rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// PNG stores its integers with the high byte first. Each byte is widened to uint32_t before the
// shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller makes
// sure four bytes are left.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The atlas PNG as vorpak writes it: 8-bit RGBA, filter 0 on every row.
Picture readAtlas(const fs::path& path) {
  const Bytes png = fixtures::readFile(path);
  Picture p;
  Bytes idat;
  // Starts after the 8-byte signature and walks the chunks: 4 bytes of length, 4 of type, the
  // data, 4 of checksum. The length counts the data alone, so data begins at +8 and the next chunk
  // at +12 + length. The checksum is not looked at.
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IHDR") p.w = int(be32(png, at + 8)), p.h = int(be32(png, at + 12));
    // The IDAT chunks together hold one zlib stream that may be cut anywhere, so they are joined
    // before uncompress sees them.
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  // Each row of the unpacked stream starts with one filter byte: a picture 3 pixels wide has rows
  // of 13 bytes.
  const size_t row = 1 + 4 * static_cast<size_t>(p.w);
  Bytes raw(row * p.h);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
  // Drops the filter byte and takes the rest of the row as pixels. That is right only for filter
  // 0; any other filter would need the neighbouring bytes added back.
  for (int y = 0; y < p.h; ++y)
    p.rgba.insert(p.rgba.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  return p;
}

// The pixels kept here are the ones encoded into the file, so a test can compare an atlas with
// them without decoding the source image again.
struct Sprite {
  std::string name;
  int w, h;
  Bytes rgba;
};

// Patterned sprites with a transparent frame of 1 to 3 pixels and a transparent hole, in sizes
// that are no multiple of 8.
std::vector<Sprite> writeSprites(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<Sprite> sprites;
  // Width, height and the width of the transparent frame.
  const int sizes[][3] = {{13, 9, 1}, {7, 20, 2}, {30, 11, 3}, {5, 5, 1}, {17, 17, 2}};
  int seed = 3;
  for (const auto& [w, h, margin] : sizes) {
    std::string name = "s";
    name.append(std::to_string(w)).append("x").append(std::to_string(h)).append(".png");
    Sprite s{name, w, h, fixtures::patternRgba(w, h, uint8_t(seed += 40))};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &s.rgba[4 * (size_t(y) * w + x)];
        // With 5x5 and a margin of 1, x and y from 1 to 3 lie inside the frame, and the hole is at
        // 2,2.
        const bool frame = x < margin || y < margin || x >= w - margin || y >= h - margin;
        // Alpha is forced to 0 in the frame and the hole and to at least 1 everywhere else, so the
        // shape alone decides which pixels are transparent, whatever the pattern gave. The colour
        // bytes stay as they were.
        if (frame || (x == w / 2 && y == h / 2))
          p[3] = 0;
        else if (p[3] == 0)
          p[3] = 1;
      }
    fixtures::writeFile(dir / s.name, fixtures::makeRgbaPng(w, h, s.rgba));
    sprites.push_back(s);
  }
  return sprites;
}

nlohmann::json readJson(const fs::path& path) { return nlohmann::json::parse(fixtures::readText(path)); }

// Reads the first density printed. A missing line is recorded as a failure and gives 0, since a
// function that returns a value can use EXPECT but not ASSERT.
double density(const std::string& out) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("DENSITY ([0-9.]+)%"))) << out;
  return m.empty() ? 0 : std::stod(m[1]);
}

// Each message is searched for as a part of the error output, so a case may quote just the telling
// piece. In the last case the sprite 30 pixels wide fits a 32 pixel page at factor 0.5 but becomes
// 60 wide at factor 2.
TEST(SeamOptions, BadValuesAndCombinationsStopBeforeAnyFile) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bleed", "--premultiply"},
       "Option --bleed has no effect with --premultiply: a premultiplied transparent pixel is black"},
      {{"--bleed=0"}, "Option --bleed=N takes a whole number from 1 to 4096, not `0'"},
      {{"--align", "6"}, "Option --align takes a power of two (1, 2, 4, ... 1024), not `6'"},
      {{"--align", "2048"}, "Option --align takes a whole number from 1 to 1024"},
      {{"--scale", "0"}, "Option --scale takes factors above 0 and at most 16 with at most six decimals"},
      {{"--scale", "0.1234567"}, "not `0.1234567'"},
      {{"--scale", "1,2x"}, "not `2x'"},
      {{"--scale", "17"}, "not `17'"},
      {{"--scale", "1,0.5,1.0"}, "Factor 1.0 is given twice to --scale"},
      {{"--align", "4", "-p", "-1"}, "Option --align needs a padding of 0 or more; the padding is -1"},
      // The second set cannot be made: the first is not written either.
      {{"--packer", "maxrects", "--max-size", "32", "--scale", "0.5,2"},
       "does not fit a page of at most 32 pixels"},
  };
  fixtures::TempDir tmp;
  writeSprites(tmp / "art");
  fs::create_directories(tmp / "out");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* a : {"--output", "out", "art"}) args.push_back(a);
    const fixtures::RunResult run = fixtures::runVorpak(args, tmp.path());
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The output folder is shared by the cases and not emptied between them, so after a case that
    // writes something the later ones fail here too; the first failure is the one to look at.
    EXPECT_TRUE(fs::is_empty(tmp / "out")) << c.args[0];
  }
}

// Two runs that differ only in --bleed and the name are compared pixel by pixel. This works
// because the frames and page sizes are first shown to be equal.
TEST(SeamOptions, BleedColoursOnlyTheTransparentPixelsOfCells) {
  fixtures::TempDir tmp;
  const std::vector<Sprite> sprites = writeSprites(tmp / "art");
  const auto plain =
      fixtures::runVorpak({"-p", "2", "--format", "json-hash", "--name", "plain", "art"}, tmp.path());
  const auto bled = fixtures::runVorpak(
      {"--bleed", "-p", "2", "--format", "json-hash", "--name", "bled", "art"}, tmp.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(bled.status, 0) << bled.err;
  nlohmann::json frames = readJson(tmp / "bled.json")["frames"];
  EXPECT_EQ(frames, readJson(tmp / "plain.json")["frames"]) << "bleeding moves nothing";
  const Picture a = readAtlas(tmp / "plain_atlas.png"), b = readAtlas(tmp / "bled_atlas.png");
  // These stop the test on a mismatch, because the loops below use the same coordinates for both
  // pictures.
  ASSERT_EQ(a.w, b.w);
  ASSERT_EQ(a.h, b.h);
  // Which pixels lie in a cell: the frame grown by the padding (turned frames swap w and h).
  std::vector<bool> inCell(size_t(a.w) * a.h, false);
  for (const auto& [name, f] : frames.items()) {
    // The frame's w and h are those of the unturned image. A 13x9 sprite that was turned covers
    // 9x13 pixels, and with a padding of 2 on each side its cell is 13x17.
    const bool turned = f["rotated"];
    const int x = f["frame"]["x"].get<int>() - 2, y = f["frame"]["y"].get<int>() - 2;
    const int w = (turned ? f["frame"]["h"] : f["frame"]["w"]).get<int>() + 4;
    const int h = (turned ? f["frame"]["w"] : f["frame"]["h"]).get<int>() + 4;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) inCell[size_t(j) * a.w + i] = true;
  }
  int coloured = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      const uint8_t *p = a.at(x, y), *q = b.at(x, y);
      ASSERT_EQ(p[3], q[3]) << x << "," << y << ": alpha changed";
      if (p[3] > 0) {
        ASSERT_EQ(Bytes(p, p + 4), Bytes(q, q + 4)) << x << "," << y << ": a visible pixel changed";
      } else if (!inCell[size_t(y) * a.w + x]) {
        ASSERT_EQ(Bytes(q, q + 4), Bytes(4, 0)) << x << "," << y << ": outside every cell";
      } else {
        // Adds 1 when at least one colour channel is not zero. A pixel bled to pure black would
        // not count, so the equality at the end also demands that none is.
        coloured += q[0] || q[1] || q[2];
      }
    }
  // Every transparent pixel of a cell is within 16 of a visible one here: all take a colour.
  int transparentInCells = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) transparentInCells += inCell[size_t(y) * a.w + x] && a.at(x, y)[3] == 0;
  EXPECT_EQ(coloured, transparentInCells);
}

// Runs each packer with and without --align, then checks the page sizes, the cell positions and
// the visible pixels of the aligned output.
TEST(SeamOptions, AlignPutsEveryCellOnMultiplesAndTheDensityShowsIt) {
  fixtures::TempDir tmp;
  const std::vector<Sprite> sprites = writeSprites(tmp / "art");
  for (const std::vector<std::string>& packer : std::vector<std::vector<std::string>>{
           {}, {"--packer", "maxrects", "--size", "any"}, {"--packer", "maxrects", "--max-size", "64"}}) {
    SCOPED_TRACE(packer.empty() ? "guillotine" : packer[1] + " " + packer.back());
    std::vector<std::string> base = {"-n", "-p", "1", "--format", "json-hash", "--output", "."};
    base.insert(base.end(), packer.begin(), packer.end());
    // Copied before the name and the folder are added, so the two runs share every other option
    // but write under names of their own.
    std::vector<std::string> aligned = base;
    for (const char* a : {"--align", "16", "--name", "aligned", "art"}) aligned.push_back(a);
    for (const char* a : {"--name", "plain", "art"}) base.push_back(a);
    const auto plainRun = fixtures::runVorpak(base, tmp.path()),
               alignedRun = fixtures::runVorpak(aligned, tmp.path());
    ASSERT_EQ(plainRun.status, 0) << plainRun.err;
    ASSERT_EQ(alignedRun.status, 0) << alignedRun.err;
    // Lower when the cells need more room; equal when the page had room for their growth.
    if (packer.size() == 4 && packer[3] == "any") {
      EXPECT_LT(density(alignedRun.out), density(plainRun.out));
    } else {
      EXPECT_LE(density(alignedRun.out), density(plainRun.out));
    }
    const bool paged = packer.size() == 4;
    for (int page = 0; page < (paged ? 8 : 1); ++page) {
      const std::string stem = paged ? "aligned_" + std::to_string(page) : "aligned";
      if (!fs::exists(tmp / (stem + ".json"))) break;
      const nlohmann::json doc = readJson(tmp / (stem + ".json"));
      const Picture atlas = readAtlas(tmp / doc["meta"]["image"].get<std::string>());
      EXPECT_EQ(atlas.w % 16, 0);
      EXPECT_EQ(atlas.h % 16, 0);
      for (const auto& [name, f] : doc["frames"].items()) {
        // Positions are the images' own; their cells start one padding before.
        const int x = f["frame"]["x"], y = f["frame"]["y"];
        // With a padding of 1, an image at x = 17 has its cell at 16 and passes; an image at 16
        // would have its cell at 15 and fail.
        EXPECT_EQ((x - 1) % 16, 0) << name << " at " << x;
        EXPECT_EQ((y - 1) % 16, 0) << name << " at " << y;
        const std::string& frame = name;  // clang 14 lambdas cannot take a structured binding
        // The result is used without a check for end(), so every frame must carry the name of a
        // sprite from writeSprites.
        const Sprite& s =
            *std::find_if(sprites.begin(), sprites.end(), [&](const Sprite& s) { return s.name == frame; });
        // Pixel i,j of the sprite is expected at x + i, y + j, which holds only for frames neither
        // turned nor trimmed. Transparent pixels are left out; their colour is not part of this
        // check.
        for (int j = 0; j < s.h; ++j)
          for (int i = 0; i < s.w; ++i)
            if (s.rgba[4 * (size_t(j) * s.w + i) + 3] > 0) {
              ASSERT_EQ(Bytes(atlas.at(x + i, y + j), atlas.at(x + i, y + j) + 4),
                        Bytes(&s.rgba[4 * (size_t(j) * s.w + i)], &s.rgba[4 * (size_t(j) * s.w + i)] + 4))
                  << name << " pixel " << i << "," << j;
            }
      }
    }
  }
}

TEST(SeamOptions, ScaleWritesOneConsistentSetPerFactorFromOneDecode) {
  fixtures::TempDir tmp;
  const std::vector<Sprite> sprites = writeSprites(tmp / "art");
  const auto both = fixtures::runVorpak(
      {"-v", "-n", "--scale", "1,0.5", "--trim", "--format", "json-hash,atlas", "--name", "s", "art"},
      tmp.path());
  ASSERT_EQ(both.status, 0) << both.err;
  for (const Sprite& s : sprites) {
    // Needs the "Load" lines that the run prints with -v. If the first search finds nothing, first
    // + 1 wraps to 0 and the second search fails to find it as well, so only the first expectation
    // reports it.
    const size_t first = both.out.find("Load " + s.name);
    EXPECT_NE(first, std::string::npos) << both.out;
    EXPECT_EQ(both.out.find("Load " + s.name, first + 1), std::string::npos) << "decoded twice:\n"
                                                                             << both.out;
  }
  // The factor-1 set is the run without --scale, under its own name.
  const auto plain =
      fixtures::runVorpak({"-n", "--trim", "--format", "json-hash,atlas", "--name", "s", "art"}, tmp.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(fixtures::readFile(tmp / "s@1x_atlas.png"), fixtures::readFile(tmp / "s_atlas.png"));
  nlohmann::json one = readJson(tmp / "s@1x.json"), same = readJson(tmp / "s.json");
  // Only the frames are compared, because the meta block names the page image and that differs
  // between the two sets.
  EXPECT_EQ(one["frames"], same["frames"]);
  EXPECT_EQ(one["meta"]["image"], "s@1x_atlas.png");
  EXPECT_NE(fixtures::readText(tmp / "s@1x.atlas").find("s@1x_atlas.png"), std::string::npos);

  const nlohmann::json half = readJson(tmp / "s@0.5x.json");
  EXPECT_EQ(half["meta"]["image"], "s@0.5x_atlas.png");
  // 0.5, like 0.25 further down, has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(half["meta"]["scale"], 0.5);
  EXPECT_EQ(one["meta"]["scale"], 1);
  EXPECT_NE(fixtures::readText(tmp / "s@0.5x.atlas").find("s@0.5x_atlas.png"), std::string::npos);
  const Picture atlas = readAtlas(tmp / "s@0.5x_atlas.png");
  for (const Sprite& s : sprites) {
    const nlohmann::json& f = half["frames"][s.name];
    SCOPED_TRACE(s.name);
    // The whole image scales by the documented rounding; the trim lies inside it.
    EXPECT_EQ(f["sourceSize"]["w"], prepare::scaledLength(s.w, 500000));
    // The factor is passed in millionths, 0.5 as 500000. Heights such as 9 and 11 have no whole
    // half, so the expected value comes from the scaling function itself instead of repeating its
    // rounding here.
    EXPECT_EQ(f["sourceSize"]["h"], prepare::scaledLength(s.h, 500000));
    // The trim offset and the trimmed size are both whole pixels after scaling; rounded without
    // regard to each other they could reach past the edge of the scaled image.
    EXPECT_LE(f["spriteSourceSize"]["x"].get<int>() + f["frame"]["w"].get<int>(),
              f["sourceSize"]["w"].get<int>());
    EXPECT_LE(f["spriteSourceSize"]["y"].get<int>() + f["frame"]["h"].get<int>(),
              f["sourceSize"]["h"].get<int>());
    EXPECT_LE(f["frame"]["x"].get<int>() + f["frame"]["w"].get<int>(), atlas.w);
  }

  // One factor: no suffix; the data file still says the factor.
  const auto single =
      fixtures::runVorpak({"--scale", "0.25", "--format", "json-hash", "--name", "q", "art"}, tmp.path());
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(readJson(tmp / "q.json")["meta"]["scale"], 0.25);
  EXPECT_TRUE(fs::exists(tmp / "q_atlas.png"));
}

}  // namespace
