// Pivots, nine-patches and animations: how names, marks and pivot files are read, what is
// refused (naming the file, the line or both images), and what each data file then says.
// tests/consumer_test.cpp proves the engines read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "input/pivots.h"
#include "platform/error.h"
#include "prepare/animations.h"
#include "prepare/ninepatch.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "prepare/trim.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::TempDir;

// Returns the message of the vorpak::Error that the action throws. The fixed text for no error
// makes a missing refusal show up as an ordinary mismatch, while an exception of another type
// passes through and fails the test by itself.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const vorpak::Error& e) {
    return e.message;
  }
  return "(no error)";
}

// A w x h nine-patch: picture pixels inside, marks on the border where the strings say '#'
// (top and bottom w-2 long, left and right h-2 long; ' ' transparent, anything else grey).
vorpak::Pixels ninePatch(int w, int h, const std::string& top, const std::string& left,
                         const std::string& bottom = "", const std::string& right = "") {
  // The picture starts out fully transparent, so whatever the strings do not reach, the four
  // corners included, stays without a mark.
  vorpak::Pixels p{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h, 0)};
  auto set = [&](int x, int y, char c) {
    uint8_t* px = &p.rgba[4 * (static_cast<size_t>(y) * w + x)];
    // Only alpha is set, since the colour bytes are zero already; that makes opaque black, the one
    // colour that counts as a mark.
    if (c == '#') px[3] = 255;
    // Half-transparent grey is neither a mark nor transparent, which gives the tests a border
    // pixel to be refused.
    if (c != '#' && c != ' ') px[0] = px[1] = px[2] = px[3] = 128;
  };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      uint8_t* px = &p.rgba[4 * (static_cast<size_t>(y) * w + x)];
      // Each inner pixel holds its own position: the one at (3, 2) has red 3 and green 2. A test
      // can so tell where a pixel came from after the border is cut. The values are single bytes,
      // so this suits small pictures only.
      px[0] = static_cast<uint8_t>(x), px[1] = static_cast<uint8_t>(y), px[2] = 7, px[3] = 255;
    }
  // Character k lands on border pixel k + 1, past the corner. A string shorter than the edge
  // leaves the rest unmarked, and one that is longer is cut off.
  for (int k = 0; k < w - 2; ++k) {
    if (k < static_cast<int>(top.size())) set(k + 1, 0, top[k]);
    if (k < static_cast<int>(bottom.size())) set(k + 1, h - 1, bottom[k]);
  }
  for (int k = 0; k < h - 2; ++k) {
    if (k < static_cast<int>(left.size())) set(0, k + 1, left[k]);
    if (k < static_cast<int>(right.size())) set(w - 1, k + 1, right[k]);
  }
  return p;
}

TEST(NinePatch, MarksGiveBordersAndAreCutOff) {
  // The top marks cover columns 2 to 4 of the 6 inside the border, leaving 2 on the left and 1 on
  // the right. The left marks cover rows 1 and 2 of 5, leaving 1 above and 2 below. The bottom
  // marks cover columns 1 to 5 and the right ones rows 2 and 3, which gives the padding 1, 0, 2,
  // 1.
  const vorpak::Pixels image = ninePatch(8, 7, "  ###", " ##", " #####", "  ##");
  const prepare::NinePatch patch = prepare::readNinePatch(image, "b.9.png");
  EXPECT_EQ(patch.pixels.width, 6);
  EXPECT_EQ(patch.pixels.height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t* px = &patch.pixels.rgba[4 * (static_cast<size_t>(y) * 6 + x)];
      // Position (x, y) in the result held (x + 1, y + 1) in the source, which proves that exactly
      // one row and one column were cut before it.
      ASSERT_EQ(px[0], x + 1);
      ASSERT_EQ(px[1], y + 1);
    }
  const vorpak::NineSlice& s = patch.slice;
  EXPECT_EQ((std::vector<int>{s.left, s.right, s.top, s.bottom}), (std::vector<int>{2, 1, 1, 2}));
  EXPECT_EQ((std::vector<int>{s.padLeft, s.padRight, s.padTop, s.padBottom}), (std::vector<int>{1, 0, 2, 1}));
  // Without content marks the padding is the stretchable area.
  const vorpak::NineSlice bare = prepare::readNinePatch(ninePatch(8, 7, "  ###", " ##"), "c.9.png").slice;
  EXPECT_EQ((std::vector<int>{bare.padLeft, bare.padRight, bare.padTop, bare.padBottom}),
            (std::vector<int>{2, 1, 1, 2}));

  // The name needs the dot before the 9 and at least one character before that dot. Only the .9 is
  // dropped from the image name; the folder stays.
  EXPECT_TRUE(prepare::isNinePatchName("ui/button.9.png"));
  EXPECT_FALSE(prepare::isNinePatchName("button9.png"));
  EXPECT_FALSE(prepare::isNinePatchName(".9.png"));
  EXPECT_EQ(prepare::ninePatchImageName("ui/button.9.png"), "ui/button.png");
}

