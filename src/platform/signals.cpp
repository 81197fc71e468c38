#include "platform/signals.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorpak {

namespace {

// Changed only while the signals are held, so the handler never sees it half changed. Each
// path is a C string of its own, read by the handler without allocating.
std::vector<char*>& temporaryPaths() {
  static std::vector<char*> paths;
  return paths;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Only async-signal-safe calls from here on.
extern "C" void onInterrupt(int signal) {
  const int savedErrno = errno;
  for (const char* path : temporaryPaths()) unlink(path);
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // The signal is blocked while its handler runs; let the re-raised one through at once.
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(signal);
  errno = savedErrno;  // not reached: the default action of both signals ends the process
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onInterrupt;
  // Both held during either handler, so the two cannot race over the temporary file.
  action.sa_mask = interruptSignals();
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interruptSignals();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void noteTemporaryFile(const std::string& path) {
  std::vector<char*>& paths = temporaryPaths();
  paths.reserve(paths.size() + 1);  // a failure throws here, before anything changed
  paths.push_back(strdup(path.c_str()));
  if (!paths.back()) paths.pop_back();  // out of memory: not remembered, as before with long paths
}

void forgetTemporaryFile(const std::string& path) {
  std::vector<char*>& paths = temporaryPaths();
  for (auto at = paths.begin(); at != paths.end(); ++at)
    if (path == *at) {
      std::free(*at);
      paths.erase(at);
      return;
    }
}

}  // namespace vorpak
