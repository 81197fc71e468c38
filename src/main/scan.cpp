/*
 * Reads one directory with opendir and readdir, joins each entry to the directory argument and
 * keeps those whose joined path passes the extension test.
 */
#include "main/scan.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "vorpak/error.h"

namespace vorpak_main {

using vorpak::ErrorKind;
using vorpak::raise;

// Scans from the end, so a.tar.png is decided by .png alone. In "img/.png" the dot follows a
// separator and is passed over, then the "/" ends the search with false.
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

// Lets unique_ptr close the listing when an error is thrown mid-scan too.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::string entryPath(const std::string& directory, const std::string& name) {
  // "img/" and "a.png" give "img/a.png" without a doubled slash; an empty directory gives the bare
  // name, enough for the extension test.
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

std::vector<stages::ImageFile> scanDirectory(const std::string& directory) {
  // An empty argument lists the working directory, but no image path can be formed from it.
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) raise(ErrorKind::File, directory + ": " + std::strerror(errno));
  std::vector<stages::ImageFile> entries;
  // A read error ends the listing as if it were complete.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = entryPath(directory, name);
    if (!isImageName(path)) continue;
    if (directory.empty()) raise(ErrorKind::Enforcement, "Base directory must be absolute");
    entries.push_back({name, std::move(path)});
  }
  return entries;
}

}  // namespace vorpak_main
