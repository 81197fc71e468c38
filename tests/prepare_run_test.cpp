// The preparation options in whole runs of the program: every original sprite is rebuilt from
// the atlas picture and the data file and compared with what was loaded; extruded borders,
// aliases in the tables, the density line, refusals before any work, and reproducible order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input/scan.h"
#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::SpriteFile;

// Pixels lie row by row from the top, four bytes each. In a picture 10 wide, at(3, 2) points to
// byte (2 * 10 + 3) * 4 = 92. Nothing checks the range, so a caller must know that x and y lie
// inside.
struct Picture {
  int w = 0, h = 0;
  Bytes rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// Most significant byte first, as PNG stores its numbers. Each byte is widened to uint32_t before
// the shift, since one of 128 or more shifted by 24 as an int would reach the sign bit. The caller
// makes sure that four bytes follow.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The atlas PNG as vorpak writes it: 8-bit RGBA, filter 0 on every row.
Picture readAtlas(const fs::path& path) {
  const Bytes png = fixtures::readFile(path);
  Picture p;
  Bytes idat;
  // The walk starts after the 8-byte signature. A chunk is a length, a type, the data and a
  // checksum, so the data starts at +8 and the next chunk at 12 + length; the checksum is passed
  // over unread.
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = be32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IHDR") p.w = int(be32(png, at + 8)), p.h = int(be32(png, at + 12));
    // The IDAT chunks together hold one zlib stream, so they are joined before anything is
    // inflated.
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  // Every row starts with a byte naming its filter: a picture 128 wide has rows of 513 bytes.
  const size_t row = 1 + 4 * static_cast<size_t>(p.w);
  Bytes raw(row * p.h);
  // Goes in as the room in raw and comes back as the length inflated.
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
  for (int y = 0; y < p.h; ++y) {
    // Filter 0 leaves the bytes as they are, which is why the row can be copied without undoing
    // anything. Another filter is reported here rather than showing up later as odd colours.
    EXPECT_EQ(raw[y * row], 0);
    p.rgba.insert(p.rgba.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
  }
  return p;
}

// How the stored picture was turned against its original. The JSON reader yields only the
// clockwise turn, the text atlas reader only the anticlockwise one, and atlasPixel undoes both.
enum class Turn { None, Clockwise, Anticlockwise };

// One image as a data file describes it, offsets counted from the original's top-left.
struct Frame {
  int x, y, w, h;  // the kept region's top-left pixel in the atlas and its unturned size
  Turn turn;
  int offsetX, offsetY, sourceW, sourceH;
  // Compares the place alone, so a std::set<Frame> keeps one frame per top-left corner. Aliases
  // fall together there even when their offsets or original sizes differ.
  bool operator<(const Frame& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
};

// Reads both JSON layouts into one map by name. A name that appears twice keeps only its last
// entry, which checkAtlas then notices because the number of frames no longer matches the sprites.
std::map<std::string, Frame> jsonFrames(const fs::path& path) {
  const auto doc = nlohmann::json::parse(fixtures::readText(path));
  std::map<std::string, Frame> frames;
  auto add = [&](const std::string& name, const nlohmann::json& f) {
    // The flag has to agree with the sizes in both directions: set when either side was cut, clear
    // when neither was.
    EXPECT_EQ(f["trimmed"].get<bool>(),
              f["frame"]["w"] != f["sourceSize"]["w"] || f["frame"]["h"] != f["sourceSize"]["h"])
        << name;
    EXPECT_EQ(f["spriteSourceSize"]["w"], f["frame"]["w"]);
    frames[name] = {f["frame"]["x"],
                    f["frame"]["y"],
                    f["frame"]["w"],
                    f["frame"]["h"],
                    f["rotated"].get<bool>() ? Turn::Clockwise : Turn::None,
                    f["spriteSourceSize"]["x"],
                    f["spriteSourceSize"]["y"],
                    f["sourceSize"]["w"],
                    f["sourceSize"]["h"]};
  };
  // The array layout carries the name inside each entry, the hash layout uses it as the key.
  if (doc["frames"].is_array())
    for (const auto& f : doc["frames"]) add(f["filename"], f);
  else
    for (const auto& [name, f] : doc["frames"].items()) add(name, f);
  return frames;
}

// The text atlas: page lines, then per region an unindented name and "  key: a, b" lines.
std::map<std::string, Frame> atlasFrames(const fs::path& path, std::vector<std::string>& pageLines) {
  std::istringstream in(fixtures::readText(path));
  // Number pairs by region and key. A region without one of the keys read below gets 0, 0 for it,
  // because operator[] inserts an empty pair.
  std::map<std::string, std::map<std::string, std::pair<int, int>>> regions;
  std::map<std::string, bool> rotated;
  std::string line, current;
  std::getline(in, line);  // the picture's name
  while (std::getline(in, line)) {
    // With a start of 0, rfind can match only at the beginning of the line, so this asks whether
    // the line is not indented.
    if (line.rfind("  ", 0) != 0) {
      // Page lines count as such only until the first region is named; after that any unindented
      // line is a region name, even one with a colon. The reader therefore expects a single page.
      if (line.find(':') != std::string::npos && current.empty()) {
        pageLines.push_back(line);
      } else {
        current = line;
      }
      continue;
    }
    // In "  xy: 12, 40" the colon is at 4, so the key is the 2 characters from 2 and the value
    // starts at 6, past the colon and its space.
    const size_t colon = line.find(':');
    const std::string key = line.substr(2, colon - 2), value = line.substr(colon + 2);
    if (key == "rotate") rotated[current] = value == "true";
    int a = 0, b = 0;
    // Lines whose value is not two numbers, such as rotate, leave no pair behind.
    if (std::sscanf(value.c_str(), "%d, %d", &a, &b) == 2) regions[current][key] = {a, b};
  }
  std::map<std::string, Frame> frames;
  for (auto& [name, f] : regions) {
    const auto [w, h] = f["size"];
    const auto [sw, sh] = f["orig"];
    // The file counts the offset from the bottom edge, Frame from the top. With an original 20
    // high, a kept part 12 high and 3 rows below it, the top offset is 20 - 3 - 12 = 5.
    const auto [ox, oyFromBottom] = f["offset"];
    frames[name] = {f["xy"].first,
                    f["xy"].second,
                    w,
                    h,
                    rotated[name] ? Turn::Anticlockwise : Turn::None,
                    ox,
                    sh - oyFromBottom - h,
                    sw,
                    sh};
  }
  return frames;
}

// Where kept pixel (j, i) of a frame lies in the atlas.
std::pair<int, int> atlasPixel(const Frame& f, int j, int i) {
  // A kept part 3 wide and 2 high at (10, 20) is stored 2 wide and 3 high when turned. Its
  // top-left pixel (0, 0) then lies at (11, 20), the top-right corner, after a clockwise turn, and
  // at (10, 22), the bottom-left corner, after an anticlockwise one.
  switch (f.turn) {
    case Turn::None: return {f.x + j, f.y + i};
    case Turn::Clockwise: return {f.x + f.h - 1 - i, f.y + j};
    case Turn::Anticlockwise: return {f.x + i, f.y + f.w - 1 - j};
  }
  return {};
}

// Adding 127 before the division rounds to the nearest value: 100 at alpha 130 gives 13127 / 255 =
// 51, where 13000 / 255 would be cut to 50.
uint8_t premultiplied(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// What a run's options should have done to the pixels; the defaults stand for a run that changed
// none of them.
struct Expect {
  int alphaLimit = 0;  // the --trim threshold
  bool premultiplied = false;
  int extrude = 0;
};

// Rebuilds every sprite from the atlas and compares; then checks each stored rectangle's
// extruded border and that nothing else in the atlas is drawn.
void checkAtlas(const Picture& atlas, const std::map<std::string, Frame>& frames,
                const std::vector<SpriteFile>& sprites, const Expect& e, bool stripExtension) {
  // Equal counts, together with every sprite's key being found below, leave no room for a frame
  // that belongs to no sprite.
  ASSERT_EQ(frames.size(), sprites.size());
  for (const SpriteFile& s : sprites) {
    // The text atlas names its regions without the extension: ui/coin.png is looked up as ui/coin.
    const std::string key = stripExtension ? s.name.substr(0, s.name.rfind('.')) : s.name;
    SCOPED_TRACE(key);
    ASSERT_EQ(frames.count(key), 1u);
    const Frame& f = frames.at(key);
    ASSERT_EQ(f.sourceW, s.w);
    ASSERT_EQ(f.sourceH, s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const uint8_t* want = &s.rgba[(static_cast<size_t>(y) * s.w + x) * 4];
        // From the original's coordinates to those of the kept part. With an offset of 4, column 6
        // of the original is column 2 of what was kept, and column 3 gives -1, which was cut away.
        const int j = x - f.offsetX, i = y - f.offsetY;
        if (j < 0 || i < 0 || j >= f.w || i >= f.h) {
          // Only pixels at or under the threshold may be missing: with a limit of 100, alpha 100
          // may be cut but 101 may not.
          ASSERT_LE(want[3], e.alphaLimit) << "a pixel that shows was cut at " << x << "," << y;
          continue;
        }
        const auto [ax, ay] = atlasPixel(f, j, i);
        const uint8_t* got = atlas.at(ax, ay);
        // Colour is scaled by the pixel's own alpha when premultiplied; the alpha itself must
        // arrive unchanged either way.
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(got[k], e.premultiplied ? premultiplied(want[k], want[3]) : want[k]) << x << "," << y;
        ASSERT_EQ(got[3], want[3]) << x << "," << y;
      }
  }
  // Each stored rectangle once (aliases share one), grown by the extrusion: its border repeats
  // the nearest edge pixel; outside all of them the atlas is transparent black.
  std::set<Frame> distinct;
  for (const auto& [name, f] : frames) distinct.insert(f);
  std::vector<bool> drawn(static_cast<size_t>(atlas.w) * atlas.h, false);
  for (const Frame& f : distinct) {
    // Frame keeps the unturned size, so either turn swaps the sides to get the rectangle as it
    // lies in the atlas.
    const int sw = f.turn == Turn::None ? f.w : f.h, sh = f.turn == Turn::None ? f.h : f.w;
    for (int y = f.y - e.extrude; y < f.y + sh + e.extrude; ++y)
      for (int x = f.x - e.extrude; x < f.x + sw + e.extrude; ++x) {
        // Has to come before the pixel is read, as Picture::at does not check its range.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < atlas.w && y < atlas.h) << x << "," << y;
        // The nearest pixel of the rectangle itself. With x from 10 to 13 and an extrusion of 1,
        // column 9 must equal column 10 and column 14 column 13; inside, a pixel is compared with
        // itself.
        const int nx = std::clamp(x, f.x, f.x + sw - 1), ny = std::clamp(y, f.y, f.y + sh - 1);
        ASSERT_TRUE(std::equal(atlas.at(x, y), atlas.at(x, y) + 4, atlas.at(nx, ny)))
            << "border pixel " << x << "," << y << " of the frame at " << f.x << "," << f.y;
        // Borders are marked along with the rectangles, so two cells whose extruded borders merely
        // touch the same pixel fail too.
        ASSERT_FALSE(drawn[static_cast<size_t>(y) * atlas.w + x]) << "cells overlap at " << x << "," << y;
        drawn[static_cast<size_t>(y) * atlas.w + x] = true;
      }
  }
  for (int y = 0; y < atlas.h; ++y)
    for (int x = 0; x < atlas.w; ++x)
      if (!drawn[static_cast<size_t>(y) * atlas.w + x]) {
        ASSERT_TRUE(std::all_of(atlas.at(x, y), atlas.at(x, y) + 4, [](uint8_t c) { return c == 0; }))
            << "stray pixel at " << x << "," << y;
      }
}

// Gives the second number of the line, the percentage. Without a match m is empty, and the -1
// returned cannot pass for a density in the callers' comparisons.
double printedDensity(const std::string& out) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("WIDTH (\\d+), DENSITY +([0-9.]+)%"))) << out;
  return m.size() == 3 ? std::stod(m[2]) : -1;
}

struct PreparedCase {
  const char* what;
  std::vector<std::string> options;
  const char* dataFile;
  Expect expect;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const PreparedCase& c, std::ostream* os) { *os << c.what; }

class PreparedRun : public testing::TestWithParam<PreparedCase> {};

TEST_P(PreparedRun, EverySpriteComesBackFromAtlasAndData) {
  const PreparedCase& c = GetParam();
  fixtures::TempDir tmp;
  const std::vector<SpriteFile> sprites = fixtures::gameSprites();
  fixtures::writeSprites(tmp / "art", sprites);
  std::vector<std::string> args = c.options;
  // The fixed name makes the outputs sheet_atlas.png and sheet.* whatever the folder is called,
  // which the cases' dataFile relies on.
  args.insert(args.end(), {"--recursive", "--name", "sheet", "art"});
  const fixtures::RunResult r = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Aliases are counted as well. The newline in the search keeps a longer number with the same
  // first digits from matching.
  EXPECT_NE(r.out.find("Number: " + std::to_string(sprites.size()) + "\n"), std::string::npos) << r.out;

  const bool textAtlas = std::string(c.dataFile) == "sheet.atlas";
  std::vector<std::string> pageLines;
  const std::map<std::string, Frame> frames =
      textAtlas ? atlasFrames(tmp / c.dataFile, pageLines) : jsonFrames(tmp / c.dataFile);
  const Picture atlas = readAtlas(tmp / "sheet_atlas.png");
  checkAtlas(atlas, frames, sprites, c.expect, textAtlas);
  if (textAtlas) {
    // The text atlas has to state premultiplied colour exactly when the option was given.
    const bool pma = std::find(pageLines.begin(), pageLines.end(), "pma: true") != pageLines.end();
    EXPECT_EQ(pma, c.expect.premultiplied);
  }
  // Without -n at least one frame has to be turned, otherwise the turned branches of atlasPixel
  // would go untested.
  const bool noTurns = std::find(c.options.begin(), c.options.end(), "-n") != c.options.end();
  EXPECT_EQ(
      std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.second.turn != Turn::None; }),
      !noTurns);

  // The density line counts each packed cell once: aliases add no area.
  const int padding = 2;
  std::set<Frame> distinct;
  for (const auto& [name, f] : frames) distinct.insert(f);
  double cells = 0;
  // Padding lies on both sides: a frame of 10 by 6 takes 14 by 10, that is 140. A turn does not
  // change the area. The padding here must stay equal to the -p 2 that each case passes.
  for (const Frame& f : distinct) cells += double(f.w + 2 * padding) * (f.h + 2 * padding);
  EXPECT_NEAR(printedDensity(r.out), cells / (double(atlas.w) * atlas.h) * 100, 0.006);
}