TEST(NinePatch, MalformedBordersNameTheFileAndTheFault) {
  const std::string head = "Nine-patch image `b.9.png' ";
  // Positions in the messages are those of the whole image, border included. The g in "#g" is
  // character 1 of the top edge, hence (2, 0), and the one in "  g" is character 2 of the right
  // edge of a 6 wide image, hence (5, 3). In the 2 x 5 image the border leaves no column at all.
  const std::vector<std::pair<vorpak::Pixels, std::string>> cases = {
      {ninePatch(2, 5, "", "###"), "is 2x5: a nine-patch needs its 1-pixel border around at least one pixel"},
      {ninePatch(6, 6, "", " #"), "has no stretch marks on its top edge"},
      {ninePatch(6, 6, "#", ""), "has no stretch marks on its left edge"},
      {ninePatch(6, 6, "# #", "#"),
       "has 2 stretch areas on its top edge; only one (nine slices) is supported"},
      {ninePatch(6, 6, "#", "#", "# ##"), "has 2 content areas on its bottom edge; at most one is supported"},
      {ninePatch(6, 6, "#g", "#"),
       "has a pixel on its top edge at (2, 0) that is neither opaque black nor transparent"},
      {ninePatch(6, 6, "#", "#", "", "  g"),
       "has a pixel on its right edge at (5, 3) that is neither opaque black nor transparent"},
  };
  // Named captures: clang 14 lambdas cannot take a structured binding.
  for (const auto& [image, message] : cases)
    EXPECT_EQ(errorOf([&image = image] { prepare::readNinePatch(image, "b.9.png"); }), head + message);
}

// Flattens the borders and then the padding, both as left, right, top, bottom. The expected lists
// of the scaling test are written in this order, so the two must change together.
std::vector<int> bordersOf(const vorpak::NineSlice& s) {
  return {s.left, s.right, s.top, s.bottom, s.padLeft, s.padRight, s.padTop, s.padBottom};
}

// The prepare stage at a factor: the marks are read on the pixels as loaded and cut off, then
// the picture is resampled and its borders scaled by the rule of the sides; other images are
// scaled before they are trimmed, as without nine-patches.
TEST(NinePatch, MarksAreReadBeforeTheImageIsScaled) {
  const vorpak::Pixels patch = ninePatch(8, 7, "  ###", " ##", " #####", "  ##");
  const vorpak::Pixels inner = prepare::readNinePatch(patch, "p.9.png").pixels;
  // Only row 1, columns 1 to 4, of this 6 x 4 picture is visible. The transparent rim gives the
  // trimming something to remove.
  vorpak::Pixels framed{6, 4, std::vector<uint8_t>(6 * 4 * 4, 0)};
  for (int x = 1; x < 5; ++x) framed.rgba[4 * (6 + x) + 3] = framed.rgba[4 * (6 + x)] = 200;
  struct Case {
    // The factor is in millionths: 2000000 is 2 and 500000 is 0.5.
    int64_t factor;
    // Halves round up and nothing stays nothing. At 0.5 a border of 2 becomes 1 and one of 1 also
    // becomes 1; at 1.5 a border of 1 becomes 2 and one of 2 becomes 3; a padding of 0 is 0 at
    // each factor.
    std::vector<int> borders;  // left, right, top, bottom, then the content padding likewise
  };
  // At 1: 2, 1, 1, 2 and 1, 0, 2, 1 in a 6 x 5 picture.
  for (const Case& c : {Case{2000000, {4, 2, 2, 4, 2, 0, 4, 2}}, Case{500000, {1, 1, 1, 1, 1, 0, 1, 1}},
                        Case{1500000, {3, 2, 2, 3, 2, 0, 3, 2}}}) {
    SCOPED_TRACE(c.factor);
    vorpak::SpriteSheet sheet;
    for (const auto& [name, pixels] : {std::pair{"p.9.png", patch}, std::pair{"t.png", framed}}) {
      sheet.images.push_back({});
      vorpak::Sprite& record = sheet.images.back();
      record.name = name;
      record.width = pixels.width, record.height = pixels.height;
      // The index is the picture's place in sheet.pixels, so it has to be read before the picture
      // is appended.
      record.index = static_cast<int32_t>(sheet.pixels.size());
      sheet.pixels.push_back(pixels);
    }
    sheet.scale = c.factor;
    vorpak::Options options;
    options.prepare.ninePatch = true;
    // Trimming is switched on for the whole sheet, so the test can show that the framed image is
    // trimmed and the nine-patch is not.
    options.prepare.trimAlpha = 0;
    prepare::prepareImages(sheet, options.prepare);
    EXPECT_EQ(sheet.scale, c.factor);
    EXPECT_EQ(sheet.images[0].name, "p.png");
    // The expected pixels come from the picture whose border was cut first. Had the black marks
    // still been there during resampling, they would have changed the result.
    EXPECT_EQ(sheet.pixels[0].rgba, prepare::scalePixels(inner, c.factor).rgba) << "marks resampled in";
    EXPECT_EQ(sheet.images[0].width, prepare::scaledLength(6, c.factor));
    EXPECT_EQ(sheet.images[0].height, prepare::scaledLength(5, c.factor));
    // The next check dereferences the optional, so an empty one must end the test here.
    ASSERT_TRUE(sheet.meta[0].nineSlice);
    EXPECT_EQ(bordersOf(*sheet.meta[0].nineSlice), c.borders);
    EXPECT_FALSE(sheet.facts[0].trimmed);
    const vorpak::Pixels scaled = prepare::scalePixels(framed, c.factor);
    // Scaling first and trimming second gives the expected pixels, and the recorded source width
    // is the one after scaling but before trimming.
    EXPECT_EQ(sheet.pixels[1].rgba, prepare::trimPixels(scaled, 0).pixels.rgba);
    EXPECT_EQ(sheet.facts[1].sourceWidth, scaled.width);
  }
}

