// The one way the program keeps other libraries' complaints off the terminal: standard error
// redirected, at the descriptor level, for as long as a StderrCapture lives.
//
// Keep::Messages sends it to a scratch file whose text take() hands back (the decoder names
// libpng's own reason in its error); Keep::Nothing sends it to /dev/null (the loading threads,
// whose failed entry is decoded again alone under a Messages capture). When the redirection
// cannot be arranged, stderr stays as it was and active() says so. Captures nest: each gives
// back what it found. Not for use from two threads at once.
#pragma once

#include <cstdio>
#include <string>

namespace vorpak {

class StderrCapture {
 public:
  enum class Keep { Messages, Nothing };

  explicit StderrCapture(Keep keep);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  bool active() const { return saved_ >= 0; }

  // What was written to stderr since the last call, line ends made spaces and trailing
  // spaces dropped; then forgets it. Empty with Keep::Nothing.
  std::string take();

 private:
  std::FILE* file_ = nullptr;  // the scratch file of Keep::Messages
  int saved_ = -1;             // the stderr to give back
};

}  // namespace vorpak
