// The pack stage with the opt-in packers, size rules and page limit, on sheets of records:
// every record placed once, inside its page, never overlapping another on the same page;
// and the run-level refusals and file names that come with several pages.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "cli/cli.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Each sprite draws its width, then its height, from the caller's generator, so a sheet depends on
// the seed and on every draw made before it. With a fixed seed the sheets repeat from run to run,
// but adding or reordering calls changes the later ones.
vorpak::SpriteSheet randomSheet(std::mt19937& rng, int count, int smallest, int largest, int32_t padding) {
  vorpak::SpriteSheet sheet;
  std::uniform_int_distribution<int> side(smallest, largest);
  for (int k = 0; k < count; ++k) {
    vorpak::Sprite a;
    a.name = "i";  // built in steps: g++ 12 warns wrongly on a chain of + here
    a.name += std::to_string(k);
    a.name += ".png";
    a.width = side(rng);
    a.height = side(rng);
    a.padding = padding;
    a.index = k;
    sheet.images.push_back(a);
  }
  return sheet;
}

// The ASSERT macros return from this helper alone, so a caller that loops must look at
// HasFatalFailure itself. A maxSize of 0 means no page limit and skips that check.
void expectSoundLayout(const vorpak::SpriteSheet& sheet, int32_t maxSize, bool allowRotate) {
  struct Box {
    int64_t x0, y0, x1, y1;
  };
  // One list of cells per page: cells at the same place on different pages are no overlap and are
  // never compared.
  std::vector<std::vector<Box>> pages(sheet.pages.size());
  for (const vorpak::Sprite& a : sheet.images) {
    ASSERT_TRUE(a.placed) << a.name;
    if (!allowRotate) {
      ASSERT_FALSE(a.rotated) << a.name;
    }
    const int32_t page = sheet.pageOf(a);
    // The range is checked before the index is used, since a negative page cast to size_t would
    // become a huge one.
    ASSERT_GE(page, 0);
    ASSERT_LT(static_cast<size_t>(page), sheet.pages.size());
    const vorpak::Page& p = sheet.pages[static_cast<size_t>(page)];
    if (maxSize > 0) {
      ASSERT_TRUE(p.width <= maxSize && p.height <= maxSize);
    }
    // The box covers the cell, not the bare picture, and its far edges are exclusive: x 10 with a
    // cell width of 5 gives 10 to 15, and pixel 15 is free. The sums are made in 64 bits so that a
    // wild position is reported instead of overflowing.
    const Box box{a.x, a.y, int64_t{a.x} + a.cellWidth(), int64_t{a.y} + a.cellHeight()};
    ASSERT_TRUE(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= p.width && box.y1 <= p.height) << a.name;
    // Two boxes overlap when their ranges cross on both axes. The strict comparisons let
    // neighbours touch: 0 to 10 beside 10 to 20 passes because 10 < 10 is false. Each cell is
    // tested against those already stored for its page, so every pair meets once.
    for (const Box& other : pages[static_cast<size_t>(page)])
      ASSERT_FALSE(box.x0 < other.x1 && other.x0 < box.x1 && box.y0 < other.y1 && other.y0 < box.y1)
          << a.name << " overlaps another cell on page " << page;
    pages[static_cast<size_t>(page)].push_back(box);
  }
}

// Without --size each packer sizes by its own rule, as the README and the help text say:
// square-pot for guillotine, pot for maxrects. A limit keeps guillotine off its plain path.
TEST(Pages, WithoutSizeEachPackerUsesItsOwnRule) {
  struct Case {
    vorpak::PackerKind packer;
    vorpak::SizeRule documented;
  };
  const Case cases[] = {{vorpak::PackerKind::Guillotine, vorpak::SizeRule::SquarePot},
                        {vorpak::PackerKind::MaxRects, vorpak::SizeRule::Pot}};
  std::mt19937 rng(11);
  for (const Case& c : cases)
    for (int round = 0; round < 4; ++round) {
      // One sheet is drawn and copied for both runs, so a difference in the results can come from
      // the size rule alone.
      const vorpak::SpriteSheet start = randomSheet(rng, 30, 3, 70, 1);
      vorpak::Options options;
      options.pack.packer = c.packer;
      options.pack.maxSize = 512;
      vorpak::SpriteSheet byDefault = start, named = start;
      // The default run has to come first: the same options object is given an explicit rule just
      // below, and after that it no longer shows what the packer picks by itself.
      pack::packImages(byDefault, options.pack);
      options.pack.sizeRule = c.documented;
      pack::packImages(named, options.pack);
      // This one is an ASSERT because the loop below uses the page count of one sheet to index the
      // other.
      ASSERT_EQ(byDefault.pages.size(), named.pages.size());
      for (size_t k = 0; k < named.pages.size(); ++k) {
        EXPECT_EQ(byDefault.pages[k].width, named.pages[k].width) << "page " << k;
        EXPECT_EQ(byDefault.pages[k].height, named.pages[k].height) << "page " << k;
      }
      for (size_t k = 0; k < named.images.size(); ++k)
        EXPECT_TRUE(byDefault.images[k].x == named.images[k].x &&
                    byDefault.images[k].y == named.images[k].y &&
                    byDefault.images[k].rotated == named.images[k].rotated)
            << named.images[k].name;
    }
}