// Where the rounding leaves no stretchable (or content) pixel, the factor is refused for that
// image by name.
TEST(NinePatch, AFactorThatLeavesNothingToStretchIsRefused) {
  // In the first case the 3 x 3 picture has borders of 1 and 1. At 0.5 its width of 1.5 rounds to
  // 2 and each border of 0.5 rounds to 1, so 2 - 1 - 1 leaves no column. The second case keeps a
  // column, 3 - 0 - 2 = 1, and fails on the rows. The third can stretch everywhere but loses its
  // content column.
  const std::vector<std::tuple<vorpak::Pixels, int64_t, std::string>> cases = {
      {ninePatch(5, 5, " #", " #"), 500000,
       "Nine-patch image `ui/s.9.png' has no stretchable column left at --scale 0.5: its borders of 1 and 1 "
       "pixels fill its width of 2; draw it larger or give a larger factor"},
      {ninePatch(7, 5, "#", " #"), 500000,
       "Nine-patch image `ui/s.9.png' has no stretchable row left at --scale 0.5: its borders of 1 and 1 "
       "pixels fill its height of 2; draw it larger or give a larger factor"},
      {ninePatch(5, 5, "###", "###", " # "), 500000,
       "Nine-patch image `ui/s.9.png' has no content column left at --scale 0.5: its content padding of 1 "
       "and 1 pixels fills its width of 2; draw it larger or give a larger factor"},
  };
  for (const auto& [patch, factor, message] : cases) {
    vorpak::SpriteSheet sheet;
    // prepareImages works on a sheet whose records already carry name, size and index, so the test
    // fills them in by hand.
    sheet.images.push_back({});
    sheet.images[0].name = "ui/s.9.png";
    sheet.images[0].width = patch.width, sheet.images[0].height = patch.height;
    sheet.images[0].index = 0;
    sheet.pixels.push_back(patch);
    sheet.scale = factor;
    vorpak::Options options;
    options.prepare.ninePatch = true;
    EXPECT_EQ(errorOf([&] { prepare::prepareImages(sheet, options.prepare); }), message);
  }
}

TEST(Animations, NamesSplitIntoAnimationAndFrame) {
  // The trailing digits are the frame, and one separator before them is dropped. A name that is
  // nothing but a number, or a separator and a number, leaves no animation name and is no frame,
  // which is reported as an empty name and -1. 2147483647 is the largest int, so one more is
  // refused instead of overflowing. Digits in a folder name do not count.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"walk_01.png", "walk", 1},  {"walk-2.png", "walk", 2},
      {"walk3.png", "walk", 3},    {"hero/walk/0004.png", "hero/walk", 4},
      {"run 10.bmp", "run", 10},   {"a.b.7.png", "a.b", 7},
      {"walk.png", "", -1},        {"0001.png", "", -1},
      {"_5.png", "", -1},          {"x2147483647.png", "x", 2147483647},
      {"x2147483648.png", "", -1}, {"v1.2/pic.png", "", -1},
  };
  for (const auto& [name, animation, frame] : cases) {
    const prepare::FrameName f = prepare::frameNameOf(name);
    EXPECT_EQ(f.animation, animation) << name;
    EXPECT_EQ(f.frame, frame) << name;
  }
  // Numeric order, animations by name; plain images are left alone.
  const std::vector<std::string> names = {"walk10.png", "idle_1.png", "walk_2.png", "tree.png", "walk-1.png"};
  const std::vector<prepare::Animation> found = prepare::findAnimations(names);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "idle");
  EXPECT_EQ(found[1].name, "walk");
  // Frames are indices into the list passed in: 4 is walk-1.png, 2 is walk_2.png and 0 is
  // walk10.png. Sorting by text would not give this order.
  EXPECT_EQ(found[1].frames, (std::vector<size_t>{4, 2, 0}));

  // Different spellings of one number collide, since 1 and 01 are the same frame. The message
  // names walk01.png first although it was passed second.
  EXPECT_EQ(errorOf([] {
              prepare::findAnimations({"walk_1.png", "walk01.png"});
            }),
            "Images `walk01.png' and `walk_1.png' are both frame 1 of animation `walk'; rename one of them");
  // The clash is between names without their extension, so walk.bmp collides with the animation
  // made from walk_1.png.
  EXPECT_EQ(errorOf([] {
              prepare::findAnimations({"walk_1.png", "walk.bmp"});
            }),
            "Image `walk.bmp' and animation `walk' (walk_1.png, ...) have the same name; rename the image");
}

