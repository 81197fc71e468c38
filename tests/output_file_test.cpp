// OutputFile writes aside and renames into place: the final name never holds part of a file,
// and the file that lands there has what fopen would have given it (permissions, the place a
// symbolic link points at). Full disks, directories in the way and interrupts are covered end
// to end in reliability_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/outputfile.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void writeWhole(const std::string& name, const std::string& text) {
  vorpak::OutputFile file(name, "wb");
  file.writeRaw(text.data(), 1, text.size(), "ubyte");
  file.close();
}

mode_t permissions(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t mask) : saved(umask(mask)) {}
  ~Umask() { umask(saved); }
  mode_t saved;
};

}  // namespace

TEST(OutputFile, NewFileGetsWhatFopenGivesAndAReplacedOneKeepsItsPermissions) {
  TempDir dir;
  const Umask mask(027);
  writeWhole((dir / "new.csv").string(), "fresh");
  EXPECT_EQ(permissions(dir / "new.csv"), 0640u);

  fixtures::writeFile(dir / "old.csv", {'o', 'l', 'd'});
  ASSERT_EQ(chmod((dir / "old.csv").c_str(), 0604), 0);
  writeWhole((dir / "old.csv").string(), "replaced");
  EXPECT_EQ(permissions(dir / "old.csv"), 0604u);
  EXPECT_EQ(fixtures::readText(dir / "old.csv"), "replaced");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"new.csv", "old.csv"}));
}

// fopen writes through a symbolic link; so does the rename, onto the file the link names.
TEST(OutputFile, SymbolicLinkStaysAndItsFileIsReplaced) {
  TempDir dir;
  fs::create_directory(dir / "store");
  fixtures::writeFile(dir / "store" / "real.png", {1, 2, 3});
  fs::create_symlink("store/real.png", dir / "link.png");
  fs::create_symlink("missing.png", dir / "dangling.png");
  writeWhole((dir / "link.png").string(), "through the link");
  writeWhole((dir / "dangling.png").string(), "made where it points");
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(fixtures::readText(dir / "store" / "real.png"), "through the link");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_EQ(fixtures::readText(dir / "missing.png"), "made where it points");
  EXPECT_EQ(names(dir / "store"), std::vector<std::string>{"real.png"});
}

// A file given up before close (an error passing through) leaves the earlier file as it was
// and no temporary one; while it is written, the final name still shows the earlier file.
TEST(OutputFile, UnfinishedFileLeavesTheEarlierOneUntouched) {
  TempDir dir;
  const std::string name = (dir / "in_assign.vorp").string();
  fixtures::writeFile(name, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  {
    vorpak::OutputFile file(name, "wb");
    file.writeRaw("VORPxxxx", 1, 8, "ubyte");
    EXPECT_EQ(fixtures::readText(name), "earlier");
    EXPECT_EQ(names(dir.path()).size(), 2u);  // the earlier file and the one being written
  }
  EXPECT_EQ(fixtures::readText(name), "earlier");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"in_assign.vorp"});
}

// Something takes the name between open and close: the rename fails, names the file, and
// takes the temporary file away.
TEST(OutputFile, FailedRenameNamesTheFileAndRemovesTheTemporaryOne) {
  TempDir dir;
  const std::string name = (dir / "in_atlas.png").string();
  vorpak::OutputFile file(name, "w");
  file.writeRaw("PNG", 1, 3, "ubyte");
  fs::create_directory(name);
  try {
    file.close();
    ADD_FAILURE() << "close succeeded";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::File);
    EXPECT_EQ(e.message, "Could not rename the finished file to `" + name + "' (Is a directory)");
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"in_atlas.png"});
}
