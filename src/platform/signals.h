// Interrupt and terminate requests, and the one temporary file they must not leave behind.
//
// SDL 1.2 turns SIGINT and SIGTERM into quit events when it starts, and nothing here reads
// events, so without our own handlers Ctrl-C and kill would be ignored. The handlers remove
// the temporary file being written, if any, and then end the process by the same signal with
// its default action, so the parent sees the usual status.
//
// Limits: one temporary file at a time (the output files are written one after another);
// its path must be shorter than PATH_MAX, or it is not remembered and an interrupt leaves it.
#pragma once

#include <csignal>
#include <string>

namespace vorpak {

// Installs the handlers for SIGINT and SIGTERM, replacing whatever is there (SDL's included).
// Call it after SDL_Init; nothing restores the earlier handlers.
void installInterruptHandlers();

// Holds SIGINT and SIGTERM back while it lives; a request that arrives meanwhile is acted on
// when it goes. Lets a caller create or rename a file and note that in one step.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;
};

// The file an interrupt must remove, and the end of that duty. Call both inside InterruptsHeld,
// together with the creation and the rename or removal of the file.
void noteTemporaryFile(const std::string& path);
void forgetTemporaryFile();

}  // namespace vorpak
