// The JSON data files are written as text as they go (formats/jsontext.h), and must be byte for
// byte what nlohmann's dump(1, '\t') with ensure_ascii off made of the same document: the
// writer against nlohmann on documents full of awkward values, then every JSON file of a run of
// awkward names and values against nlohmann's own writing of what it reads back. The files
// are made ahead while the pages are encoded; a run on one thread makes them in turn, and both
// must agree, also when a check stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "formats/jsontext.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using fixtures::runVorpak;
using fixtures::TempDir;

// Writes v through JsonText, member by member, as the data files do.
void replay(const Json& v, formats::JsonText& out) {
  switch (v.type()) {
    case Json::value_t::object:
      out.beginObject();
      for (const auto& [name, member] : v.items()) {
        out.key(name);
        replay(member, out);
      }
      out.endObject();
      break;
    case Json::value_t::array:
      out.beginArray();
      for (const Json& element : v) replay(element, out);
      out.endArray();
      break;
    case Json::value_t::string: out.string(v.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out.boolean(v.get<bool>()); break;
    case Json::value_t::number_integer: out.integer(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out.integer(static_cast<int64_t>(v.get<uint64_t>())); break;
    case Json::value_t::number_float: out.number(v.get<double>()); break;
    default: FAIL() << "no such value in a data file: " << v.dump();
  }
}

TEST(JsonText, WritesWhatNlohmannDumps) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string awkward = controls + "\"\\/\x7f" + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::vector<Json> documents = {
      Json::object(),
      Json::array(),
      {{"empty", Json::object()}, {"none", Json::array()}, {"nested", {{"deep", {{"er", Json::array()}}}}}},
      Json::array({Json::array(), Json::object(), Json::array({Json::array({1})})}),
      {{awkward, awkward}, {"", ""}, {"tab\tkey", {awkward, controls}}},
      {{"ints",
        {0, -1, 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::min(),
         std::numeric_limits<int64_t>::max()}},
       {"doubles",
        {0.5, 1.0, 0.1, 1.0 / 3, 1e-7, 2.5e20, 1e300, -0.0, 123456789.0, 0.30000000000000004,
         std::nextafter(1.0, 2.0)}},
       {"flags", {true, false}}},
  };
  for (const Json& document : documents) {
    formats::JsonText text;
    replay(document, text);
    EXPECT_EQ(text.finish(), document.dump(1, '\t', false) + "\n") << document.dump();
  }
}

fs::path writeImage(const fs::path& path, int w, int h, uint8_t seed) {
  fixtures::writeFile(path, fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, seed)));
  return path;
}

// Awkward names, pivots that are no short decimals, a nine-slice, animations, meshes, several
// pages and a scale: every JSON file is what nlohmann writes of the document it holds, and the same
// whether made ahead or in turn.
TEST(JsonText, RunFilesAreNlohmannsTextOfTheirDocument) {
  TempDir dir;
  const fs::path art = dir / "art";
  fs::create_directories(art);
  const std::vector<std::string> names = {"q\"uote.png",
                                          "back\\slash.png",
                                          "tab\there.png",
                                          "ctl\x01\x1f.png",
                                          "\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80.png",
                                          "walk_1.png",
                                          "walk_2.png",
                                          "50%#?.png"};
  for (size_t k = 0; k < names.size(); ++k) writeImage(art / names[k], 20 + int(k), 14, uint8_t(k * 20));
  // A nine-patch: marks on its top and left edges, transparent elsewhere on the border.
  fixtures::Bytes panel = fixtures::patternRgba(10, 9, 3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = &panel[(static_cast<size_t>(y) * 10 + x) * 4];
      if (x > 0 && y > 0 && x < 9 && y < 8) {
        p[3] = 255;
        continue;
      }
      const bool mark = (y == 0 && x >= 3 && x <= 5) || (x == 0 && y >= 2 && y <= 4);
      p[0] = p[1] = p[2] = 0;
      p[3] = mark ? 255 : 0;
    }
  fixtures::writeFile(art / "panel.9.png", fixtures::makeRgbaPng(10, 9, panel));
  std::ofstream(dir / "pivots.csv") << "walk_1.png,0.1,0.3333333333333333333\n";
  const std::vector<std::string> args = {"--format",     "json-hash,json-array,json-multi",
                                         "--nine-patch", "--animations",
                                         "--pivot",      "0.5,1",
                                         "--pivots",     "pivots.csv",
                                         "--scale",      "0.5",
                                         "--max-size",   "32",
                                         "--packer",     "maxrects",
                                         "--size",       "pot",
                                         "-n",           "--mesh",
                                         "--name",       "s",
                                         art.string()};
  std::map<std::string, std::string> first;
  for (const std::string threads : {"", "1"}) {
    SCOPED_TRACE("VORPAK_THREADS=" + threads);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().extension() == ".json" || entry.path().extension() == ".png") fs::remove(entry.path());
    const auto run = runVorpak(
        args, dir.path(),
        threads.empty() ? std::vector<std::string>{} : std::vector<std::string>{"VORPAK_THREADS=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().extension() == ".json")
        files[entry.path().filename().string()] = fixtures::readText(entry.path());
    ASSERT_GE(files.size(), 5u) << "several pages of json-hash and json-array, and one json-multi";
    for (const auto& [name, text] : files) {
      EXPECT_EQ(text, Json::parse(text).dump(1, '\t', false) + "\n") << name;
    }
    const Json multi = Json::parse(files.at("s_multi.json"));
    EXPECT_EQ(multi["textures"][0]["scale"].dump(), "0.5");
    bool anchor = false, borders = false, mesh = false;
    for (const Json& texture : multi["textures"])
      for (const Json& frame : texture["frames"]) {
        if (frame["filename"] == "walk_1.png")
          anchor = frame["anchor"].dump() == R"({"x":0.1,"y":0.3333333333333333})";
        borders = borders || frame.contains("borders");
        mesh = mesh || (frame.contains("vertices") && !frame["vertices"].empty());
      }
    EXPECT_TRUE(anchor && borders && mesh) << files.at("s_multi.json");
    if (first.empty())
      first = files;
    else
      EXPECT_EQ(files, first) << "made ahead and made in turn differ";
  }
}

// A check after the packing stops the run while the texts are being made ahead: no file is
// written, and the report is the one of the run on one thread.
TEST(JsonText, AChecksRefusalLeavesNoFileWhenTextsWereMadeAhead) {
  TempDir dir;
  const fs::path art = dir / "art";
  fs::create_directories(art);
  for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"})
    writeImage(art / name, 30, 30, 1);
  writeImage(art / "colon:name.png", 30, 30, 9);
  const std::vector<std::vector<std::string>> cases = {
      {"--format", "json-multi,csv", "--max-size", "64"},  // csv holds one page
      {"--format", "json-hash,atlas"},                     // atlas holds no colon
  };
  for (std::vector<std::string> args : cases) {
    args.push_back(art.string());
    SCOPED_TRACE(args[1]);
    std::vector<fixtures::RunResult> runs;
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, std::vector<std::string>{"VORPAK_THREADS=1"}}) {
      runs.push_back(runVorpak(args, dir.path(), env));
      EXPECT_NE(runs.back().status, 0);
      size_t files = 0;
      for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.path() != art;
      EXPECT_EQ(files, 0u) << runs.back().out;
    }
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err.substr(0, runs[0].err.find('\n')), runs[1].err.substr(0, runs[1].err.find('\n')));
    EXPECT_NE(runs[0].err.find(args[1] == "json-multi,csv" ? "describes one page" : "format atlas cannot"),
              std::string::npos)
        << runs[0].err;
  }
}

}  // namespace
