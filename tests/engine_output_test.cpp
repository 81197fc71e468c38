// The opt-in engine outputs: the long options that choose them, the JSON and text-atlas files
// (checked as data here; tests/consumer_test.cpp loads them in the engines), where they go,
// and the clockwise turn the JSON readers undo.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli.h"
#include "formats/format.h"
#include "image/canvas.h"
#include "platform/error.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::TempDir;

// When the text has no newline, find gives npos and substr returns it whole, so one-line and empty
// messages pass through unchanged.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// parseOptions is given a whole command line here, program name first. The arguments come in by
// value, so the caller's table row stays as written for its trace.
std::vector<std::string> withProgram(std::vector<std::string> args) {
  args.insert(args.begin(), "vorpak");
  return args;
}

// Each row goes straight through parseOptions in this process; no program is run and no output is
// written.
TEST(EngineOptions, LongOptionsParse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> formats;
    std::string output;
    std::string stem;  // "" for none; the directory's name when --name is not given
    // These default to false so that most rows can leave them out. The rows are filled by
    // position, which is why the --version row has to spell out false for help first.
    bool help = false, version = false;
  };
  // The rows fix these rules: without --format the choice is csv and vorp; a second --format adds
  // to the first; a repeated name counts once, at its first place (csv,csv,vorp gives csv, vorp);
  // the option's name may be in capitals; and long options may follow the directory. With --help
  // no directory is needed, and the stem is then absent.
  const std::vector<Case> cases = {
      {{"dir"}, {"csv", "vorp"}, "", "dir"},
      {{"--format", "json-hash", "dir"}, {"json-hash"}, "", "dir"},
      {{"--format=json-array,atlas", "-n", "dir"}, {"json-array", "atlas"}, "", "dir"},
      {{"-n", "--format", "atlas", "--FORMAT", "csv", "dir"}, {"atlas", "csv"}, "", "dir"},
      {{"--format", "csv,csv,vorp", "dir"}, {"csv", "vorp"}, "", "dir"},
      {{"dir", "--output", "out", "--name=sheet"}, {"csv", "vorp"}, "out", "sheet"},
      {{"--help"}, {"csv", "vorp"}, "", "", true},
      {{"--version", "dir"}, {"csv", "vorp"}, "", "dir", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const vorpak::Options o = cli::parseOptions(withProgram(c.args));
    std::vector<std::string> formats;
    // The parsed formats are pointers, so their names are collected for the comparison. The
    // vectors are compared in order: the same formats in another order fail.
    for (const formats::Format* format : o.data.formats) formats.push_back(std::string(format->name));
    EXPECT_EQ(formats, c.formats);
    EXPECT_EQ(o.data.outputDirectory, c.output);
    // An absent stem and an empty one look alike here. That an empty --name is refused is checked
    // by the next test.
    EXPECT_EQ(o.data.stem.value_or(""), c.stem);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
  }
}

// Each row pairs a command line with the complete message it must raise, so rewording a message in
// the parser means changing its row here.
TEST(EngineOptions, BadCombinationsFailWithTheirCause) {
  // The end of the message for a value that is not a number. In its row -p takes the following
  // --format as its value, and reading that as an int stops at the first dash.
  const std::string tail = " when converting from type string to type int";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--format", "plist", "dir"},
       "Unknown format `plist' (known: csv, vorp, json-hash, json-array, json-multi, atlas, xml, css)"},
      {{"--format", "", "dir"}, "No output format given to --format"},
      // An empty item in any comma list is a name left out, refused naming its option.
      {{"--format", ",", "dir"}, "Option --format has an empty item in `,'; separate items with one comma"},
      {{"--format", "json-hash,,", "dir"},
       "Option --format has an empty item in `json-hash,,'; separate items with one comma"},
      {{"--format=,csv", "dir"},
       "Option --format has an empty item in `,csv'; separate items with one comma"},
      {{"--scale", "1,,2", "dir"},
       "Option --scale has an empty item in `1,,2'; separate items with one comma"},
      {{"--scale", "", "dir"}, "No factor given to --scale"},
      {{"--gpu-format", "astc4x4,", "dir"},
       "Option --gpu-format has an empty item in `astc4x4,'; separate items with one comma"},
      {{"--gpu-format", "", "dir"}, "Option --gpu-format needs at least one format name"},
      {{"--name", "a/b", "dir"}, "Name `a/b' must be a file name without a directory separator"},
      {{"--name=", "dir"}, "Option --name is given an empty name; the output files need a stem"},
      {{"--name", "", "dir"}, "Option --name is given an empty name; the output files need a stem"},
      {{"dir", "--format"}, "Missing value for argument --format."},
      {{"--help=yes"}, "Option --help takes no value"},
      // Short options take their values first, whatever those look like.
      {{"-p", "--format", "atlas", "dir"}, "Unexpected '-'" + tail},
      {{"--verbose", "dir"}, "Unrecognized option --verbose"},
      {{"-format", "dir"}, "Unrecognized option -format"},
      {{"--formats", "csv", "dir"}, "Unrecognized option --formats"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    try {
      cli::parseOptions(withProgram(args));
      // Reached only when parseOptions returns normally. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, message);
    }
  }
  // Formats that turn opposite ways turn nothing, and say so unless -n says it first.
  const vorpak::Options mixed = cli::parseOptions(withProgram({"--format", "json-hash,atlas,csv", "dir"}));
  // No -n was given: the parser sets noRotate itself because json-hash turns clockwise and atlas
  // anticlockwise. csv turns the same way as atlas, so the note does not name it.
  EXPECT_TRUE(mixed.pack.noRotate);
  EXPECT_EQ(mixed.noTurnNote,
            "Formats json-hash and atlas store turned images in opposite directions (clockwise and "
            "anticlockwise); no image is turned (-n turns none without this line)");
  const vorpak::Options quiet =
      cli::parseOptions(withProgram({"-n", "--format", "json-hash,atlas,csv", "dir"}));
  // The outcome is the same as above, but here the user asked for it, so there is nothing to
  // explain and the note stays empty.
  EXPECT_TRUE(quiet.pack.noRotate);
  EXPECT_EQ(quiet.noTurnNote, "");
}

