// --mesh on real art in PixiJS 8: emoji from the pinned npm package emoji-datasource-twitter,
// trimmed, some turned, on two pages, with straight and with premultiplied colours, each page's
// json-hash loaded through examples/pixi_meshes.mjs in headless Chromium and every frame drawn as
// a mesh; each must show its source's pixels exactly (tests/consumers/check.mjs --engine
// pixi-mesh). Every frame's mesh is also checked to
// cover every visible pixel within the tolerance (support/mesh_check.h).
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "input/surface.h"
#include "support/fixtures.h"
#include "support/mesh_check.h"
#include "support/surfaces.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Art {
  std::string name;
  vorpak::Pixels pixels;
};

// Every 97th emoji of the package's 64-pixel set, in name order: faces, hands, objects, flags.
std::vector<fs::path> emojiFiles(const fs::path& folder) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  std::vector<fs::path> picked;
  for (size_t k = 0; k < all.size() && picked.size() < 30; k += 97) picked.push_back(all[k]);
  return picked;
}

TEST(ConsumersMesh, PixiDrawsEveryEmojiFrameAsAMeshWithItsOwnPixels) {
  if (const std::string error = fixtures::setUpConsumers(); !error.empty())
    GTEST_FAIL() << "The consumers cannot start: " << error;
  const fs::path folder =
      fs::path(VORPAK_CONSUMERS_DIR) / "node_modules/emoji-datasource-twitter/img/twitter/64";
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing: scripts/setup_consumers.sh installs it";
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(art);
  std::map<std::string, Art> sources;
  for (const fs::path& file : emojiFiles(folder)) {
    fs::copy_file(file, art / file.filename());
    SDL_Surface* surface = surfaces::loadImage(file.string());
    ASSERT_NE(surface, nullptr) << file;
    sources[file.filename().string()] = {file.filename().string(), input::readPixels(surface)};
    SDL_FreeSurface(surface);
  }
  ASSERT_EQ(sources.size(), 30u);
  bool skipped = false;
  // Straight colours, and premultiplied ones (the module then loads the page as such).
  for (const bool premultiplied : {false, true}) {
    SCOPED_TRACE(premultiplied ? "--premultiply" : "straight");
    fs::remove_all(out);
    std::vector<std::string> args = {"--trim",   "--mesh",     "--format", "json-hash", "--max-size", "256",
                                     "--output", out.string(), "--name",   "emoji",     art.string()};
    if (premultiplied) args.push_back("--premultiply");
    const fixtures::RunResult packed = fixtures::runVorpak(args, tmp.path());
    ASSERT_EQ(packed.status, 0) << packed.err;
    int pages = 0, turned = 0;
    size_t frames = 0;
    for (; fs::exists(out / ("emoji_" + std::to_string(pages) + ".json")); ++pages) {
      const fs::path data = out / ("emoji_" + std::to_string(pages) + ".json");
      const json page = json::parse(fixtures::readText(data));
      json expected = {{"frames", json::object()}};
      for (const auto& [name, f] : page["frames"].items()) {
        ++frames;
        turned += f["rotated"].get<bool>();
        const vorpak::Pixels& source = sources.at(name).pixels;
        fixtures::CheckedMesh m;
        for (const json& v : f["vertices"]) m.vertices.push_back({v[0], v[1]});
        for (const json& t : f["triangles"]) m.triangles.push_back({t[0], t[1], t[2]});
        auto visible = [&](int x, int y) {
          return source.rgba[(static_cast<size_t>(y) * source.width + x) * 4 + 3] > 0;
        };
        EXPECT_EQ(fixtures::meshFaults(m, source.width, source.height, visible, 2), "") << name;
        expected["frames"][name] = {
            {"w", source.width}, {"h", source.height}, {"rgba", fixtures::base64(source.rgba)}};
      }
      if (fixtures::browserOff()) {
        skipped = true;
        continue;
      }
      const fs::path expectedFile = tmp / "expected.json";
      std::ofstream(expectedFile) << expected.dump();
      std::vector<std::string> check = {"--engine",    "pixi-mesh",  "--data",
                                        data.string(), "--expected", expectedFile.string()};
      if (premultiplied) check.push_back("--premultiplied");
      const fixtures::ShellResult checked = fixtures::runNode("check.mjs", check);
      EXPECT_EQ(checked.status, 0) << data.filename() << "\n" << checked.output;
    }
    EXPECT_EQ(pages, 2) << packed.out;
    EXPECT_EQ(frames, sources.size());
    EXPECT_GT(turned, 0) << "no frame was turned, so turned UVs went undrawn";
  }
  if (skipped) GTEST_SKIP() << fixtures::kBrowserOffReason;
}

}  // namespace