TEST(Pivots, OptionAndFileAreReadStrictly) {
  const vorpak::Pivot p = input::parsePivot("0.5,1", "--pivot");
  EXPECT_EQ(p.x, 0.5);
  EXPECT_EQ(p.y, 1.0);
  // Negative fractions and exponents are accepted, so a pivot may lie outside the image.
  EXPECT_EQ(input::parsePivot("-0.25,1e-1", "--pivot").y, 0.1);
  // Among the refused forms are a leading plus and inf, which common number parsers accept, and a
  // third number, which must not be silently ignored.
  for (const std::string bad : {"0.5", "0.5,", ",1", "a,b", "0.5,1,2", "+1,0", "inf,0", "0.5;1", ""})
    EXPECT_EQ(errorOf([&] { input::parsePivot(bad, "--pivot"); }),
              "Option --pivot takes X,Y (fractions of the image, e.g. 0.5,1), not `" + bad + "'");

  const auto lines =
      input::parsePivotFile("# name,x,y\r\n\nhero.png,0.5,1\r\nodd, name.png,0,0.25\n", "p.csv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].name, "hero.png");
  // Comment lines and blank lines are skipped but still counted, so the number matches what a text
  // editor shows.
  EXPECT_EQ(lines[0].line, 3u);
  EXPECT_EQ(lines[1].name, "odd, name.png") << "the name is all before the last two commas";
  EXPECT_EQ(lines[1].pivot.y, 0.25);
  EXPECT_EQ(errorOf([] { input::parsePivotFile("a.png,0,0\n\nb.png,0.5\n", "p.csv"); }),
            "Pivot file `p.csv' line 3: expected NAME,X,Y with X and Y decimal numbers, got `b.png,0.5'");
  EXPECT_EQ(errorOf([] { input::parsePivotFile(",0,0\n", "p.csv"); }),
            "Pivot file `p.csv' line 1: expected NAME,X,Y with X and Y decimal numbers, got `,0,0'");
  // A second pivot for the same image is refused at the later line, even though neither line is
  // wrong by itself.
  EXPECT_EQ(errorOf([] { input::parsePivotFile("a.png,0,0\na.png,1,1\n", "p.csv"); }),
            "Pivot file `p.csv' line 2: `a.png' has a pivot already");
}

// What spreadsheet programs write: a byte-order mark, spaces after commas, CSV's double quotes
// (so a name may start with # or hold commas and quotes); a bad line says which part is wrong.
TEST(Pivots, FileTakesWhatSpreadsheetsWrite) {
  // The first three bytes are the UTF-8 byte-order mark. A hex escape takes as many hex digits as
  // follow it, so a first name starting with a digit or a letter from a to f would have to go into
  // a separate string literal.
  const auto lines = input::parsePivotFile(
      "\xEF\xBB\xBFhero.png,0.5,1\n"
      "a.png, 0.25, 0.75\r\n"
      "\"#1.png\",0,1\n"
      "\"say \"\"hi\"\", x.png\" , 1 ,0\n"
      "# a comment\n",
      "p.csv");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "hero.png") << "the mark is no part of the first name";
  EXPECT_EQ(lines[1].name, "a.png");
  EXPECT_EQ(lines[1].pivot.x, 0.25);
  EXPECT_EQ(lines[1].pivot.y, 0.75);
  // Inside quotes a leading # belongs to the name, whereas the last line of the text, without
  // quotes, is a comment and yields no entry.
  EXPECT_EQ(lines[2].name, "#1.png");
  EXPECT_EQ(lines[2].line, 3u);
  // The comma inside the quotes does not end the name, and each doubled quote stands for one. The
  // spaces around the outer commas are dropped, so the next check still reads X as 1.
  EXPECT_EQ(lines[3].name, "say \"hi\", x.png");
  EXPECT_EQ(lines[3].pivot.x, 1.0);
  // Each text breaks a different part of the line. In the second the name ends at its second
  // quote, so it is reported as just a. In the fifth the space after the comma is dropped, so Y is
  // shown as empty.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"\"a.png,0,0\n", "the quoted name has no closing quote"},
      {"\"a\"b.png,0,0\n", "expected a comma after the quoted name `a'"},
      {"\"\",0,0\n", "the name is empty"},
      {"a.png,x,0\n", "X `x' is not a decimal number"},
      {"a.png,0, \n", "Y `' is not a decimal number"},
      {"a.png\n", "expected NAME,X,Y with X and Y decimal numbers, got `a.png'"},
  };
  for (const auto& [text, cause] : bad)
    EXPECT_EQ(errorOf([&text = text] { input::parsePivotFile(text, "p.csv"); }),
              "Pivot file `p.csv' line 1: " + cause)
        << text;
}