TEST(EngineOptions, HelpAndVersionWorkAnywhere) {
  // Running in an empty directory proves that the help text does not depend on a file in the
  // working directory.
  TempDir empty;  // no Usage.txt here
  const auto help = runVorpak({"--help"}, empty.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, fixtures::readText(VORPAK_USAGE_FILE)) << "the built-in text is Usage.txt";
  const auto version = runVorpak({"--version"}, empty.path());
  EXPECT_EQ(version.status, 0);
  // The commit line comes with a build from a checkout, as this one is unless it was exported.
  EXPECT_TRUE(std::regex_match(
      version.out,
      std::regex(
          "vorpak [0-9]+\\.[0-9]+\\.[0-9]+\n(built from commit [0-9a-f]{12}(, with local changes)?\n)?")))
      << version.out;
  // The bare command keeps needing Usage.txt.
  EXPECT_EQ(runVorpak({}, empty.path()).status, 1);
}

// Three sprites, one tall enough to be turned, written into dir/art.
fs::path writeArt(const TempDir& dir, const std::vector<std::string>& names) {
  // Writes one sprite per name, however many are passed, and returns the folder to use as input.
  // Its name, art, becomes the default stem of the output files.
  const fs::path art = dir / "art";
  fs::create_directories(art);
  int k = 0;
  for (const auto& name : names) {
    // Sizes follow the position in names: 3x12, then 4x4, then 5x4. Only the first is taller than
    // wide, so the order of the names decides which sprite can be turned, and the tests below rely
    // on these numbers.
    const int w = 3 + k, h = k == 0 ? 12 : 4;
    fixtures::writeFile(art / name, fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, uint8_t(k))));
    ++k;
  }
  return art;
}

