// The preview page as text: every frame has its box, names and file names cannot break out of
// the markup, and the page fetches nothing but its pictures. (That a browser draws the boxes
// where the data files say is checked in headless Chromium, in preview_browser_test.cpp.)
#include "formats/preview.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fixtures.h"

namespace {

using formats::PreviewFrame;
using formats::PreviewPage;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Preview, EveryFrameGetsItsBoxOnItsPage) {
  const std::vector<PreviewPage> pages = {{"s p#1_atlas_0.png", 64, 32, 51.25},
                                          {"s_atlas_1.png", 16, 16, 100}};
  std::vector<PreviewFrame> frames(4);
  frames[0] = {.name = "plain.png", .page = 0, .x = 1, .y = 2, .width = 10, .height = 20, .aliasOf = {}};
  frames[1] = {.name = "tall.png",
               .page = 0,
               .x = 20,
               .y = 1,
               .width = 5,
               .height = 30,
               .turned = true,
               .aliasOf = {}};
  frames[2] = {.name = "trim.png",
               .page = 1,
               .x = 0,
               .y = 0,
               .width = 16,
               .height = 16,
               .trimmed = true,
               .sourceWidth = 20,
               .sourceHeight = 18,
               .offsetX = 3,
               .offsetY = 1,
               .aliasOf = {}};
  frames[3] = frames[0];
  frames[3].name = "copy.png";
  frames[3].aliasOf = "plain.png";
  const std::string html = formats::previewHtml("s p#1", pages, frames);

  EXPECT_EQ(count(html, "<div class=\"frame"), 4u);
  EXPECT_NE(html.find("data-name=\"tall.png\" data-page=\"0\" data-x=\"20\" data-y=\"1\" data-w=\"30\" "
                      "data-h=\"5\" style=\"left:20px;top:1px;width:30px;height:5px\""),
            std::string::npos)
      << "a turned frame's box is its image turned";
  EXPECT_NE(html.find("<div class=\"frame trimmed\" data-name=\"trim.png\" data-page=\"1\""),
            std::string::npos);
  EXPECT_NE(html.find("trimmed from 20 x 18, kept region at 3, 1"), std::string::npos);
  // The alias comes after every original of its page, so its box is drawn on top.
  EXPECT_GT(html.find("data-name=\"copy.png\""), html.find("data-name=\"tall.png\""));
  EXPECT_NE(html.find("<div class=\"frame alias\" data-name=\"copy.png\""), std::string::npos);
  EXPECT_NE(html.find("same pixels as plain.png"), std::string::npos);
  // Pictures are relative URLs; sizes and densities are at the top.
  EXPECT_NE(html.find("<img src=\"s%20p%231_atlas_0.png\" width=\"64\" height=\"32\""), std::string::npos);
  EXPECT_LT(html.find("51.25%"), html.find("<section"));
  EXPECT_LT(html.find("16 x 16"), html.find("<section"));
  // Nothing that would reach the network.
  EXPECT_FALSE(std::regex_search(html, std::regex("(src|href)=\"(https?:)?//"))) << "an absolute URL";
  EXPECT_EQ(count(html, "src=\""), pages.size());
}

TEST(Preview, NamesCannotBreakTheMarkup) {
  std::vector<PreviewFrame> frames(1);
  frames[0] = {.name = "<b>\"x\"&'y'</b>\n.png", .width = 1, .height = 1, .aliasOf = {}};
  const std::string html = formats::previewHtml("<script>", {{"a\"b.png", 1, 1, 100}}, frames);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(count(html, "<script>"), 1u) << "only the page's own script";
  EXPECT_NE(html.find("data-name=\"&lt;b&gt;&quot;x&quot;&amp;&apos;y&apos;&lt;/b&gt;&#10;.png\""),
            std::string::npos);
  EXPECT_NE(html.find("src=\"a%22b.png\""), std::string::npos);
}

// The preview's density is the report's: copies that share their original's pixels cover
// nothing more of the page.
TEST(PreviewRun, DensityIsTheReportsWithAliases) {
  fixtures::TempDir tmp;
  const std::filesystem::path art = tmp / "art";
  std::filesystem::create_directories(art);
  const fixtures::Bytes sprite = fixtures::makeRgbaPng(8, 8, fixtures::patternRgba(8, 8, 3));
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) fixtures::writeFile(art / name, sprite);
  const fixtures::RunResult run =
      fixtures::runVorpak({"--alias", "--preview", "--name", "s", art.string()}, tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(run.out, said, std::regex("DENSITY +([0-9.]+)%"))) << run.out;
  const std::string html = fixtures::readText(tmp / "s_preview.html");
  EXPECT_NE(html.find("<td>" + said[1].str() + "%</td>"), std::string::npos) << said[1] << "\n" << html;
}

// Two outputs of one run never share a path: a template named like the preview page is refused
// before any file is written.
TEST(PreviewRun, AnOutputNamedTwiceIsRefusedBeforeAnyFile) {
  fixtures::TempDir tmp;
  const std::filesystem::path art = tmp / "art", out = tmp / "out", tmpl = tmp / "preview.html.mustache";
  std::filesystem::create_directories(art);
  std::filesystem::create_directories(out);
  fixtures::writeFile(art / "a.png", fixtures::makeRgbaPng(4, 4, fixtures::patternRgba(4, 4, 1)));
  const std::string text = "{{pageCount}}";
  fixtures::writeFile(tmpl, fixtures::Bytes(text.begin(), text.end()));
  const fixtures::RunResult run = fixtures::runVorpak(
      {"--preview", "--template", tmpl.string(), "--output", out.string(), "--name", "s", art.string()},
      tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find((out / "s_preview.html").string()), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Preview:"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "a file was written";
}

}  // namespace
