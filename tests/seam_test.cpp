// Seams, measured in a real renderer: vorpak packs anti-aliased sprites (tests/consumers/
// seam_sprites.mjs) and tests/consumers/seams.mjs draws each one scaled from the atlas in PixiJS
// (WebGL in headless Chromium) next to the same sprite from a texture of its own, counting the
// pixels that differ by more than 2 levels. Plain padding must show seams; the options recommended
// for smooth art must show none. A consumer that cannot start fails the test with its message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::browserOff;
using fixtures::runNode;
using fixtures::shellQuote;

class SeamCheck : public ::testing::Test {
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

  // Writes the sprites, packs them with the options into json-hash; gives the data file or "".
  static fs::path pack(const fixtures::TempDir& tmp, const std::vector<std::string>& options) {
    const fs::path art = tmp / "art", out = tmp / "out";
    fs::create_directories(art);
    fs::create_directories(out);
    const fixtures::ShellResult sprites = runNode("seam_sprites.mjs", {art.string()});
    EXPECT_EQ(sprites.status, 0) << sprites.output;
    std::vector<std::string> args = {"--format", "json-hash", "--output", out.string(), "--name", "sheet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(art.string());
    const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
    EXPECT_EQ(packed.status, 0) << packed.err << packed.out;
    return sprites.status == 0 && packed.status == 0 ? out / "sheet.json" : fs::path();
  }

  static std::string* setupError_;
};
std::string* SeamCheck::setupError_ = nullptr;

struct SeamCase {
  std::vector<std::string> options;  // vorpak's
  std::vector<std::string> check;    // seams.mjs's: --alpha, --mipmaps, --levels
  bool seams;                        // the check must find some
};

void PrintTo(const SeamCase& c, std::ostream* os) {
  for (const auto& o : c.options) *os << o << " ";
  *os << "|";
  for (const auto& o : c.check) *os << " " << o;
}

class Seams : public SeamCheck, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(Seams, AreFoundExactlyWhereTheOptionsLeaveThem) {
  const SeamCase& c = GetParam();
  fixtures::TempDir tmp;
  const fs::path data = pack(tmp, c.options);
  ASSERT_FALSE(data.empty());
  if (browserOff()) GTEST_SKIP() << fixtures::kBrowserOffReason;
  std::vector<std::string> args = {"--data", data.string(), "--sprites", (tmp / "art").string()};
  args.insert(args.end(), c.check.begin(), c.check.end());
  const fixtures::ShellResult check = runNode("seams.mjs", args);
  ASSERT_NE(check.status, 2) << "the consumer could not start:\n" << check.output;
  ASSERT_NE(check.status, 3) << "seams.mjs was called wrongly:\n" << check.output;
  if (c.seams) {
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_TRUE(std::regex_search(check.output, std::regex("SEAMS: [1-9][0-9]* px over 2 levels")))
        << check.output;
  } else {
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("NO SEAMS"), std::string::npos) << check.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Consumers, Seams,
    ::testing::Values(
        // Plain padding: straight filtering pulls the transparent pixels' black into every
        // anti-aliased edge; premultiplied on upload, the sprites that reach their borders still
        // fade into the padding.
        SeamCase{{}, {"--alpha", "straight"}, true}, SeamCase{{"-p", "2"}, {"--alpha", "upload"}, true},
        // Edge pixels repeated far enough for trilinear filtering, premultiplied either way.
        SeamCase{{"--extrude", "2", "-p", "2"}, {"--alpha", "upload", "--mipmaps"}, false},
        SeamCase{
            {"--premultiply", "--extrude", "2", "-p", "2"}, {"--alpha", "premultiplied", "--mipmaps"}, false},
        // Mipmaps down to level 3 (1/8): neighbouring cells meet in one texel unless the cells are
        // aligned to 8, where the extruded edge also fills the room the alignment adds.
        SeamCase{{"--premultiply", "--extrude", "2", "-p", "2"},
                 {"--alpha", "premultiplied", "--mipmaps", "--levels", "3"},
                 true},
        SeamCase{{"--align", "8", "--premultiply", "--extrude", "2", "-p", "2"},
                 {"--alpha", "premultiplied", "--mipmaps", "--levels", "3"},
                 false},
        SeamCase{{"--align", "8", "--extrude", "2", "-p", "2"},
                 {"--alpha", "upload", "--mipmaps", "--levels", "3"},
                 false}),
    [](const ::testing::TestParamInfo<SeamCase>& info) {
      std::string name;
      for (const auto& o : info.param.options) name += "_" + o;
      for (const auto& o : info.param.check) name += "_" + o;
      name = std::regex_replace(name, std::regex("[^A-Za-z0-9]+"), "_");
      return "case" + std::to_string(info.index) + name;
    });

// Straight filtering: bleeding takes away the dark fringes. What stays is the straight filter's own
// error between visible pixels of different colours (a few pixels at 3 levels on the gradient
// sprite), which only premultiplied alpha avoids.
TEST_F(SeamCheck, BleedingRemovesTheDarkFringesOfStraightFiltering) {
  int64_t counts[2] = {-1, -1};
  const std::vector<std::string> sets[2] = {{"--extrude", "2", "-p", "2"},
                                            {"--bleed", "--extrude", "2", "-p", "2"}};
  for (int k = 0; k < 2; ++k) {
    fixtures::TempDir tmp;
    const fs::path data = pack(tmp, sets[k]);
    ASSERT_FALSE(data.empty());
    if (browserOff()) continue;
    const fs::path json = tmp / "seams.json";
    const fixtures::ShellResult check =
        runNode("seams.mjs", {"--data", data.string(), "--sprites", (tmp / "art").string(), "--alpha",
                              "straight", "--json", json.string()});
    ASSERT_TRUE(check.status == 0 || check.status == 1) << check.output;
    counts[k] = nlohmann::json::parse(fixtures::readText(json))["over"].get<int64_t>();
  }
  if (browserOff()) GTEST_SKIP() << fixtures::kBrowserOffReason;
  EXPECT_GT(counts[0], 1000) << "straight filtering of black transparent pixels shows";
  EXPECT_LT(counts[1] * 100, counts[0]) << "bled " << counts[1] << " against " << counts[0];
}

TEST_F(SeamCheck, ABrowserThatCannotStartIsReportedAsSuch) {
  fixtures::TempDir tmp;
  const fs::path data = pack(tmp, {});
  ASSERT_FALSE(data.empty());
  const fixtures::ShellResult check =
      runNode("seams.mjs", {"--data", data.string(), "--sprites", (tmp / "art").string()},
              "VORPAK_CHROMIUM=" + shellQuote((tmp / "no-browser").string()) + " ");
  EXPECT_EQ(check.status, 2) << check.output;
  EXPECT_NE(check.output.find("CANNOT START pixi: no browser at"), std::string::npos) << check.output;
}

}  // namespace