const Expect kTrimExtrude{0, false, 1};
// The name generator at the end turns `what` into part of the test's name, so it must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Options, PreparedRun,
    testing::Values(PreparedCase{"JsonHashAllSteps",
                                 {"--trim", "--alias", "--extrude", "1", "-p", "2", "--format", "json-hash",
                                  "--sort", "name"},
                                 "sheet.json",
                                 kTrimExtrude},
                    PreparedCase{"JsonArrayPremultipliedTrimAt100",
                                 {"--trim=100", "--premultiply", "-p", "2", "--format", "json-array"},
                                 "sheet_array.json",
                                 {100, true, 0}},
                    PreparedCase{
                        "AtlasTrimExtrudeNoTurns",
                        {"--trim", "--extrude", "2", "-p", "2", "-n", "--format", "atlas", "--alias"},
                        "sheet.atlas",
                        {0, false, 2}},
                    PreparedCase{"AtlasPremultipliedTurned",
                                 {"--trim", "--premultiply", "-p", "2", "--format", "atlas"},
                                 "sheet.atlas",
                                 {0, true, 0}}),
    [](const testing::TestParamInfo<PreparedCase>& info) { return std::string(info.param.what); });

TEST(PreparedRunSize, TrimAndAliasMakeTheAtlasSmaller) {
  fixtures::TempDir tmp;
  fixtures::writeSprites(tmp / "art", fixtures::gameSprites());
  const std::vector<std::string> common = {"--extrude", "1",           "-p",     "2",    "--format",
                                           "json-hash", "--recursive", "--sort", "name", "art"};
  struct Packed {
    int side;
    double cellArea;  // what the packed cells cover, from the density line
  };
  // Every call writes the same art_atlas.png, so the picture is read before the next run replaces
  // it.
  auto pack = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    const fixtures::RunResult r = fixtures::runVorpak(args, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const int side = readAtlas(tmp / "art_atlas.png").w;
    // Turns the percentage back into pixels, taking the atlas as square: 50% of a side of 256 is
    // 32768.
    return Packed{side, printedDensity(r.out) / 100 * side * side};
  };
  const Packed plain = pack({}), trimmed = pack({"--trim"}), both = pack({"--trim", "--alias"});
  // The area has to shrink with each option, the side only with both: a smaller total need not
  // give a smaller picture.
  EXPECT_LT(trimmed.cellArea, plain.cellArea);
  EXPECT_LT(both.cellArea, trimmed.cellArea);
  EXPECT_LT(both.side, plain.side);
}

