// The shipped Godot template read by Godot itself: vorpak writes a SpriteFrames resource for a
// folder of sprites with known pixels, Debian's headless Godot 3 (godot3-server) imports the
// picture in one editor pass, and tests/godot/frames.gd loads the resource and puts each frame
// together from its region and margin as the engine draws it. Every frame must be its sprite,
// pixel for pixel, with and without -n and --trim. An engine that cannot start fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr const char* kGodot = "godot3-server";

struct Sprite {
  std::string file;
  int w, h;
  Bytes rgba;
};

// Tall opaque images (turned when turning is allowed), transparent margins for --trim, every
// alpha level, and a BMP. Godot reads the picture as it is, so colours under alpha 0 count.
std::vector<Sprite> makeSprites(const fs::path& dir) {
  std::vector<Sprite> sprites = {
      {"tall.png", 5, 13, fixtures::patternRgba(5, 13, 3)},
      {"pole.png", 2, 17, fixtures::patternRgba(2, 17, 60)},
      {"wide.png", 11, 4, fixtures::patternRgba(11, 4, 40)},
      {"framed.png", 9, 7, fixtures::patternRgba(9, 7, 90)},
      {"glass.png", 4, 4, fixtures::patternRgba(4, 4, 0)},
  };
  for (Sprite& s : sprites)
    for (size_t i = 3; i < s.rgba.size(); i += 4) s.rgba[i] = 255;
  // framed.png: a transparent border of 2 on the left and 1 elsewhere, which --trim cuts away.
  Sprite& framed = sprites[3];
  for (int y = 0; y < framed.h; ++y)
    for (int x = 0; x < framed.w; ++x)
      if (x < 2 || y < 1 || x == framed.w - 1 || y == framed.h - 1)
        framed.rgba[(static_cast<size_t>(y) * framed.w + x) * 4 + 3] = 0;
  const uint8_t alphas[16] = {0, 1, 2, 3, 50, 64, 100, 127, 128, 129, 180, 200, 250, 253, 254, 255};
  for (int i = 0; i < 16; ++i) sprites[4].rgba[4 * i + 3] = alphas[i];
  for (const Sprite& s : sprites) fixtures::writeFile(dir / s.file, fixtures::makeRgbaPng(s.w, s.h, s.rgba));
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 10, 9, 99, 199, 1, 2, 3};
  fixtures::writeFile(dir / "dot.bmp", fixtures::makeBmp24(3, 2, rgb));
  Sprite dot{"dot.bmp", 3, 2, {}};
  for (size_t i = 0; i < rgb.size(); i += 3)
    dot.rgba.insert(dot.rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  sprites.push_back(dot);
  return sprites;
}

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Pixels as a trimmed frame gives them back: what trimming cut away is transparent, whatever
// colour it had.
bool samePixels(const Bytes& drawn, const Bytes& sprite) {
  if (drawn.size() != sprite.size()) return false;
  for (size_t i = 0; i < sprite.size(); i += 4) {
    if (sprite[i + 3] == 0 && drawn[i + 3] == 0) continue;
    if (!std::equal(sprite.begin() + static_cast<long>(i), sprite.begin() + static_cast<long>(i) + 4,
                    drawn.begin() + static_cast<long>(i)))
      return false;
  }
  return true;
}

TEST(GodotConsumer, EveryFrameIsItsSpriteWithAndWithoutTurningAndTrimming) {
  const fs::path script = fs::path(VORPAK_SOURCE_ROOT) / "tests/godot/frames.gd";
  const fs::path tmpl = fs::path(VORPAK_SOURCE_ROOT) / "examples/templates/godot.tres.mustache";
  struct Case {
    bool noTurn, trim;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.noTurn ? "-n" : "turning allowed") + (c.trim ? ", --trim" : ""));
    fixtures::TempDir dir;
    const fs::path sprites = dir / "sprites", project = dir / "project";
    fs::create_directories(sprites);
    fs::create_directories(project);
    const std::vector<Sprite> expected = makeSprites(sprites);
    std::vector<std::string> args = {"--template", tmpl.string(), "--name", "s"};
    if (c.noTurn) args.push_back("-n");
    if (c.trim) args.push_back("--trim");
    args.push_back(sprites.string());
    const auto packed = fixtures::runVorpak(args, project);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // The resource cannot describe a turn: the run turns none, and says so unless -n did.
    EXPECT_EQ(packed.err.find("cannot describe a turned image") != std::string::npos, !c.noTurn)
        << packed.err;

    const std::string settings = "config_version=4\n\n[application]\n\nconfig/name=\"frames\"\n";
    fixtures::writeFile(project / "project.godot", Bytes(settings.begin(), settings.end()));
    fs::copy_file(script, project / "frames.gd");
    // The editor keeps its settings and caches here, not in the user's home.
    const std::vector<std::string> home = {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                           "XDG_DATA_HOME=" + (dir / "data").string(),
                                           "XDG_CACHE_HOME=" + (dir / "cache").string()};
    const auto imported =
        fixtures::runProgram(kGodot, {"--path", project.string(), "--editor", "--quit"}, project, home);
    ASSERT_EQ(imported.status, 0) << kGodot
                                  << " (Debian's godot3-server, scripts/setup.sh) could not start or "
                                  << "import the picture:\n"
                                  << imported.out << imported.err;
    const fs::path out = dir / "frames.json";
    const auto read = fixtures::runProgram(
        kGodot, {"--path", project.string(), "-s", "res://frames.gd"}, project,
        {home[0], home[1], home[2], "FRAMES_RESOURCE=res://s_godot.tres", "FRAMES_OUT=" + out.string()});
    ASSERT_EQ(read.status, 0) << read.out << read.err;
    ASSERT_TRUE(fs::exists(out)) << "frames.gd wrote nothing:\n" << read.out << read.err;
    const auto frames = nlohmann::json::parse(fixtures::readText(out));

    // Each image is an animation of one frame, named without its extension.
    ASSERT_EQ(frames.size(), expected.size()) << frames.dump();
    for (const Sprite& s : expected) {
      const std::string name = s.file.substr(0, s.file.rfind('.'));
      SCOPED_TRACE(name);
      ASSERT_TRUE(frames.contains(name));
      ASSERT_EQ(frames[name].size(), 1u);
      const auto& f = frames[name][0];
      ASSERT_EQ(f["w"], s.w);
      ASSERT_EQ(f["h"], s.h);
      EXPECT_TRUE(samePixels(fromHex(f["rgba"]), s.rgba)) << f.dump();
      // Trimming shows in the margin: framed.png lost 2 columns on the left and 1 pixel elsewhere.
      if (s.file == "framed.png") {
        EXPECT_EQ(f["margin"], (c.trim ? nlohmann::json{2, 1, 3, 2} : nlohmann::json{0, 0, 0, 0}));
      }
    }
  }
}

}  // namespace
