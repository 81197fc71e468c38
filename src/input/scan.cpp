#include "input/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "platform/error.h"

namespace input {

using vorpak::ErrorKind;
using vorpak::raise;

bool isImageName(const std::string& path) {
  for (size_t k = path.size(); k-- > 0;) {
    const char c = path[k];
    if (c == '/' || c == '\\' || c == ':') return false;
    if (c != '.') continue;
    if (k == 0 || path[k - 1] == '/' || path[k - 1] == '\\' || path[k - 1] == ':') continue;
    const std::string extension = path.substr(k);
    return extension == ".png" || extension == ".bmp";
  }
  return false;
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string entryPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openListing(const std::string& directory) {
  // An empty argument lists the working directory, but no image path can be formed from it.
  DirHandle dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) raise(ErrorKind::File, directory + ": " + std::strerror(errno));
  return dir;
}

// Whether a listed directory is the output directory, whose own outputs are left out.
struct OutputFilter {
  const ScanRules& rules;
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;

  explicit OutputFilter(const ScanRules& r) : rules(r) {
    struct stat info;
    if (rules.ownOutput &&
        stat(rules.outputDirectory.empty() ? "." : rules.outputDirectory.c_str(), &info) == 0) {
      device = info.st_dev;
      inode = info.st_ino;
      known = true;
    }
  }
  bool isOutputDirectory(DIR* listing) const {
    struct stat info;
    return known && fstat(dirfd(listing), &info) == 0 && info.st_dev == device && info.st_ino == inode;
  }
};

void takeImage(std::vector<ImageFile>& entries, const std::string& directory, std::string name,
               std::string path) {
  if (!isImageName(path)) return;
  if (directory.empty()) raise(ErrorKind::Enforcement, "Base directory must be absolute");
  entries.push_back({std::move(name), std::move(path)});
}

// The entry's type without following a link; the file system may leave it to be asked for.
unsigned char entryType(const dirent* entry, const std::string& path) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_REG;
}

bool linksToDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Depth first; each listing is read to its end and closed before its subdirectories are, so
// only one directory is open at a time however deep the tree.
std::vector<ImageFile> scanTree(const std::string& directory, const OutputFilter& outputs) {
  std::vector<ImageFile> entries;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> pending = {""};  // relative names of directories still to read
  while (!pending.empty()) {
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    const std::string here = prefix.empty() ? directory : entryPath(directory, prefix);
    DirHandle dir = openListing(here);
    struct stat self;
    if (fstat(dirfd(dir.get()), &self) == 0 && !visited.insert({self.st_dev, self.st_ino}).second) continue;
    std::vector<std::string> subdirectories;
    const bool outputHere = outputs.isOutputDirectory(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string relative = prefix.empty() ? name : prefix + "/" + name;
      std::string path = entryPath(directory, relative);
      const unsigned char type = entryType(entry, path);
      if (type == DT_DIR) {
        subdirectories.push_back(std::move(relative));
        continue;
      }
      if (type == DT_LNK && linksToDirectory(path)) continue;
      if (outputHere && outputs.rules.ownOutput(name)) continue;
      takeImage(entries, directory, std::move(relative), std::move(path));
    }
    pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
  }
  return entries;
}

}  // namespace

std::vector<ImageFile> scanDirectory(const std::string& directory, const ScanRules& rules) {
  std::vector<ImageFile> entries;
  const OutputFilter outputs(rules);
  if (rules.recursive) {
    entries = scanTree(directory, outputs);
  } else {
    DirHandle dir = openListing(directory);
    const bool outputHere = outputs.isOutputDirectory(dir.get());
    // A read error ends the listing as if it were complete.
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (outputHere && rules.ownOutput(name)) continue;
      takeImage(entries, directory, name, entryPath(directory, name));
    }
  }
  if (rules.byName)
    std::sort(entries.begin(), entries.end(),
              [](const ImageFile& a, const ImageFile& b) { return a.name < b.name; });
  return entries;
}

}  // namespace input
