#include "platform/signals.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorpak {

namespace {

// Written only while the signals are held, read only by the handler.
char temporaryPath[PATH_MAX];
volatile sig_atomic_t haveTemporary = 0;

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
  if (haveTemporary) unlink(temporaryPath);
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
  if (path.size() >= sizeof temporaryPath) return;
  std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
  haveTemporary = 1;
}

void forgetTemporaryFile() { haveTemporary = 0; }

}  // namespace vorpak
