// A progress bar for long phases (loading, compressing), drawn on standard error only.
//
// It is drawn only when its file descriptor is a terminal and the caller allows it (--quiet
// does not), and for a phase only once the phase is long enough: at once when the caller says
// the phase is large (loading at least kEagerImages images), else once it has run kDelay.
// It redraws at most every kRedraw, always on one line ("\r", then "\x1b[K" to clear what is
// left), and a finished phase erases its line, so the terminal shows what it showed before.
// The prefix is the text already on the line (what standard output printed without a line
// end, when that is the same terminal): the bar repeats it, so the line reads on.
//
// The bar writes to its own duplicate of the descriptor, taken when it is made, so it still
// reaches the terminal while the loading threads send descriptor 2 to /dev/null.
//
// advance() may be called from any thread; drawing takes a lock that a caller never waits
// for (a busy draw is skipped). Writes go straight to the descriptor with write(2); a failed
// write turns the bar off and is otherwise ignored (it is decoration).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace run {

// How a phase counts its work: in steps a user knows (images: "done/total"), or in units that
// mean nothing to a user (bytes, passes of an encoder), shown as a share ("42%").
enum class ProgressCount { Steps, Percent };

// One frame of the bar, at most columns - 1 characters wide so it never wraps:
//   "<prefix><label> [#######.......] done/total"   (or "... NN%", rounded down)
// The bar's width is what is left after the texts (at least 10); with fewer columns than the
// texts need, the line is cut at columns - 1.
std::string progressBarLine(std::string_view prefix, std::string_view label, uint64_t done, uint64_t total,
                            int columns, ProgressCount count = ProgressCount::Steps);

class ProgressBar {
 public:
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kRedraw{100};
  static constexpr uint64_t kEagerImages = 1000;

  // enabled: the caller allows a bar (not --quiet); it is still drawn only when fd is a terminal.
  ProgressBar(int fd, bool enabled);
  ~ProgressBar();  // erases a bar still shown
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool active() const { return active_; }

  // Begins a phase of total steps; showAtOnce skips the delay.
  void start(std::string_view prefix, std::string_view label, uint64_t total, bool showAtOnce,
             ProgressCount count = ProgressCount::Steps);
  // done steps of the phase are complete (monotonic: a smaller count than before is ignored).
  void advance(uint64_t done);
  // One more step complete.
  void step();
  // Ends the phase, erasing the bar if it was drawn.
  void finish();

 private:
  void draw(uint64_t done);
  void put(const std::string& text);

  int fd_;
  std::atomic<bool> active_;
  std::mutex drawing_;
  std::string prefix_, label_;
  uint64_t total_ = 0;
  bool eager_ = false;
  ProgressCount count_ = ProgressCount::Steps;
  bool shown_ = false;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> done_{0};
  std::chrono::steady_clock::time_point started_{}, lastDraw_{};
};

}  // namespace run