TEST(SpriteMetaOptions, ParseAndRefuseTablesThatCannotHoldThem) {
  // The program name goes in front, as in argv, so the cases list only real arguments.
  const auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "vorpak");
    return cli::parseOptions(args);
  };
  // Values are given both as a separate argument and after an equals sign. The two formats share
  // the work: atlas carries the animations and the nine-patches and xml carries the pivots, so the
  // options are accepted together.
  const vorpak::Options o = parse({"--animations", "--pivot", "0.5,1", "--pivots=p.csv", "--nine-patch",
                                   "--format", "atlas,xml", "-n", "dir"});
  EXPECT_TRUE(o.prepare.animations);
  EXPECT_TRUE(o.prepare.ninePatch);
  ASSERT_TRUE(o.prepare.pivot);
  EXPECT_EQ(o.prepare.pivot->y, 1.0);
  EXPECT_EQ(o.prepare.pivotsFile, "p.csv");
  EXPECT_EQ(errorOf([&] { parse({"--pivots", "", "dir"}); }), "Option --pivots needs a file name");
}

// A run asking for what no chosen format carries is refused, suggesting only the formats that
// carry it; one format that carries it is enough (the others list the images as they do).
TEST(SpriteMetaOptions, RefusalsSuggestOnlyFormatsThatCarryIt) {
  const auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "vorpak");
    return cli::parseOptions(args);
  };
  // These three lists are the expected suggestions, one for each kind of information. A format
  // that learns to carry one of them has to be added here in the order the message prints.
  const std::string animations = "json-hash or atlas, or --template";
  const std::string pivots = "json-hash, json-array, json-multi or xml, or --template";
  const std::string slices = "json-hash, json-array, json-multi or atlas, or --template";
  // Without --format the message speaks of csv and vorp, the formats in force by default. The
  // formats appear in the order they were given, with the singular for one and with commas and a
  // final "and" for several.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--animations", "dir"},
       "Formats csv and vorp cannot record what --animations gives; give --format " + animations},
      {{"--animations", "-n", "--format", "css", "dir"},
       "Format css cannot record what --animations gives; give --format " + animations},
      {{"--animations", "-n", "--format", "xml,json-array,json-multi", "dir"},
       "Formats xml, json-array and json-multi cannot record what --animations gives; give --format " +
           animations},
      {{"--pivot", "0.5,1", "-n", "--format", "atlas,css", "dir"},
       "Formats atlas and css cannot record what --pivot gives; give --format " + pivots},
      {{"--pivots", "p.csv", "-n", "--format", "css", "dir"},
       "Format css cannot record what --pivots gives; give --format " + pivots},
      {{"--nine-patch", "-n", "--format", "xml,css", "dir"},
       "Formats xml and css cannot record what --nine-patch gives; give --format " + slices},
      {{"--nine-patch", "dir"},
       "Formats csv and vorp cannot record what --nine-patch gives; give --format " + slices},
      // Each option is asked for on its own: xml carries the pivot but not the animations.
      {{"--pivot", "0.5,1", "--animations", "-n", "--format", "xml", "dir"},
       "Format xml cannot record what --animations gives; give --format " + animations},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(errorOf([&, &args = args] { parse(args); }), message);
  }
  // Three ways to be accepted: one suitable format next to an unsuitable one, a template next to a
  // format that carries nothing, and one format, json-array, that serves two options at once.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--animations", "-n", "--format", "css,json-hash", "dir"},
           {"--animations", "-n", "--format", "css", "--template", "t.txt", "dir"},
           {"--pivot", "0.5,1", "--nine-patch", "-n", "--format", "csv,json-array", "dir"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_NO_THROW(parse(args));
  }
}

// The same size and seed give the same pixels, which the tests use to make duplicates on purpose;
// different seeds keep the images apart.
fs::path writeImage(const fs::path& path, int w, int h, uint8_t seed) {
  fs::create_directories(path.parent_path());
  fixtures::writeFile(path, fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, seed)));
  return path;
}

void writeText(const fs::path& path, const std::string& text) {
  fixtures::writeFile(path, fixtures::Bytes(text.begin(), text.end()));
}

fixtures::Bytes rgbaOf(const vorpak::Pixels& p) { return p.rgba; }