TEST(Pages, EveryPackerAndRuleKeepsCellsApartAndInside) {
  struct Mix {
    int count, smallest, largest;
  };
  const Mix mixes[] = {{40, 1, 12}, {25, 5, 60}, {60, 1, 4}, {15, 20, 90}};
  std::mt19937 rng(7);
  // The loops make 3 x 3 x 2 x 2 x 4 x 6 = 864 sheets from one generator, so the sheets of a
  // combination depend on those that ran before it. The largest side drawn, 90, leaves room for
  // the padding under the limit of 128.
  for (const std::string packer : {"guillotine", "maxrects", "polygon"})
    for (const std::string rule : {"square-pot", "pot", "any"})
      for (const int32_t maxSize : {0, 128})
        for (const bool noRotate : {false, true})
          for (const Mix& mix : mixes)
            for (int round = 0; round < 6; ++round) {
              SCOPED_TRACE(packer + " " + rule + " max " + std::to_string(maxSize) + (noRotate ? " -n" : ""));
              vorpak::Options options;
              // Packer and rule are looked up by name in the program's own tables. A name that
              // matches no row would leave the default in place without a failure, so the strings
              // above must follow the tables.
              for (const pack::Packer& p : pack::packers())
                if (p.name == packer) options.pack.packer = p.kind;
              for (const pack::SizeRuleName& r : pack::sizeRuleNames())
                if (r.name == rule) options.pack.sizeRule = r.rule;
              options.pack.maxSize = maxSize;
              options.pack.noRotate = noRotate;
              // The padding runs through 0, 1 and 2, twice in the six rounds.
              vorpak::SpriteSheet sheet = randomSheet(rng, mix.count, mix.smallest, mix.largest, round % 3);
              pack::packImages(sheet, options.pack);
              expectSoundLayout(sheet, maxSize, !noRotate);
              // Stops at the first bad layout, while the trace still names the combination that
              // produced it.
              if (HasFatalFailure()) return;
            }
}

TEST(Pages, OptionValuesAreChecked) {
  // Messages are compared whole, so a new packer or size rule in the lists of known names has to
  // be added here too. The last two cases cover both spellings, a separate value and one after an
  // equals sign.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--packer", "skyline", "d"}, "Unknown packer `skyline' (known: guillotine, maxrects, polygon)"},
      {{"--size", "square", "d"}, "Unknown size rule `square' for --size (known: square-pot, pot, any)"},
      {{"--max-size", "0", "d"}, "Option --max-size takes a whole number from 1 to 1073741824, not `0'"},
      {{"--max-size=8k", "d"}, "Option --max-size takes a whole number from 1 to 1073741824, not `8k'"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"vorpak"};
    full.insert(full.end(), args.begin(), args.end());
    try {
      cli::parseOptions(full);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << testing::PrintToString(args);
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, message);
    }
  }
}

TEST(Pages, RunsNameEachPageAndRefuseOnePageFormats) {
  fixtures::TempDir dir;
  const fs::path art = dir / "art";
  fs::create_directories(art);
  // The digit in the name feeds the pattern, character codes 48 to 53, so each picture is made
  // from a different value.
  for (const char* name : {"s0.png", "s1.png", "s2.png", "s3.png", "s4.png", "s5.png"})
    fixtures::writeFile(art / name,
                        fixtures::makeRgbaPng(12, 10, fixtures::patternRgba(12, 10, uint8_t(name[1]))));

  // The refused run goes first: the count below expects the art folder to be the one entry in the
  // directory, which no longer holds once a run has written its files.
  const auto refused = fixtures::runVorpak({"--max-size", "32", art.string()}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Format csv describes one page, but the images take"), std::string::npos)
      << refused.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing written beside the input folder";

  // The same limit with a format that can describe several pages. Pages count from 0 in the report
  // and in the file names, so "Page 1" is the second.
  const auto run = fixtures::runVorpak(
      {"--packer", "maxrects", "--max-size", "32", "--format", "json-array", art.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("    Page 1: "), std::string::npos) << run.out;
  for (const std::string file :
       {"art_atlas_0.png", "art_atlas_1.png", "art_array_0.json", "art_array_1.json"})
    EXPECT_TRUE(fs::exists(dir / file)) << file << "\n" << run.out;
  EXPECT_FALSE(fs::exists(dir / "art_atlas.png"));

  // Both sides of a 12x10 picture exceed 8, so turning it cannot help. The pattern accepts any of
  // the six names because the test does not fix which picture is reported.
  const auto tooBig = fixtures::runVorpak({"--max-size", "8", "--format", "atlas", art.string()}, dir.path());
  EXPECT_EQ(tooBig.status, 1);
  EXPECT_TRUE(std::regex_search(
      tooBig.err,
      std::regex("Image s[0-5]\\.png \\(12x10, padding 1\\) does not fit a page of at most 8 pixels a side")))
      << tooBig.err;
}

}  // namespace
