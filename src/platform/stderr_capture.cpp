/*
 * Moves descriptor 2 itself with dup2, so text is caught whether it comes through stdio or
 * straight from write(). saved_ holds a duplicate of the old target and steers the other methods:
 * while it is -1, after a failed setup, take() returns nothing and the destructor restores
 * nothing.
 */
#include "platform/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorpak {

StderrCapture::StderrCapture(Keep keep) {
  int sink = -1;
  if (keep == Keep::Messages) {
    file_ = std::tmpfile();
    if (!file_) return;
    sink = fileno(file_);
  } else {
    sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) return;
  }
  // Text still buffered from before belongs to the old target.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  if (saved_ >= 0 && dup2(sink, STDERR_FILENO) < 0) {
    close(saved_);
    saved_ = -1;
  }
  if (!file_) close(sink);
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  if (file_) std::fclose(file_);
}

std::string StderrCapture::take() {
  if (saved_ < 0 || !file_) return {};
  std::fflush(stderr);
  // The writers share the descriptor, so its offset tells whether anyone said anything.
  if (lseek(fileno(file_), 0, SEEK_CUR) <= 0) return {};
  std::string text;
  std::rewind(file_);
  for (int c; (c = std::fgetc(file_)) != EOF;) text += c == '\n' ? ' ' : static_cast<char>(c);
  // ftruncate leaves the shared offset alone, so without this rewind the next message would land
  // behind a gap of NUL bytes.
  std::rewind(file_);
  if (ftruncate(fileno(file_), 0) != 0) text += " (decoder messages could not be cleared)";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace vorpak
