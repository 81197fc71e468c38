// Interrupt and terminate requests, and the temporary files they must not leave behind.
//
// SDL 1.2 turns SIGINT and SIGTERM into quit events when it starts, and nothing here reads
// events, so without our own handlers Ctrl-C and kill would be ignored. The handlers remove
// every temporary file noted and not yet forgotten (the one being written, and the finished
// ones waiting to be renamed into place together), and then end the process by the same
// signal with its default action, so the parent sees the usual status.
//
// Limits: the list is changed only while the signals are held, and the handler must run on
// the thread that changes it; helper threads (threads.h) start with the signals blocked, so
// they are delivered to the main thread, which writes the output files.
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

// A file an interrupt must remove, and the end of that duty. Call both inside InterruptsHeld,
// together with the creation and the rename or removal of the file. Forgetting a path not
// noted does nothing.
void noteTemporaryFile(const std::string& path);
void forgetTemporaryFile(const std::string& path);

}  // namespace vorpak