// One run with every option: what json-hash, the text atlas and the XML say.
TEST(SpriteMetaFiles, EachFormatSaysWhatItsReadersRead) {
  TempDir dir;
  const fs::path art = dir / "art";
  // The frame numbers 1, 2 and 10 show whether the order is numeric, since text order would put 10
  // before 2.
  for (int k : {1, 2, 10}) writeImage(art / ("walk_" + std::to_string(k) + ".png"), 4, 6, uint8_t(k));
  writeImage(art / "copy2.png", 4, 6, 2);  // the same pixels as walk_2.png
  writeImage(art / "tree.png", 5, 5, 50);
  fixtures::writeFile(art / "panel.9.png",
                      fixtures::makeRgbaPng(8, 7, rgbaOf(ninePatch(8, 7, "  ###", " ##"))));
  // Only two images have a line of their own here, so the others must fall back to --pivot.
  writeText(dir / "pivots.csv", "tree.png,0.5,1\ncopy2.png,0.25,0\n");
  const auto run =
      runVorpak({"--animations", "--pivots", "pivots.csv", "--pivot", "0,0.5", "--nine-patch", "--alias",
                 "--trim", "--format", "json-hash,xml,json-array", "-n", "--name", "s", art.string()},
                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(fixtures::readText(dir / "s.json"));
  // copy2.png counts as frame 2 of an animation named copy, so a single frame is enough to make
  // one. It is listed there although its pixels are an alias of walk_2.png.
  EXPECT_EQ(json["animations"],
            (nlohmann::json{{"copy", {"copy2.png"}}, {"walk", {"walk_1.png", "walk_2.png", "walk_10.png"}}}));
  const auto& frames = json["frames"];
  EXPECT_EQ(frames["tree.png"]["anchor"], (nlohmann::json{{"x", 0.5}, {"y", 1.0}})) << "the file wins";
  EXPECT_EQ(frames["walk_1.png"]["anchor"], (nlohmann::json{{"x", 0.0}, {"y", 0.5}}))
      << "--pivot for the rest";
  EXPECT_EQ(frames["copy2.png"]["anchor"], (nlohmann::json{{"x", 0.25}, {"y", 0.0}}))
      << "an alias keeps its own";
  // The alias shares the place on the page with walk_2.png while its anchor, checked above,
  // differs. Equal pixels must not merge what belongs to the name.
  EXPECT_EQ(frames["copy2.png"]["frame"], frames["walk_2.png"]["frame"]);
  // The key has lost its .9. Reading it with at() throws if it is absent, while operator[] on a
  // constant object requires the key to exist.
  const auto& panel = frames.at("panel.png");
  EXPECT_EQ(panel["borders"], (nlohmann::json{{"left", 2}, {"top", 1}, {"right", 1}, {"bottom", 2}}));
  // The stretchable middle follows from the borders: it starts at (2, 1) and measures 6 - 2 - 1 =
  // 3 by 5 - 1 - 2 = 2.
  EXPECT_EQ(panel["scale9Borders"], (nlohmann::json{{"x", 2}, {"y", 1}, {"w", 3}, {"h", 2}}));
  EXPECT_EQ(panel["sourceSize"], (nlohmann::json{{"w", 6}, {"h", 5}})) << "marks cut off, never trimmed";
  EXPECT_EQ(panel["trimmed"], false);
  EXPECT_FALSE(nlohmann::json::parse(fixtures::readText(dir / "s_array.json")).contains("animations"));
  const std::string xml = fixtures::readText(dir / "s.xml");
  EXPECT_NE(xml.find("name=\"tree.png\" x="), std::string::npos);
  // The XML gives pivots in pixels and not as fractions: for the 5 x 5 tree, 0.5 and 1 become 2.5
  // and 5.0.
  EXPECT_NE(xml.find(" pivotX=\"2.5\" pivotY=\"5.0\"/>"), std::string::npos) << xml;

  // The atlas gets a run without the pivot options, because that format cannot record them and the
  // run would be refused.
  const auto atlas = runVorpak(
      {"--animations", "--nine-patch", "--format", "atlas", "-n", "--name", "t", art.string()}, dir.path());
  ASSERT_EQ(atlas.status, 0) << atlas.err;
  const std::string text = fixtures::readText(dir / "t.atlas");
  EXPECT_NE(text.find("\npanel\n  rotate: false\n  xy: "), std::string::npos) << text;
  // Both split and pad are written as left, right, top, bottom. They are equal here because this
  // panel has no content marks and its padding falls back to the stretchable area.
  EXPECT_NE(text.find("\n  size: 6, 5\n  split: 2, 1, 1, 2\n  pad: 2, 1, 1, 2\n  orig: 6, 5\n"),
            std::string::npos)
      << text;
  // walk frames in frame order under one name, then tree.
  std::vector<std::string> order;
  // The text "index: " is 7 characters long and the two after it are kept, so a one-digit index
  // comes with its line break and 10 comes whole. Moving on by one character after each hit finds
  // the next region of the same name.
  for (size_t at = text.find("\nwalk\n"); at != std::string::npos; at = text.find("\nwalk\n", at + 1))
    order.push_back(text.substr(text.find("index: ", at) + 7, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"1\n", "2\n", "10"}));
  EXPECT_NE(text.find("\ncopy\n"), std::string::npos);
  EXPECT_LT(text.find("\ntree\n"), text.find("\nwalk\n")) << "animations placed by their name";
}

