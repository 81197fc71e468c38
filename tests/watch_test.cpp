// The directory watch: which changes it reports, that a burst already queued comes back as one
// answer, that folders made later are watched with recursive on, and that losing the root is
// an error rather than a wait for ever.
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/error.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using vorpak::Change;

constexpr int kQuietMs = 50;

bool pngOrFolder(const Change& c) {
  return c.directory || (c.name.size() > 4 && c.name.compare(c.name.size() - 4, 4, ".png") == 0);
}

std::set<std::string> names(const std::vector<Change>& changes) {
  std::set<std::string> out;
  for (const Change& c : changes) out.insert(c.name);
  return out;
}

TEST(DirectoryWatch, ReportsOnlyChangesThatCountAndMergesABurst) {
  fixtures::TempDir tmp;
  fs::create_directories(tmp / "sub");
  fixtures::writeFile(tmp / "old.png", {1});
  vorpak::DirectoryWatch watch(tmp.path().string(), false);
  fixtures::writeFile(tmp / "a.png", {1});
  fixtures::writeFile(tmp / "notes.txt", {1});
  fixtures::writeFile(tmp / "sub" / "deep.png", {1});  // not watched without recursive
  fs::remove(tmp / "old.png");
  fixtures::writeFile(tmp / "tmp.png.part", {1});
  fs::rename(tmp / "tmp.png.part", tmp / "b.png");  // a save by rename
  const auto changes = watch.waitForChanges(kQuietMs, pngOrFolder);
  EXPECT_EQ(names(changes), (std::set<std::string>{"a.png", "old.png", "b.png"}));
}

TEST(DirectoryWatch, RecursiveWatchTakesInFoldersMadeLater) {
  fixtures::TempDir tmp;
  fs::create_directories(tmp / "art");
  vorpak::DirectoryWatch watch(tmp.path().string(), true);
  fixtures::writeFile(tmp / "art" / "a.png", {1});
  EXPECT_EQ(names(watch.waitForChanges(kQuietMs, pngOrFolder)), (std::set<std::string>{"art/a.png"}));

  fs::create_directories(tmp / "new" / "deeper");
  EXPECT_TRUE(names(watch.waitForChanges(kQuietMs, pngOrFolder)).count("new"));
  fixtures::writeFile(tmp / "new" / "deeper" / "b.png", {1});
  EXPECT_EQ(names(watch.waitForChanges(kQuietMs, pngOrFolder)), (std::set<std::string>{"new/deeper/b.png"}));

  // A folder moved within the tree is watched under its new name.
  fs::rename(tmp / "new", tmp / "moved");
  EXPECT_TRUE(names(watch.waitForChanges(kQuietMs, pngOrFolder)).count("moved"));
  fixtures::writeFile(tmp / "moved" / "deeper" / "c.png", {1});
  EXPECT_EQ(names(watch.waitForChanges(kQuietMs, pngOrFolder)),
            (std::set<std::string>{"moved/deeper/c.png"}));
}

TEST(DirectoryWatch, LosingTheRootOrNeverHavingItIsAnError) {
  fixtures::TempDir tmp;
  EXPECT_THROW(vorpak::DirectoryWatch((tmp / "absent").string(), false), vorpak::Error);
  fixtures::writeFile(tmp / "file", {1});
  EXPECT_THROW(vorpak::DirectoryWatch((tmp / "file").string(), true), vorpak::Error);

  fs::create_directories(tmp / "root");
  vorpak::DirectoryWatch watch((tmp / "root").string(), false);
  fs::remove_all(tmp / "root");
  try {
    watch.waitForChanges(kQuietMs, [](const Change&) { return true; });
    FAIL() << "no error when the watched folder went";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::File);
    EXPECT_NE(e.message.find("root"), std::string::npos) << e.message;
  }
}

}  // namespace