// --- The two tables with aliases.

struct Row {
  std::string name;
  int left, top, width, height, turned;
};

// The first line, the column names, is dropped. Commas become spaces so that >> can split the
// fields, which holds only for names without spaces or commas.
std::vector<Row> csvRows(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    Row r;
    fields >> r.name >> r.left >> r.top >> r.width >> r.height >> r.turned;
    rows.push_back(r);
  }
  return rows;
}

TEST(AliasRun, TablesListEveryNameAndCopiesShareTheirOriginalsPlace) {
  fixtures::TempDir tmp;
  const std::vector<SpriteFile> sprites = fixtures::gameSprites();
  fixtures::writeSprites(tmp / "art", sprites);
  // Sorted, so the first of each group of copies is known.
  const fixtures::RunResult r =
      fixtures::runVorpak({"--alias", "--recursive", "--sort", "name", "art"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = csvRows(fixtures::readText(tmp / "art_assign.csv"));
  ASSERT_EQ(rows.size(), sprites.size());
  // Without trim, exact copies only: hero_idle, ui/coin and tiles/grass_copy.
  const std::map<std::string, std::string> copies = {{"hero_idle.png", "hero.png"},
                                                     {"ui/coin.png", "coin.png"},
                                                     {"tiles/grass_copy.bmp", "tiles/grass.bmp"}};
  std::set<std::tuple<int, int>> places;
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.name);
    const auto copy = copies.find(row.name);
    if (copy == copies.end()) {
      // insert reports false when an earlier image already took this corner.
      EXPECT_TRUE(places.insert({row.left, row.top}).second) << "two distinct images at one place";
      continue;
    }
    // A copy comes right after the row of the image it repeats, at the same place.
    ASSERT_GT(k, 0u);
    // Looking one row back is enough because each original in the table above has a single copy; a
    // second copy would follow the first, not the original.
    const Row& before = rows[k - 1];
    EXPECT_EQ(before.name, copy->second);
    EXPECT_EQ(std::tie(row.left, row.top, row.width, row.height, row.turned),
              std::tie(before.left, before.top, before.width, before.height, before.turned));
  }
  // The empty images differ in size, so without trim they are not copies of each other.
  EXPECT_EQ(places.size(), sprites.size() - copies.size());
}