// Every set of a --scale run reads the same marks: borders scaled with the picture, pivots kept.
TEST(SpriteMetaFiles, NinePatchesAtEveryScale) {
  TempDir dir;
  const fs::path art = dir / "art";
  writeImage(art / "tree.png", 5, 5, 50);
  fixtures::writeFile(art / "panel.9.png",
                      fixtures::makeRgbaPng(8, 7, rgbaOf(ninePatch(8, 7, "  ###", " ##", " #####", "  ##"))));
  // Here the atlas may go along with --pivot because json-hash in the same run records it.
  const auto run = runVorpak({"--nine-patch", "--scale", "1,2,0.5", "--pivot", "0.25,0.5", "--format",
                              "json-hash,atlas", "-n", "--name", "s", art.string()},
                             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  struct Set {
    std::string factor;
    nlohmann::json size, borders;
    std::string atlasLines;
  };
  // At 0.5 the picture of 6 x 5 becomes 3 x 3, as 2.5 rounds up, and each border becomes 1. That
  // leaves a single stretchable pixel, the least that is accepted.
  for (const Set& set : {Set{"1",
                             {{"w", 6}, {"h", 5}},
                             {{"left", 2}, {"top", 1}, {"right", 1}, {"bottom", 2}},
                             "\n  size: 6, 5\n  split: 2, 1, 1, 2\n  pad: 1, 0, 2, 1\n"},
                         Set{"2",
                             {{"w", 12}, {"h", 10}},
                             {{"left", 4}, {"top", 2}, {"right", 2}, {"bottom", 4}},
                             "\n  size: 12, 10\n  split: 4, 2, 2, 4\n  pad: 2, 0, 4, 2\n"},
                         Set{"0.5",
                             {{"w", 3}, {"h", 3}},
                             {{"left", 1}, {"top", 1}, {"right", 1}, {"bottom", 1}},
                             "\n  size: 3, 3\n  split: 1, 1, 1, 1\n  pad: 1, 0, 1, 1\n"}}) {
    SCOPED_TRACE(set.factor);
    const auto json = nlohmann::json::parse(fixtures::readText(dir / ("s@" + set.factor + "x.json")));
    const auto& panel = json["frames"].at("panel.png");
    EXPECT_EQ(panel["sourceSize"], set.size);
    // The placed width equals the source width, so nothing was trimmed from the scaled panel.
    EXPECT_EQ(panel["frame"]["w"], set.size["w"]);
    EXPECT_EQ(panel["borders"], set.borders);
    // The anchor is a fraction of the image, so it is the same in each set while the borders
    // change.
    EXPECT_EQ(panel["anchor"], (nlohmann::json{{"x", 0.25}, {"y", 0.5}}));
    const std::string text = fixtures::readText(dir / ("s@" + set.factor + "x.atlas"));
    EXPECT_NE(text.find(set.atlasLines), std::string::npos) << text;
  }
}

// An animation spanning pages: each json-hash page lists the frames it holds, in order; the one
// text atlas has them all; a template sees what json-hash writes.
TEST(SpriteMetaFiles, AnimationsSpanningPages) {
  TempDir dir;
  const fs::path art = dir / "art";
  // A side of 16 holds two images of 6, so a page takes at most four of the nine and the run needs
  // at least three pages.
  for (int k = 1; k <= 9; ++k) writeImage(art / ("run" + std::to_string(k) + ".png"), 6, 6, uint8_t(k));
  const fs::path tmpl = fs::path(VORPAK_SOURCE_ROOT) / "examples/templates/json-hash.json.mustache";
  const auto run =
      runVorpak({"--animations", "--packer", "maxrects", "--size", "any", "--max-size", "16", "--format",
                 "json-hash,atlas", "-n", "--template", tmpl.string(), "--name", "s", art.string()},
                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int> seen;
  int pages = 0;
  for (; fs::exists(dir / ("s_" + std::to_string(pages) + ".json")); ++pages) {
    const std::string file = "s_" + std::to_string(pages) + ".json";
    const auto json = nlohmann::json::parse(fixtures::readText(dir / file));
    // The example template has to reproduce the built-in format byte for byte, white space
    // included.
    EXPECT_EQ(fixtures::readText(dir / file),
              fixtures::readText(dir / ("s_json-hash_" + std::to_string(pages) + ".json")));
    std::vector<int> onPage;
    // Dropping the first three characters turns run7.png into 7.png, and std::stoi stops at the
    // dot.
    for (const auto& name : json["animations"]["run"])
      onPage.push_back(std::stoi(name.get<std::string>().substr(3)));
    EXPECT_TRUE(std::is_sorted(onPage.begin(), onPage.end()));
    EXPECT_EQ(onPage.size(), json["frames"].size()) << "every frame on the page, none from elsewhere";
    seen.insert(seen.end(), onPage.begin(), onPage.end());
  }
  EXPECT_GT(pages, 1);
  // Which frames share a page is up to the packer, so the order across pages means nothing. After
  // sorting, a frame that is missing or listed on two pages shows up as a difference.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const std::string text = fixtures::readText(dir / "s.atlas");
  size_t regions = 0;
  for (size_t at = text.find("\nrun\n"); at != std::string::npos; at = text.find("\nrun\n", at + 1))
    ++regions;
  EXPECT_EQ(regions, 9u);
}

TEST(SpriteMetaFiles, FaultsStopTheRunBeforeAnyFile) {
  struct Case {
    std::vector<std::string> files;  // images in art/
    std::string pivots;              // the pivot file's text, "" for none
    std::vector<std::string> options;
    std::string message;
  };
  // The faults come from different stages of a run: reading the pivot file, matching its names,
  // reading the marks, grouping the frames and scaling. In the last case the set at 2 is fine and
  // only the one at 0.5 fails, yet no file of either may appear.
  const std::vector<Case> cases = {
      {{"a.png"}, "a.png,0,0\nb.png,1,1\n", {}, "Pivot file `pivots.csv' line 2: no image is named `b.png'"},
      {{"a.png"},
       "a.png;0;0\n",
       {},
       "Pivot file `pivots.csv' line 1: expected NAME,X,Y with X and Y decimal "
       "numbers, got `a.png;0;0'"},
      {{"bad.9.png"},
       "",
       {"--nine-patch"},
       "Nine-patch image `bad.9.png' has a pixel on its top edge at (1, 0) that is neither opaque black nor "
       "transparent"},
      {{"b.9.png", "b.png"},
       "",
       {"--nine-patch"},
       "Two images are named `b.png' once nine-patch names drop their .9; rename one"},
      // A name that matches no image shows what is invisible in it.
      {{"a.png"},
       "\"a.png \",0,0\n",
       {},
       "Pivot file `pivots.csv' line 1: no image is named `a.png ' (it ends in a space)"},
      {{"a.png"},
       "a.png\t,0,0\n",
       {},
       "Pivot file `pivots.csv' line 1: no image is named `a.png\t' (it holds a control character)"},
      // Both naming rules claim walk.9.png: the error says which one took it.
      {{"walk.9.png"},
       "",
       {"--nine-patch", "--animations"},
       "Nine-patch image `walk.9.png' has a pixel on its top edge at (1, 0) that is neither opaque black nor "
       "transparent (--nine-patch takes every name ending in .9.png, so --animations does not take it for "
       "frame 9 of `walk'; name it walk_9.png to make it a frame)"},
      {{"w1.png", "w_01.png"},
       "",
       {"--animations"},
       "Images `w1.png' and `w_01.png' are both frame 1 of animation `w'; rename one of them"},
      {{"s.9.png", "b.png"},
       "",
       {"--nine-patch", "--scale", "2,0.5"},
       "Nine-patch image `s.9.png' has no stretchable column left at --scale 0.5: its borders of 1 and 1 "
       "pixels fill its width of 2; draw it larger or give a larger factor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    fs::create_directories(dir / "art");
    // Only b.9.png and s.9.png get proper marks, so that their cases reach the later fault. Names
    // such as bad.9.png and walk.9.png get the plain pattern, whose coloured edge is refused as a
    // border.
    for (const std::string& file : c.files)
      if (file == "b.9.png")
        fixtures::writeFile(dir / "art" / file,
                            fixtures::makeRgbaPng(5, 5, rgbaOf(ninePatch(5, 5, "#", "#"))));
      else if (file == "s.9.png")
        fixtures::writeFile(dir / "art" / file,
                            fixtures::makeRgbaPng(5, 5, rgbaOf(ninePatch(5, 5, " #", " #"))));
      else
        writeImage(dir / "art" / file, 3, 3, 9);
    std::vector<std::string> args = {"--format", "json-hash", "art"};
    // An empty text means that the run gets neither a pivot file nor the option for it.
    if (!c.pivots.empty()) {
      writeText(dir / "pivots.csv", c.pivots);
      args.insert(args.begin(), {"--pivots", "pivots.csv"});
    }
    // Everything is put in front, so the folder art remains the last argument, for example
    // --nine-patch --format json-hash art.
    args.insert(args.begin(), c.options.begin(), c.options.end());
    const auto run = runVorpak(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error@"), std::string::npos);
    // The line break is part of the search, so the message must end exactly there; anything added
    // behind it fails the case.
    EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "art_atlas.png"));
    EXPECT_FALSE(fs::exists(dir / "art.json"));
    // Besides the two expected names, any other entry in the working folder counts as written,
    // which also catches temporary files left behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_TRUE(entry.path().filename() == "art" || entry.path().filename() == "pivots.csv")
          << "written: " << entry.path();
  }
}

}  // namespace
