// What a run does with what a user may hand it by mistake: a second run over its own output,
// an output set that cannot be completed, names and paddings a format cannot carry, and an
// output folder that cannot be written. Each runs the built executable end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::runVorpak;
using fixtures::TempDir;

void writeSprite(const fs::path& path, int w, int h, uint8_t seed) {
  fixtures::writeFile(path, fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, seed)));
}

// "<prefix><k>.png", built in steps: g++ 12 warns wrongly on a chain of + here.
std::string numbered(const char* prefix, int k) {
  std::string name = prefix;
  name += std::to_string(k);
  name += ".png";
  return name;
}

void writeExamples(const fs::path& dir, int count, uint8_t seed) {
  fs::create_directories(dir);
  for (int k = 0; k < count; ++k)
    writeSprite(dir / numbered("s", k), 5 + k, 9 - k % 4, static_cast<uint8_t>(seed + k));
}

// Every regular file below dir (not entering it recursively) with its bytes.
std::map<std::string, Bytes> filesIn(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = fixtures::readFile(entry.path());
  return files;
}

TEST(RunSafety, ARunDoesNotPackItsOwnEarlierOutput) {
  struct Case {
    std::string label;
    std::vector<std::string> args;  // run in the folder "work" holding the images folder "s"
    fs::path images;                // relative to "work"
  };
  const std::vector<Case> cases = {
      {"output into the input folder", {"--output", "s", "s"}, "s"},
      {"working directory is the input folder", {"."}, "."},
      {"json pages into the input folder",
       {"--format", "json-hash", "--name", "x", "--output", "s", "s"},
       "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    fs::create_directories(tmp / "work");
    writeExamples(tmp.path() / "work" / "s", 3, 10);
    const fs::path cwd = c.images == "." ? tmp.path() / "work" / "s" : tmp.path() / "work";
    const fixtures::RunResult first = runVorpak(c.args, cwd);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_NE(first.out.find("Number: 3\n"), std::string::npos) << first.out;
    const fixtures::RunResult second = runVorpak(c.args, cwd);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
  }
}

TEST(RunSafety, OnlyTheNamesThisRunWritesAreLeftOut) {
  // An image that merely looks like an output of another stem, or of this stem in another
  // folder, is still an image.
  TempDir tmp;
  writeExamples(tmp / "s", 2, 20);
  writeSprite(tmp / "s" / "t_atlas.png", 4, 4, 1);
  writeSprite(tmp / "s" / "s_atlas.png", 4, 4, 2);
  const fixtures::RunResult run = runVorpak({"s"}, tmp.path());  // writes into tmp, not tmp/s
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Number: 4\n"), std::string::npos) << run.out;
}

TEST(RunSafety, AFailedRunLeavesThePreviousSetAsItWas) {
  TempDir tmp;
  writeExamples(tmp / "a", 3, 30);
  writeExamples(tmp / "b", 5, 40);
  fs::create_directories(tmp / "out");
  const std::vector<std::string> common = {"--format", "json-hash,json-array", "--name", "x", "--output",
                                           "out"};
  auto args = [&](const std::string& dir) {
    std::vector<std::string> a = common;
    a.push_back(dir);
    return a;
  };
  const fixtures::RunResult first = runVorpak(args("a"), tmp.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = filesIn(tmp / "out");
  ASSERT_EQ(before.size(), 3u);

  // The last data file of the set cannot be written: a directory stands in its place.
  fs::remove(tmp / "out" / "x_array.json");
  fs::create_directory(tmp / "out" / "x_array.json");
  auto expected = before;
  expected.erase("x_array.json");
  const fixtures::RunResult second = runVorpak(args("b"), tmp.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("x_array.json"), std::string::npos) << second.err;
  EXPECT_EQ(filesIn(tmp / "out"), expected) << "the picture or the first data file was replaced";
  for (const auto& entry : fs::directory_iterator(tmp / "out"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(RunSafety, EngineFormatsRefuseANegativePadding) {
  TempDir tmp;
  writeExamples(tmp / "s", 3, 50);
  for (const std::string format : {"json-hash", "json-array", "json-multi", "atlas"}) {
    SCOPED_TRACE(format);
    const fixtures::RunResult run = runVorpak({"-p", "-1", "-n", "--format", format, "s"}, tmp.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("-p"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(format), std::string::npos) << run.err;
  }
  // The two tables keep taking it.
  const fixtures::RunResult tables = runVorpak({"-p", "-1", "s"}, tmp.path());
  EXPECT_EQ(tables.status, 0) << tables.err;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    if (entry.is_regular_file()) {
      EXPECT_NE(entry.path().extension(), ".json") << entry.path();
    }
  }
}

TEST(RunSafety, ALineBreakInANameStopsTheTableBeforeAnyFile) {
  for (const std::string name : {"a\nb.png", "a\rb.png"}) {
    TempDir tmp;
    writeExamples(tmp / "s", 2, 60);
    writeSprite(tmp / "s" / name, 3, 3, 7);
    const fixtures::RunResult run = runVorpak({"s"}, tmp.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("csv"), std::string::npos) << run.err;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      EXPECT_TRUE(entry.is_directory()) << "written although the run failed: " << entry.path();
  }
  // A comma stays as it always was: written as it is.
  TempDir tmp;
  fs::create_directories(tmp / "s");
  writeSprite(tmp / "s" / "a,b.png", 3, 3, 7);
  const fixtures::RunResult run = runVorpak({"s"}, tmp.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(fixtures::readText(tmp / "s_assign.csv").find("a,b.png,1,1,3,3,0\r\n"), std::string::npos);
}

TEST(RunSafety, AnOutputFolderThatCannotBeWrittenStopsBeforeLoading) {
  // Running as root, file modes do not stop a write; /proc refuses new files whoever asks.
  TempDir tmp;
  writeExamples(tmp / "s", 2, 70);
  fixtures::writeFile(tmp / "s" / "broken.png", Bytes{1, 2, 3});  // would fail the load
  const fixtures::RunResult run = runVorpak({"--output", "/proc", "s"}, tmp.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "") << "the work began before the folder was checked";
  EXPECT_NE(run.err.find("/proc"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("broken.png"), std::string::npos) << run.err;
}

TEST(RunSafety, NamesAreWrittenSoTheirReadersFindThem) {
  TempDir tmp;
  writeExamples(tmp / "lvl#1", 2, 80);
  const fixtures::RunResult json = runVorpak({"--format", "json-hash,json-multi", "-n", "lvl#1"}, tmp.path());
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(fs::exists(tmp / "lvl#1_atlas.png"));
  const auto hash = nlohmann::json::parse(fixtures::readText(tmp / "lvl#1.json"));
  EXPECT_EQ(hash["meta"]["image"], "lvl%231_atlas.png");
  const auto multi = nlohmann::json::parse(fixtures::readText(tmp / "lvl#1_multi.json"));
  EXPECT_EQ(multi["textures"][0]["image"], "lvl%231_atlas.png");

  // The text atlas cannot carry a colon in a page name: refused before any file.
  TempDir other;
  writeExamples(other / "s", 2, 90);
  const fixtures::RunResult atlas = runVorpak({"--format", "atlas", "--name", "ui:v2", "s"}, other.path());
  EXPECT_EQ(atlas.status, 1);
  EXPECT_NE(atlas.err.find("ui:v2_atlas.png"), std::string::npos) << atlas.err;
  for (const auto& entry : fs::directory_iterator(other.path()))
    EXPECT_TRUE(entry.is_directory()) << "written although the run failed: " << entry.path();
}

// The page size from a JSON hash file.
std::pair<int, int> pageSize(const fs::path& json) {
  const auto data = nlohmann::json::parse(fixtures::readText(json));
  return {data["meta"]["size"]["w"].get<int>(), data["meta"]["size"]["h"].get<int>()};
}

TEST(RunSafety, AnyPageIsNeverLargerThanThePowerOfTwoOne) {
  std::mt19937 rng(19);
  for (int set = 0; set < 5; ++set) {
    TempDir tmp;
    fs::create_directories(tmp / "s");
    const int count = 4 + set * 6;
    for (int k = 0; k < count; ++k) {
      // Strips, tall and wide, and some squares: the shapes that made the any rule worse.
      const int longSide = std::uniform_int_distribution<int>(60, 220)(rng);
      const int shortSide = std::uniform_int_distribution<int>(4, 16)(rng);
      const int kind = k % 3;
      writeSprite(tmp / "s" / numbered("i", k), kind == 0 ? shortSide : longSide,
                  kind == 1 ? shortSide : (kind == 0 ? longSide : shortSide * 3), static_cast<uint8_t>(k));
    }
    for (const std::string packer : {"guillotine", "maxrects"}) {
      SCOPED_TRACE("set " + std::to_string(set) + " " + packer);
      auto pack = [&](const std::string& rule, const std::string& limit) {
        std::string stem = rule;  // appended, not added: g++ 12 warns wrongly on a + chain
        stem += limit;
        std::vector<std::string> args = {"-n",       "--packer",  packer,   "--size", rule,
                                         "--format", "json-hash", "--name", stem,     "s"};
        if (!limit.empty()) args.insert(args.begin(), {"--max-size", limit});
        const fixtures::RunResult run = runVorpak(args, tmp.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return pageSize(tmp / (stem + ".json"));
      };
      const auto pot = pack("pot", "");
      const auto any = pack("any", "");
      EXPECT_LE(int64_t{any.first} * any.second, int64_t{pot.first} * pot.second)
          << "any " << any.first << "x" << any.second << " pot " << pot.first << "x" << pot.second;
      EXPECT_EQ(pack("any", "4096"), any) << "a limit the page stays within changed it";
    }
  }
}

}  // namespace
