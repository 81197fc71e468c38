// The --preview page in headless Chromium (tests/consumers/preview.mjs): it loads from disk with no
// network and no errors, and every frame of the data files has its box exactly where they say,
// marked as turned and trimmed as they say. A browser that cannot start fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;

class PreviewInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setupError_ = fixtures::setUpConsumers(); }
  void SetUp() override {
    if (!setupError_.empty()) GTEST_FAIL() << "The browser cannot start: " << setupError_;
  }
  static std::string setupError_;
};
std::string PreviewInBrowser::setupError_;

struct Case {
  const char* name;
  std::string stem;
  std::vector<std::string> options;
  std::vector<std::string> dataFiles;  // in the output folder, handed to the checker
  bool severalPages;
};

TEST_F(PreviewInBrowser, EveryFrameLiesWhereTheDataFileSays) {
  const std::vector<Case> cases = {
      // Trims, aliases and a turned sprite on one page, data in two formats.
      {"one page",
       "s",
       {"--format", "json-hash,json-array", "--trim", "--alias"},
       {"s.json", "s_array.json"},
       false},
      // Several pages, all in one multi-page data file; a stem that needs escaping in a URL.
      {"pages",
       "a b#c",
       {"--format", "json-multi", "--packer", "maxrects", "--size", "any", "--max-size", "72", "--alias"},
       {"a b#c_multi.json"},
       true},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir tmp;
    const fs::path art = tmp / "art", out = tmp / "out";
    fs::create_directories(out);
    fixtures::writeSprites(art, fixtures::gameSprites());
    std::vector<std::string> args = {"--preview", "--recursive", "--output", out.string(), "--name", c.stem};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(art.string());
    const fixtures::RunResult run = fixtures::runVorpak(args, tmp.path());
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const fs::path html = out / (c.stem + "_preview.html");
    ASSERT_TRUE(fs::exists(html)) << html;
    EXPECT_NE(run.out.find(html.string()), std::string::npos) << "the run names the page it wrote:\n"
                                                              << run.out;
    if (c.severalPages) {
      size_t pictures = 0;
      for (const auto& e : fs::directory_iterator(out)) pictures += e.path().extension() == ".png";
      EXPECT_GT(pictures, 1u) << "the case meant to make several pages made one";
    }

    // The sanitizer pass checks vorpak's side only; the page is checked in Chromium in the Release pass.
    if (fixtures::browserOff()) {
      skipped = true;
      continue;
    }
    std::vector<std::string> check = {"--html", html.string()};
    for (const std::string& d : c.dataFiles) check.insert(check.end(), {"--data", (out / d).string()});
    const fixtures::ShellResult checked = fixtures::runNode("preview.mjs", check);
    EXPECT_EQ(checked.status, 0) << checked.output;
  }
  if (skipped) GTEST_SKIP() << fixtures::kBrowserOffReason;
}

}  // namespace
