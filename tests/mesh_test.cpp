// Meshes of images' visible pixels (src/mesh): on shapes that stress the outline (round, holed,
// apart, touching at a corner, thin, noisy) and every tolerance, each mesh covers every visible
// pixel, has no overlapping triangles and stays within the tolerance (support/mesh_check.h).
#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <random>

#include "support/mesh_check.h"

namespace {

// An image from rows of text: '#' opaque, '+' alpha 100, anything else transparent.
vorpak::Pixels picture(const std::vector<std::string>& rows) {
  const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  vorpak::Pixels p{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h, 0)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.rgba[4 * (static_cast<size_t>(y) * w + x)];
      px[0] = 200;  // colour under alpha 0 must not count
      px[3] = rows[y][x] == '#' ? 255 : rows[y][x] == '+' ? 100 : 0;
    }
  return p;
}

vorpak::Pixels disc(int size, double radius, double holeRadius = 0) {
  std::vector<std::string> rows(size, std::string(size, '.'));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      if (d <= radius && d >= holeRadius) rows[y][x] = '#';
    }
  return picture(rows);
}

vorpak::Pixels noise(int w, int h, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (auto& row : rows)
    for (char& c : row) c = random() % 3 == 0 ? '#' : '.';
  return picture(rows);
}

fixtures::CheckedMesh checked(const mesh::Mesh& m) {
  fixtures::CheckedMesh out;
  for (const mesh::Vertex v : m.vertices) out.vertices.push_back({v.x, v.y});
  out.triangles = m.triangles;
  return out;
}

std::string faults(const vorpak::Pixels& p, uint8_t threshold, double tolerance, const mesh::Mesh& m) {
  return fixtures::meshFaults(
      checked(m), p.width, p.height,
      [&](int x, int y) { return p.rgba[4 * (static_cast<size_t>(y) * p.width + x) + 3] > threshold; },
      tolerance);
}

struct Shape {
  const char* name;
  vorpak::Pixels pixels;
};

TEST(Mesh, CoversEveryVisiblePixelWithoutOverlapWithinTheTolerance) {
  const std::vector<Shape> shapes = {
      {"disc", disc(24, 10)},
      {"ring (hole filled)", disc(24, 11, 5)},
      {"apart and nested in a hole", picture({"##########....", "#........#....", "#..###...#..##",
                                              "#..###...#..##", "#........#....", "##########...."})},
      {"touching at a corner", picture({"##....", "##....", "..##..", "..##..", "....##"})},
      {"thin diagonal", picture({"#.......", ".#......", "..#.....", "...#....", "....#...", ".....###"})},
      {"one pixel", picture({"...", ".#.", "..."})},
      {"noise", noise(20, 16, 7)},
      {"noise 2", noise(24, 12, 11)},
      {"island in a bay", picture({"#######", "#......", "#.##...", "#.##...", "#......", "#######"})},
      {"bay with overhangs",
       picture({"############", "#..........#", "#..........#", "#..........#", "#####..#####"})},
      {"comb", picture({"#.#.#.#.#.#", "#.#.#.#.#.#", "###########"})},
      {"full", picture({"####", "####"})},
  };
  for (const Shape& shape : shapes)
    for (const double tolerance : {0.0, 0.5, 1.0, 2.0, 4.0, 8.0}) {
      const mesh::Mesh m = mesh::meshOf(shape.pixels, 0, tolerance);
      EXPECT_FALSE(m.empty()) << shape.name;
      EXPECT_EQ(faults(shape.pixels, 0, tolerance, m), "") << shape.name << ", tolerance " << tolerance;
    }
}

// Random masks of every density: pinches, islands in bays, overhangs and long staircases
// that no hand-made shape covers all of.
TEST(Mesh, SoundOnRandomMasks) {
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    const int w = 6 + static_cast<int>(random() % 14), h = 6 + static_cast<int>(random() % 10);
    const unsigned density = 2 + random() % 5;
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (auto& row : rows)
      for (char& c : row) c = random() % density == 0 ? '.' : '#';
    const vorpak::Pixels p = picture(rows);
    for (const double tolerance : {1.0, 3.0, 8.0}) {
      const std::string found = faults(p, 0, tolerance, mesh::meshOf(p, 0, tolerance));
      ASSERT_EQ(found, "") << "seed " << seed << ", tolerance " << tolerance;
    }
  }
}

TEST(Mesh, TheToleranceTradesVerticesForArea) {
  const vorpak::Pixels round = disc(40, 18);
  const mesh::Mesh exact = mesh::meshOf(round, 0, 0);
  const mesh::Mesh loose = mesh::meshOf(round, 0, 2);
  // The exact outline is the staircase of the disc's pixels; two pixels of slack leave a few
  // dozen at most.
  EXPECT_GT(exact.vertices.size(), 60u);
  EXPECT_LT(loose.vertices.size(), 30u);
  EXPECT_LT(loose.vertices.size(), exact.vertices.size() / 3);
  // A rectangle is four corners and two triangles at any tolerance.
  const mesh::Mesh box = mesh::meshOf(picture({"......", ".####.", ".####.", "......"}), 0, 0);
  EXPECT_EQ(box.vertices.size(), 4u);
  EXPECT_EQ(box.triangles.size(), 2u);
  for (const mesh::Vertex v : box.vertices) {
    EXPECT_TRUE(v.x == 1 || v.x == 5) << v.x;
    EXPECT_TRUE(v.y == 1 || v.y == 3) << v.y;
  }
}

TEST(Mesh, TheThresholdDecidesWhatIsVisible) {
  const vorpak::Pixels faint = picture({"++++++", "+####+", "++++++"});
  const mesh::Mesh all = mesh::meshOf(faint, 0, 0);
  const mesh::Mesh core = mesh::meshOf(faint, 100, 0);  // alpha 100 is not above 100
  EXPECT_EQ(faults(faint, 0, 0, all), "");
  EXPECT_EQ(faults(faint, 100, 0, core), "");
  for (const mesh::Vertex v : core.vertices) EXPECT_TRUE(v.x >= 1 && v.x <= 5 && v.y >= 1 && v.y <= 2);
  EXPECT_TRUE(mesh::meshOf(picture({"+++", "+++"}), 100, 2).empty());
  EXPECT_TRUE(mesh::meshOf(picture({"...."}), 0, 2).empty());
}

TEST(Mesh, TurnedVerticesFollowThePixels) {
  // Pixel (j, i) of a 3 x 2 image: clockwise to (h - 1 - i, j), anticlockwise to (i, w - 1 - j)
  // (image/canvas.h); the pixel's far corner (j + 1, i + 1) lands on the turned pixel's far corner.
  using mesh::turned;
  const int w = 3, h = 2, j = 2, i = 0;
  const mesh::Vertex cw = turned({j + 0.5f, i + 0.5f}, w, h, vorpak::Turn::Clockwise);
  EXPECT_EQ(cw.x, h - 1 - i + 0.5f);
  EXPECT_EQ(cw.y, j + 0.5f);
  const mesh::Vertex acw = turned({j + 0.5f, i + 0.5f}, w, h, vorpak::Turn::Anticlockwise);
  EXPECT_EQ(acw.x, i + 0.5f);
  EXPECT_EQ(acw.y, w - 1 - j + 0.5f);
  const mesh::Vertex same = turned({1.5f, 0.25f}, w, h, vorpak::Turn::None);
  EXPECT_EQ(same.x, 1.5f);
  EXPECT_EQ(same.y, 0.25f);
}

}  // namespace