TEST(EngineOutput, JsonKeepsEveryNameExactlyAndDescribesEachFrame) {
  TempDir dir;
  // The quote, the backslash and the tab must be escaped inside a JSON string, and the last name
  // has two-byte UTF-8 letters. Parsing the output must give back exactly these bytes.
  const std::vector<std::string> names = {"tall \"quoted\".png", "back\\slash\ttab.png",
                                          "\xC3\xA9t\xC3\xA9.png"};
  const fs::path art = writeArt(dir, names);
  fs::create_directories(dir / "out");
  // The relative folder out is resolved against the run's working directory, passed as the last
  // argument.
  const auto run = runVorpak(
      {"--format", "json-hash,json-array", "--output", "out", "--name", "sheet", art.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(
                "Complete: out/sheet_atlas.png\n    JSON: out/sheet.json\n    JSON: out/sheet_array.json\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(dir / "art_assign.csv"));

  const auto hash = nlohmann::json::parse(fixtures::readText(dir / "out/sheet.json"));
  const auto array = nlohmann::json::parse(fixtures::readText(dir / "out/sheet_array.json"));
  // The image is named without the out/ folder, because the JSON file lies beside the atlas.
  EXPECT_EQ(hash["meta"]["image"], "sheet_atlas.png");
  EXPECT_EQ(hash["meta"]["format"], "RGBA8888");
  // A number, as json-multi has it: PixiJS and Phaser read it so.
  EXPECT_EQ(hash["meta"]["scale"], 1);
  EXPECT_EQ(array["meta"]["scale"], 1);
  // The sizes are asserted before the loop, which indexes the array by position.
  ASSERT_EQ(hash["frames"].size(), 3u);
  ASSERT_EQ(array["frames"].size(), 3u);
  std::vector<std::string> sorted = names;
  // std::string compares chars as unsigned, so the name starting with byte C3 sorts after the
  // ASCII ones: back, tall, then the accented name.
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < sorted.size(); ++k) {
    SCOPED_TRACE(sorted[k]);
    // at() throws when the name is missing, which fails the test; operator[] on a const object
    // must not be used with an absent key.
    const auto& frame = hash["frames"].at(sorted[k]);
    EXPECT_EQ(array["frames"][k]["filename"], sorted[k]) << "frames come in byte order of names";
    const int w = frame["frame"]["w"], h = frame["frame"]["h"];
    // The position in the unsorted list is the k that writeArt used, and so gives the sprite's
    // size: position 2 means 5x4.
    const int original = static_cast<int>(std::find(names.begin(), names.end(), sorted[k]) - names.begin());
    EXPECT_EQ(w, 3 + original) << "the unturned width";
    EXPECT_EQ(h, original == 0 ? 12 : 4);
    // A turned sprite still reports its upright size: the 3x12 one has w 3 and h 12 with rotated
    // true, although it covers 12x3 in the atlas.
    EXPECT_EQ(frame["rotated"], original == 0) << "only the tall sprite is turned";
    EXPECT_EQ(frame["trimmed"], false);
    // Nothing is trimmed, so the source size equals the frame size and the offset below is zero.
    EXPECT_EQ(frame["sourceSize"], (nlohmann::json{{"w", w}, {"h", h}}));
    EXPECT_EQ(frame["spriteSourceSize"], (nlohmann::json{{"x", 0}, {"y", 0}, {"w", w}, {"h", h}}));
    EXPECT_EQ(array["frames"][k]["frame"], frame["frame"]);
  }
}

TEST(EngineOutput, TextAtlasRegionsAndNamesItCannotHold) {
  TempDir dir;
  // flag.bmp.png shows that only the last extension is dropped: its region is called flag.bmp.
  const fs::path art = writeArt(dir, {"hero.png", "flag.bmp.png"});
  const auto run = runVorpak({"--format", "atlas,csv", art.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = fixtures::readText(dir / "art.atlas");
  // The region says what the CSV row says: both formats turn the same way.
  std::smatch row;
  // The match results below point into this string, so it has to be a named variable that outlives
  // them, not a temporary.
  const std::string csv = fixtures::readText(dir / "art_assign.csv");
  // Captures x, y and the turn flag from the CSV of the same run. The expected region is built
  // from them, so the test does not depend on where the packer puts hero.
  ASSERT_TRUE(std::regex_search(csv, row, std::regex("hero\\.png,([0-9]+),([0-9]+),3,12,([01])\r\n"))) << csv;
  // Everything before the first region is the page header. If flag.bmp were missing, find would
  // give npos and the whole text would be compared, which fails.
  EXPECT_EQ(text.substr(0, text.find("flag.bmp\n")),
            "art_atlas.png\nsize: 16, 16\nformat: RGBA8888\nfilter: Linear, Linear\nrepeat: none\n");
  // The leading newline makes the match start at the beginning of a line, so a longer name ending
  // in hero does not count.
  const std::string region = std::string("\nhero\n  rotate: ") + (row[3] == "1" ? "true" : "false") +
                             "\n  xy: " + row[1].str() + ", " + row[2].str() +
                             "\n  size: 3, 12\n  orig: 3, 12\n  offset: 0, 0\n  index: -1\n";
  EXPECT_NE(text.find(region), std::string::npos) << text;

  // A line break would split the region's name line, and a colon separates keys from values in
  // this format. The others are a leading space and the byte FF, which never occurs in UTF-8.
  for (const std::string bad : {"new\nline.png", "co:lon.png", " space.png", "\xFF.png"}) {
    SCOPED_TRACE(bad);
    // A fresh directory for each name: the first run has already left an art_atlas.png in dir,
    // which would defeat the check that none was written.
    TempDir other;
    const fs::path badArt = writeArt(other, {bad});
    const auto refused = runVorpak({"--format", "atlas", badArt.string()}, other.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("format atlas cannot hold it\n"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(other / "art_atlas.png")) << "refused before any file is written";
  }
  // Text that is not UTF-8, as every other text format refuses it: in a region and in a page line.
  fs::create_directories(dir / "bad8");
  // E9 opens a three-byte UTF-8 sequence, but the letter t follows instead of a continuation byte.
  fixtures::writeFile(dir / "bad8" / "\xE9t\xE9.png", fixtures::makeRgbaPng(1, 1, {1, 2, 3, 4}));
  const auto region8 = runVorpak({"--format", "atlas", "-n", "--name", "r", "bad8"}, dir.path());
  EXPECT_NE(region8.err.find("Image name `\xE9t\xE9.png' is not valid UTF-8: format atlas cannot hold it\n"),
            std::string::npos)
      << region8.err;
  // The images in art have acceptable names, so the refusal can only come from the stem, which
  // goes into the page line as part of the atlas file name.
  const auto page8 = runVorpak({"--format", "atlas", "-n", "--name", "\xE9", art.string()}, dir.path());
  EXPECT_NE(page8.err.find("is not valid UTF-8"), std::string::npos) << page8.err;
  EXPECT_FALSE(fs::exists(dir / "r_atlas.png"));
  EXPECT_FALSE(fs::exists(dir / "\xE9_atlas.png"));
}

TEST(EngineOutput, OutputDirectoryIsMadeWhenMissingAndRefusedWhenItCannotBe) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"a.png"});
  // An ordinary file, used below both as the output folder itself and as the parent of one.
  fixtures::writeFile(dir / "file", {1});
  // A missing folder is made with its parents and holds the files.
  for (const std::string out : {"public", "made/deeper/still/"}) {
    const auto run = runVorpak({"--output", out, art.string()}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / out / "art_atlas.png")) << out;
  }
  // What cannot be a folder is refused before anything starts.
  for (const std::string out : {"file", "file/sub"}) {
    const auto run = runVorpak({"--output", out, art.string()}, dir.path());
    EXPECT_EQ(run.status, 1);
    // The path must appear in the first line of the error just as it was typed.
    EXPECT_NE(firstLine(run.err).find("directory `" + out + "'"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "nothing was started";
  }
  // A run that fails after making its folders takes them back.
  const auto failed = runVorpak({"--output", "gone/too", "no-such-folder"}, dir.path());
  EXPECT_EQ(failed.status, 1);
  // Looks at the parent, not at gone/too, so a run that removed only the innermost folder would
  // fail.
  EXPECT_FALSE(fs::exists(dir / "gone")) << failed.err;
  EXPECT_FALSE(fs::exists(dir / "art_atlas.png"));
}

// Corners 1..4 of a 3 x 2 image (top-left, top-right, bottom-left, bottom-right), each turn.
TEST(EngineOutput, TurnsPutEachCornerWhereItsReaderLooks) {
  // 24 bytes are 3 x 2 pixels of four channels, all zero until marked.
  vorpak::Pixels image{3, 2, std::vector<uint8_t>(24, 0)};
  // Writes only the first channel of a pixel; (2, 1) is byte (1 * 3 + 2) * 4 = 20.
  auto mark = [&](int x, int y, uint8_t v) { image.rgba[(y * 3 + x) * 4] = v; };
  mark(0, 0, 1), mark(2, 0, 2), mark(0, 1, 3), mark(2, 1, 4);
  struct Case {
    vorpak::Turn turn;
    int w, h;
    std::vector<std::pair<int, int>> corners;  // where corners 1..4 land
  };
  // For this image an anticlockwise turn takes (x, y) to (y, 2 - x) and a clockwise one to (1 - y,
  // x). Corner 2 at (2, 0) therefore lands at (0, 0) or at (1, 2), and both turns swap the size to
  // 2 x 3.
  const Case cases[] = {
      {vorpak::Turn::None, 3, 2, {{0, 0}, {2, 0}, {0, 1}, {2, 1}}},
      {vorpak::Turn::Anticlockwise, 2, 3, {{0, 2}, {0, 0}, {1, 2}, {1, 0}}},
      {vorpak::Turn::Clockwise, 2, 3, {{1, 0}, {1, 2}, {0, 0}, {0, 2}}},
  };
  for (const auto& c : cases) {
    vorpak::Canvas canvas;
    // Leaves a margin of one pixel on every side, matching the draw position (1, 1), so that the
    // offset is tested along with the turn.
    canvas.init(c.w + 2, c.h + 2);
    vorpak::drawPixels(canvas, image, 1, 1, c.turn);
    for (int k = 0; k < 4; ++k) {
      const auto [x, y] = c.corners[static_cast<size_t>(k)];
      // The extra 1 skips the byte that stands before a row's first pixel, and the +1 on x and y
      // is the margin. Unturned, corner 2 at (2, 0) is read at rowBytes + 1 + 12. A misplaced
      // corner shows up as 0 or as another corner's number.
      EXPECT_EQ(
          canvas.pixels[static_cast<size_t>(y + 1) * canvas.rowBytes() + 1 + 4 * static_cast<size_t>(x + 1)],
          k + 1)
          << "turn " << static_cast<int>(c.turn) << " corner " << k + 1;
    }
  }
}

}  // namespace
