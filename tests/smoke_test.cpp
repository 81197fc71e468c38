/*
 * Runs the program on a folder with one 2 x 2 image and expects in_atlas.png, named after that
 * folder.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"

TEST(Smoke, PacksOneImage) {
  fixtures::TempDir dir;
  std::filesystem::create_directory(dir / "in");
  fixtures::writeFile(dir / "in" / "a.png", fixtures::makeRgbaPng(2, 2, fixtures::patternRgba(2, 2, 1)));
  const auto r = fixtures::runVorpak({"in"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "in_atlas.png"));
}
