// The default run, pinned byte for byte: stdout, exit status and the three output files of
// runs without any long option are compared with reference outputs kept in tests/guard.
// A change that alters the default layout, pixels, tables or progress lines fails here.
//
// Ties in the packer's sort follow the platform's listing order, so the generated set has
// distinct cell heights and distinct short sides: its result is the same on every file
// system. "Load" lines do follow the listing order; they are compared as a sorted block.
//
// To remake the references (only for an intended change of the default output):
//   VORPAK_GUARD_WRITE=1 ctest -R DefaultRunGuard
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// A solid sprite with a one-pixel frame and a marked top-left corner: turns and offsets show,
// and the atlas stays small enough to keep as a reference.
Bytes spriteRgba(int w, int h, int k) {
  Bytes rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const bool corner = x < 2 && y < 2;
      p[0] = static_cast<uint8_t>(corner ? 255 : k * 37);
      p[1] = static_cast<uint8_t>(edge ? 200 : k * 11);
      p[2] = static_cast<uint8_t>(edge ? k : 90);
      p[3] = static_cast<uint8_t>(edge ? 255 : 96 + k % 160);
    }
  return rgba;
}

// A hundred and fifty sprites, PNG and BMP, of mixed shapes; every height and every short side
// occurs once, so the sort has no ties with or without turns, at any padding.
void writeGeneratedSet(const fs::path& dir) {
  fs::create_directories(dir);
  std::set<int> heights, shortSides;
  uint32_t state = 12345;
  auto next = [&](int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
  };
  int k = 0;
  while (k < 150) {
    const int w = 1 + next(260), h = 1 + next(260);
    if (heights.count(h) || shortSides.count(std::min(w, h))) continue;
    heights.insert(h);
    shortSides.insert(std::min(w, h));
    char name[32];
    if (k % 7 == 3) {
      Bytes rgb;
      const Bytes rgba = spriteRgba(w, h, k);
      for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
      std::snprintf(name, sizeof name, "s%03d.bmp", k);
      fixtures::writeFile(dir / name, fixtures::makeBmp24(w, h, rgb));
    } else {
      std::snprintf(name, sizeof name, "s%03d.png", k);
      fixtures::writeFile(dir / name, fixtures::makeRgbaPng(w, h, spriteRgba(w, h, k)));
    }
    ++k;
  }
}

// "Load" lines come in listing order, which differs between file systems.
std::string sortLoadLines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines, block;
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Load ", 0) == 0) {
      block.push_back(line);
      continue;
    }
    std::sort(block.begin(), block.end());
    for (const auto& b : block) out += b + "\n";
    block.clear();
    out += line + "\n";
  }
  std::sort(block.begin(), block.end());
  for (const auto& b : block) out += b + "\n";
  return out;
}

struct GuardCase {
  std::string label;  // also the folder of its references
  bool generated;     // the generated set, or the bundled examples
  std::vector<std::string> options;
};

const GuardCase kCases[] = {
    {"examples_default", false, {}},
    {"examples_norotate_p0_verbose", false, {"-n", "-p", "0", "-v"}},
    {"sprites_default", true, {}},
    {"sprites_norotate", true, {"-n"}},
    {"sprites_p0", true, {"-p0"}},
    {"sprites_p3_verbose", true, {"-p", "3", "-v"}},
    {"sprites_norotate_p3", true, {"-n", "--p=3"}},
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

class DefaultRunGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(DefaultRunGuard, OutputIsByteForByteTheReference) {
  const GuardCase& c = GetParam();
  fixtures::TempDir work;
  fs::path input = fs::path(VORPAK_SOURCE_ROOT) / "examples";
  if (c.generated) {
    input = work / "sprites";
    writeGeneratedSet(input);
  }
  const fs::path out = work / "out";
  fs::create_directories(out);
  std::vector<std::string> args = c.options;
  args.push_back(input.string());
  const auto result = fixtures::runVorpak(args, out);
  const std::string stem = input.filename().string();
  const std::vector<std::string> files = {stem + "_atlas.png", stem + "_assign.csv", stem + "_assign.vorp"};
  const std::string stdoutText = sortLoadLines(result.out);

  const fs::path reference = fs::path(VORPAK_GUARD_DIR) / c.label;
  if (std::getenv("VORPAK_GUARD_WRITE")) {
    ASSERT_EQ(result.status, 0) << result.err;
    fs::create_directories(reference);
    fixtures::writeFile(reference / "stdout.txt", Bytes(stdoutText.begin(), stdoutText.end()));
    for (const auto& f : files) fs::copy_file(out / f, reference / f, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "references written to " << reference;
  }

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(stdoutText, fixtures::readText(reference / "stdout.txt"));
  for (const auto& f : files) {
    ASSERT_TRUE(fs::exists(out / f)) << f;
    EXPECT_TRUE(fixtures::readFile(out / f) == fixtures::readFile(reference / f))
        << f << " differs from " << reference;
  }
  // Nothing else is written beside the three files.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

INSTANTIATE_TEST_SUITE_P(Runs, DefaultRunGuard, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GuardCase>& info) { return info.param.label; });

}  // namespace
