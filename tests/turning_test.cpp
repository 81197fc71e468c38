// Which images a run may turn: formats that cannot describe a turn (or that turn opposite
// ways) make the run turn none and say so once; nine-slices never turn, the others still may;
// and every packer keeps to each cell's own rule.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "pack/guillotine.h"
#include "pack/layout.h"
#include "pack/maxrects/maxrects.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::TempDir;

void writeImage(const fs::path& path, int w, int h, uint8_t seed) {
  fs::create_directories(path.parent_path());
  fixtures::writeFile(path, fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, seed)));
}

// Tall images, which the default turning lays on their side.
fs::path tallArt(const TempDir& dir) {
  const fs::path art = dir / "art";
  writeImage(art / "tall.png", 4, 20, 1);
  writeImage(art / "pole.png", 10, 60, 2);
  writeImage(art / "box.png", 12, 9, 3);
  return art;
}

// Every file of a folder, by name.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = fixtures::readText(entry.path());
  return files;
}

// Without -n the run is the -n run, byte for byte in every file and on standard output, plus
// one line on standard error naming the format; -n silences the line.
TEST(NoTurnFormats, RunTurnsNoneAndSaysWhyOnce) {
  const fs::path tmpl = fs::path(VORPAK_SOURCE_ROOT) / "examples/templates/json-hash.json.mustache";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string tail = "; no image is turned (-n turns none without this line)\n";
  const std::vector<Case> cases = {
      {{"--format", "xml"}, "Format xml cannot describe a turned image" + tail},
      {{"--format", "css"}, "Format css cannot describe a turned image" + tail},
      {{"--format", "json-hash,atlas"},
       "Formats json-hash and atlas store turned images in opposite directions (clockwise and "
       "anticlockwise)" +
           tail},
      {{"--format", "csv,json-array"},
       "Formats csv and json-array store turned images in opposite directions (anticlockwise and "
       "clockwise)" +
           tail},
      {{"--template", tmpl.string(), "--format", "atlas"},
       "Templates describe turned images as stored a quarter clockwise, format atlas anticlockwise" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const fs::path art = tallArt(dir);
    fs::create_directories(dir / "on");
    fs::create_directories(dir / "off");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--name", "s", art.string()});
    std::vector<std::string> on = args, off = args;
    on.insert(on.begin(), {"--output", "on"});
    off.insert(off.begin(), {"-n", "--output", "off"});
    const auto turning = runVorpak(on, dir.path());
    const auto none = runVorpak(off, dir.path());
    ASSERT_EQ(turning.status, 0) << turning.err;
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(turning.err, c.line);
    EXPECT_EQ(none.err, "");
    std::string out = turning.out, noneOut = none.out;
    for (std::string* text : {&out, &noneOut})  // the output folder is named in the report
      for (size_t at; (at = text->find("off/")) != std::string::npos;) text->replace(at, 4, "on/");
    EXPECT_EQ(out, noneOut);
    EXPECT_EQ(filesIn(dir / "on"), filesIn(dir / "off"));
  }
  // The formats that agree keep turning: the tall images lie on their side.
  TempDir dir;
  const auto run =
      runVorpak({"--format", "json-hash,json-array", "--name", "s", tallArt(dir).string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(nlohmann::json::parse(fixtures::readText(dir / "s.json"))["frames"]["pole.png"]["rotated"], true);
}

// A 6 x 24 nine-patch (4 x 22 once its marks are cut off): taller than wide, so the default
// turning would lay it on its side. It stays upright under every packer; the tall plain images
// beside it still turn.
TEST(NinePatchTurning, NineSliceNeverTurnsOthersMay) {
  std::vector<uint8_t> rgba(4 * 6 * 24, 0);
  for (int y = 1; y < 23; ++y)
    for (int x = 1; x < 5; ++x) {
      uint8_t* px = &rgba[4 * (static_cast<size_t>(y) * 6 + x)];
      px[0] = static_cast<uint8_t>(10 * x), px[1] = static_cast<uint8_t>(y), px[2] = 200, px[3] = 255;
    }
  for (const int mark : {2, 3}) rgba[4 * mark + 3] = 255;                                // top: stretch x
  for (const int mark : {5, 6, 7}) rgba[4 * (static_cast<size_t>(mark) * 6) + 3] = 255;  // left: stretch y
  for (const std::vector<std::string>& packer :
       {std::vector<std::string>{}, std::vector<std::string>{"--packer", "maxrects"},
        std::vector<std::string>{"--size", "any", "--max-size", "64"}}) {
    SCOPED_TRACE(testing::PrintToString(packer));
    TempDir dir;
    const fs::path art = dir / "art";
    fs::create_directories(art);
    fixtures::writeFile(art / "panel.9.png", fixtures::makeRgbaPng(6, 24, rgba));
    writeImage(art / "pole.png", 30, 60, 2);
    writeImage(art / "box.png", 12, 9, 3);
    std::vector<std::string> args = {"--nine-patch", "--format", "json-hash", "--name", "s", art.string()};
    args.insert(args.begin(), packer.begin(), packer.end());
    const auto run = runVorpak(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto frames = nlohmann::json::parse(fixtures::readText(dir / "s.json"))["frames"];
    EXPECT_EQ(frames["panel.png"]["rotated"], false);
    EXPECT_EQ(frames["panel.png"]["frame"]["w"], 4);
    EXPECT_EQ(frames["panel.png"]["frame"]["h"], 22);
    // The pole is packed first, laid flat; the panel beside it would be laid flat too.
    if (packer.empty()) {
      EXPECT_EQ(frames["pole.png"]["rotated"], true) << "the other tall images still turn";
    }
  }
}

// Cells that may not turn never do, under every packer and size rule, on random lists where
// the tall ones are fixed; the rest are placed soundly around them.
TEST(NoTurnCells, EveryPackerKeepsEachCellsRule) {
  std::mt19937 rng(4242);
  const std::vector<std::pair<const char*, pack::BinFiller>> fillers = {
      {"guillotine", pack::fillBin}, {"maxrects", pack::maxrects::fillBinBest}};
  int fixedTall = 0, turned = 0;
  for (int round = 0; round < 30; ++round) {
    std::vector<pack::Cell> cells;
    const int count = std::uniform_int_distribution<int>(1, 80)(rng);
    for (int k = 0; k < count; ++k) {
      const int32_t w = std::uniform_int_distribution<int32_t>(1, 30)(rng),
                    h = std::uniform_int_distribution<int32_t>(1, 30)(rng);
      cells.push_back({w, h, !(h > w && rng() % 2)});
      fixedTall += !cells.back().mayTurn;
    }
    auto check = [&](const pack::Packing& p, const std::string& what) {
      ASSERT_EQ(p.places.size(), cells.size()) << what;
      for (size_t k = 0; k < cells.size(); ++k) {
        const pack::Place& a = p.places[k];
        ASSERT_FALSE(a.turned && !cells[k].mayTurn) << what << " cell " << k;
        turned += a.turned;
        const int64_t aw = a.turned ? cells[k].h : cells[k].w, ah = a.turned ? cells[k].w : cells[k].h;
        const vorpak::Page page = p.pages[static_cast<size_t>(a.page)];
        ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + aw <= page.width && a.y + ah <= page.height) << what;
        for (size_t j = 0; j < k; ++j) {
          const pack::Place& b = p.places[j];
          const int64_t bw = b.turned ? cells[j].h : cells[j].w, bh = b.turned ? cells[j].w : cells[j].h;
          const bool apart =
              b.page != a.page || a.x + aw <= b.x || b.x + bw <= a.x || a.y + ah <= b.y || b.y + bh <= a.y;
          ASSERT_TRUE(apart) << what << " cells " << j << " and " << k;
        }
      }
    };
    check(pack::packAtlas(cells), "packAtlas round " + std::to_string(round));
    for (const auto& [name, fill] : fillers)
      for (const pack::SizeRule rule : {pack::SizeRule::SquarePot, pack::SizeRule::Pot, pack::SizeRule::Any})
        check(pack::layOut(cells, rule, round % 2 ? 64 : 0, fill),
              std::string(name) + " rule " + std::to_string(static_cast<int>(rule)) + " round " +
                  std::to_string(round));
  }
  EXPECT_GT(fixedTall, 100);
  EXPECT_GT(turned, 100) << "the cells that may turn still do";
}

}  // namespace