// --- Refusals before any work.

TEST(PrepareRunErrors, RefusedBeforeAnyFileIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--trim", "art"}, "Format csv cannot record trimming"},
      {{"--extrude", "3", "-p", "2", "art"}, "Option --extrude 3 needs a padding of at least 3 (-p 3)"},
      {{"--format", "atlas", "art"}, "Images `a.bmp' and `a.png' are both `a' in format atlas"},
      {{"--format", "json-hash,atlas", "-n", "--recursive", "."},
       "Images `art/a.bmp' and `art/a.png' are both `art/a' in format atlas, which cannot tell them apart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fixtures::TempDir tmp;
    // Same stem, different extension and size: two separate images that clash only where a format
    // drops the extension.
    fixtures::writeSprites(tmp / "in" / "art",
                           {fixtures::opaqueTile("a.png", 2, 2, 1), fixtures::opaqueTile("a.bmp", 3, 2, 2)});
    const fixtures::RunResult r = fixtures::runVorpak(c.args, tmp / "in");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::vector<std::string> written;
    // The program runs in this folder, so anything in it beside the input folder was written by
    // the run.
    for (const auto& entry : fs::directory_iterator(tmp / "in"))
      if (entry.path().filename() != "art") written.push_back(entry.path().filename());
    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(written.empty()) << written.front();
  }
}

