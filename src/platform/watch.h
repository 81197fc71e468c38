// Changes under a directory, as Linux's inotify reports them: files created, written and
// closed, attributes changed (touch), moved in or out, deleted.
//
// With recursive set, every directory of the tree is watched, and so are directories created
// or moved in later (the watches are laid again over the whole tree after any directory comes,
// goes or moves). Symbolic links to directories are not followed below the root, as the scan
// does not follow them either.
//
// Limits: Linux only. A tree with more directories than fs.inotify.max_user_watches allows
// fails with a File error naming the directory. When the kernel's event queue overflows the
// next wait reports a change with the name "" (something changed, unknown what).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorpak {

struct Change {
  std::string name;  // relative to the root, "/" between components; "" for a queue overflow;
                     // for a file given to watchFiles, its path as given
  bool directory = false;
  bool watchedFile = false;  // one of the files given to watchFiles
};

class DirectoryWatch {
 public:
  // Starts watching. Fails with a File error naming the directory when inotify refuses it.
  DirectoryWatch(std::string root, bool recursive);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Blocks until a change that counts arrives, then until quietMs milliseconds have passed
  // without another change that counts (a burst of saves is one answer). Returns the changes
  // that counted, in order of arrival (a name may repeat). Changes that do not count are read
  // and dropped. Fails with a File error when the root itself is deleted or moved away, or
  // when inotify cannot be read.
  std::vector<Change> waitForChanges(int quietMs, const std::function<bool(const Change&)>& counts);

  // Watches single files besides the tree, wherever they lie: each through its folder, so a
  // file an editor replaces (writes anew and renames over) is still seen. Fails with a File
  // error naming a folder inotify refuses.
  void watchFiles(const std::vector<std::string>& paths);

 private:
  void watchTree();
  void readEvents(std::vector<Change>& changes, const std::function<bool(const Change&)>& counts);

  std::string root_;
  bool recursive_;
  int fd_ = -1;
  int rootWatch_ = -1;
  std::unordered_map<int, std::string> directories_;  // watch descriptor -> relative path ("" root)
  // watch descriptor of a folder -> the watched files in it: name in the folder, path as given
  std::unordered_map<int, std::vector<std::pair<std::string, std::string>>> files_;
};

}  // namespace vorpak
