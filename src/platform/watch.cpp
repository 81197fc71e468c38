/*
 * Turns raw inotify events into Change records by looking up each event's watch descriptor in two
 * maps: directories_ for the tree and files_ for the folders of single files. waitForChanges polls
 * the inotify descriptor and calls readEvents, which drains the queue, filters through counts and,
 * when directories of the tree came or moved, has watchTree rebuild directories_. The constructor
 * lays the first watches, so changes made between it and the first wait queue up in the kernel and
 * are read then.
 */
#include "platform/watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "platform/error.h"

namespace vorpak {

namespace {

// IN_MODIFY besides IN_CLOSE_WRITE: a long write keeps sending events while it goes on, and those
// that count restart the quiet time.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Asked for on the root alone; a subdirectory that goes is reported by its parent's watch.
constexpr uint32_t kRootEvents = IN_DELETE_SELF | IN_MOVE_SELF;

std::string joined(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

DirectoryWatch::DirectoryWatch(std::string root, bool recursive)
    : root_(std::move(root)), recursive_(recursive) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) raise(ErrorKind::File, "Cannot watch directory `" + root_ + "'" + systemErrorText(errno));
  // A constructor that throws gets no destructor call, so the descriptor is closed here.
  try {
    watchTree();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

DirectoryWatch::~DirectoryWatch() { ::close(fd_); }

// Lays a watch on every directory of the tree; one already watched keeps its descriptor, and
// those no longer in the tree (moved out) are dropped.
void DirectoryWatch::watchTree() {
  // Built afresh because inotify ties a descriptor to the directory, not to its path: after a
  // rename of a to b the same descriptor must map to b.
  std::unordered_map<int, std::string> found;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string path = relative.empty() ? root_ : joined(root_, relative);
    // Only the root may be reached through a symbolic link.
    const uint32_t mask = kFileEvents | IN_ONLYDIR | (relative.empty() ? kRootEvents : IN_DONT_FOLLOW);
    const int watch = inotify_add_watch(fd_, path.c_str(), mask);
    if (watch < 0) {
      // A directory that went away meanwhile is simply not there; the root must be.
      if (!relative.empty() && (errno == ENOENT || errno == ENOTDIR)) continue;
      raise(ErrorKind::File, "Cannot watch directory `" + path + "'" + systemErrorText(errno));
    }
    if (relative.empty()) rootWatch_ = watch;
    // The same directory reached twice (a bind mount) has one watch: keep its first path.
    if (!found.emplace(watch, relative).second) continue;
    if (!recursive_) break;
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) continue;
    while (const dirent* entry = readdir(dir.get())) {
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      pending.push_back(joined(relative, name));  // IN_ONLYDIR refuses what is not one
    }
  }
  // A directory moved out of the tree still exists, so the kernel would go on reporting it.
  for (const auto& [watch, relative] : directories_)
    if (!found.count(watch)) inotify_rm_watch(fd_, watch);
  directories_ = std::move(found);
}

void DirectoryWatch::readEvents(std::vector<Change>& changes,
                                const std::function<bool(const Change&)>& counts) {
  alignas(inotify_event) char buffer[64 * 1024];
  bool treeMoved = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0)
      raise(ErrorKind::File, "Cannot read the changes of directory `" + root_ + "'" + systemErrorText(errno));
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // len counts the name with its NUL padding, so this steps exactly to the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflow carries descriptor -1 and no name, so it must be dealt with before the
      // lookups. The lost events may include new directories, hence the fresh walk.
      if (event->mask & IN_Q_OVERFLOW) {
        treeMoved = recursive_;
        Change change{"", true};
        if (counts(change)) changes.push_back(std::move(change));
        continue;
      }
      if (event->wd == rootWatch_ && (event->mask & (kRootEvents | IN_IGNORED)))
        raise(ErrorKind::File, "The watched directory `" + root_ + "' was moved or deleted");
      // The kernel has already ended this watch, so its descriptor must no longer lead to a path.
      if (event->mask & IN_IGNORED) {
        directories_.erase(event->wd);
        files_.erase(event->wd);
        continue;
      }
      // A folder can be in both maps; a watched file inside the tree then offers counts two
      // changes, one with its path as given and one relative to the root.
      if (const auto owner = files_.find(event->wd); owner != files_.end() && event->len > 0)
        for (const auto& [name, path] : owner->second)
          if (name == event->name)
            if (Change change{path, false, true}; counts(change)) changes.push_back(std::move(change));
      const auto where = directories_.find(event->wd);
      if (where == directories_.end() || event->len == 0) continue;
      Change change{joined(where->second, event->name), (event->mask & IN_ISDIR) != 0};
      if (change.directory && recursive_ && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM)))
        treeMoved = true;
      if (counts(change)) changes.push_back(std::move(change));
    }
  }
  if (treeMoved) watchTree();
}

void DirectoryWatch::watchFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    // cfg/a.txt splits into cfg and a.txt, a.txt into . and a.txt, and /a.txt into / and a.txt.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Added to what the folder's watch already asks for, should it be one of the tree's.
    const int watch = inotify_add_watch(fd_, folder.c_str(), kFileEvents | IN_ONLYDIR | IN_MASK_ADD);
    if (watch < 0) raise(ErrorKind::File, "Cannot watch directory `" + folder + "'" + systemErrorText(errno));
    files_[watch].emplace_back(name, path);
  }
}

std::vector<Change> DirectoryWatch::waitForChanges(int quietMs,
                                                   const std::function<bool(const Change&)>& counts) {
  using Clock = std::chrono::steady_clock;
  std::vector<Change> changes;
  Clock::time_point last{};
  for (;;) {
    // No limit until a change counts. After that, with quietMs 200 and the last counted change 150
    // ms ago, poll waits 50 ms more.
    int timeout = -1;
    if (!changes.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          last + std::chrono::milliseconds(quietMs) - Clock::now());
      if (left.count() <= 0) return changes;
      timeout = static_cast<int>(left.count());
    }
    pollfd wait{fd_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0)
      raise(ErrorKind::File, "Cannot wait for changes in directory `" + root_ + "'" + systemErrorText(errno));
    if (ready == 0) continue;
    const size_t before = changes.size();
    readEvents(changes, counts);
    // Changes that do not count leave last alone, so steady unrelated activity cannot put off the
    // answer.
    if (changes.size() > before) last = Clock::now();
  }
}

}  // namespace vorpak