TEST(PrepareRunErrors, SameRegionNamesAreFineWhereNamesKeepTheirExtension) {
  fixtures::TempDir tmp;
  fixtures::writeSprites(tmp / "art",
                         {fixtures::opaqueTile("a.png", 2, 2, 1), fixtures::opaqueTile("a.bmp", 3, 2, 2)});
  const fixtures::RunResult r = fixtures::runVorpak({"--format", "json-hash", "art"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Two entries show that neither image replaced the other under a shared key.
  EXPECT_EQ(jsonFrames(tmp / "art.json").size(), 2u);
}

// --- Reproducible order.

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& f : input::scanDirectory(dir.string(), {true, false})) names.push_back(f.name);
  return names;
}

// The same sprites, files created first to last or last to first.
void writeInOrder(const fs::path& dir, std::vector<SpriteFile> sprites, bool reversed) {
  if (reversed) std::reverse(sprites.begin(), sprites.end());
  // One call per sprite, so the files come into being in exactly the order of the list.
  for (const SpriteFile& s : sprites) fixtures::writeSprites(dir, {s});
}

TEST(SortByName, SameFilesGiveTheSameOutputsWhateverTheListingOrder) {
  // Many sprites of one size: the packer's sort leaves equal cells where the load order put them.
  std::vector<SpriteFile> sprites;
  // Heights alternate between 4 and 5, giving the packer twelve equal cells of each size to order.
  // Every third sprite goes into sub/, so the names span two folders.
  for (int k = 0; k < 24; ++k)
    sprites.push_back(fixtures::opaqueTile(
        (k % 3 ? "" : "sub/") + std::string("t") + std::to_string(k) + ".png", 6, 4 + k % 2, uint8_t(k)));
  // On Linux this is normally a memory file system whose listing follows the order of creation,
  // which lets the two folders below list the same files differently.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
  fixtures::TempDir out;
  // Borrows the unique name of the temporary folder, so that runs at the same time do not share a
  // directory.
  const fs::path base = shm / ("vorpak-sort-" + out.path().filename().string());
  // The base lies outside the TempDir and needs its own removal; as a destructor it also runs when
  // an ASSERT leaves the test early.
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } removed{base};
  // All three end in art because the outputs take their names from the input folder; other endings
  // would make the file names differ below.
  const std::vector<fs::path> inputs = {base / "forward" / "art", base / "backward" / "art",
                                        out / "disk" / "art"};
  writeInOrder(inputs[0], sprites, false);
  writeInOrder(inputs[1], sprites, true);
  writeInOrder(inputs[2], sprites, true);
  // The case proves something only when the listings really differ.
  EXPECT_NE(listing(inputs[0]), listing(inputs[1]));

  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--sort", "name"}, std::vector<std::string>{"--sort=name", "--recursive"}}) {
    std::vector<std::map<std::string, Bytes>> outputs;
    for (size_t k = 0; k < inputs.size(); ++k) {
      const fs::path dir = out / ("out" + std::to_string(k));
      fs::create_directories(dir);
      std::vector<std::string> args = options;
      args.insert(args.end(),
                  {"--format", "csv,vorp,json-hash", "-n", "--output", dir.string(), inputs[k].string()});
      const fixtures::RunResult r = fixtures::runVorpak(args, out.path());
      ASSERT_EQ(r.status, 0) << r.err;
      // Keyed by file name, so comparing two maps checks both which files exist and every byte in
      // them.
      std::map<std::string, Bytes> files;
      for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename()] = fixtures::readFile(entry.path());
      // One file for each of the three formats and the atlas picture.
      EXPECT_EQ(files.size(), 4u);
      outputs.push_back(files);
      // Emptied for the next set of options, which uses the same folder names and counts the files
      // again.
      fs::remove_all(dir);
    }
    EXPECT_EQ(outputs[0], outputs[1]) << options.back();
    EXPECT_EQ(outputs[0], outputs[2]) << options.back();
  }
}

}  // namespace
