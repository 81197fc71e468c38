/*
 * Formats one-line progress frames and draws them on a terminal, taking counts from several
 * threads. start() fills the phase's fields under the lock and sets running_ last; advance() and
 * step() raise the atomic count and hand it to draw(), which drops frames that come too early or
 * find the lock taken. finish() waits for the lock, then erases.
 */
#include "run/progressbar.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace run {

std::string progressBarLine(std::string_view prefix, std::string_view label, uint64_t done, uint64_t total,
                            int columns, ProgressCount counting) {
  done = std::min(done, total);
  const std::string count = counting == ProgressCount::Steps
                                ? std::to_string(done) + "/" + std::to_string(total)
                                : std::to_string(total == 0 ? 100 : done * 100 / total) + "%";
  std::string line(prefix);
  line.append(label).append(" [");
  const int limit = std::max(columns - 1, 1);
  const int fixed = static_cast<int>(line.size() + 2 + count.size());
  // With 80 columns, no prefix, label "Compressing" and 42 of 100 as a percentage, limit is 79 and
  // fixed 18, so width is 61 and 25 cells are filled.
  const int width = std::max(limit - fixed, 10);
  // Share of the bar done, rounded down: a full bar means every step is done.
  const auto filled = static_cast<int>(total == 0 ? width : static_cast<uint64_t>(width) * done / total);
  line.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(width - filled), '.');
  line.append("] ").append(count);
  if (static_cast<int>(line.size()) > limit) line.resize(static_cast<size_t>(limit));
  return line;
}

// The copy is numbered 3 or higher, so it never takes a standard stream's place. active_ reads
// fd_, which must stay declared before it.
ProgressBar::ProgressBar(int fd, bool enabled)
    : fd_(enabled && isatty(fd) == 1 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1), active_(fd_ >= 0) {}

ProgressBar::~ProgressBar() {
  finish();
  if (fd_ >= 0) ::close(fd_);
}

void ProgressBar::start(std::string_view prefix, std::string_view label, uint64_t total, bool showAtOnce,
                        ProgressCount count) {
  if (!active_) return;
  // Ends a phase still running; it must come before the lock, which finish() takes itself.
  finish();
  std::lock_guard lock(drawing_);
  prefix_ = prefix;
  label_ = label;
  total_ = total;
  eager_ = showAtOnce;
  count_ = count;
  shown_ = false;
  done_ = 0;
  started_ = std::chrono::steady_clock::now();
  running_ = true;
}

void ProgressBar::advance(uint64_t done) {
  if (!running_) return;
  uint64_t seen = done_.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored an equal or
  // higher count.
  while (seen < done && !done_.compare_exchange_weak(seen, done)) {
  }
  draw(done_.load());
}

void ProgressBar::step() {
  if (!running_) return;
  draw(done_.fetch_add(1) + 1);
}

void ProgressBar::finish() {
  if (!running_) return;
  std::lock_guard lock(drawing_);
  running_ = false;
  if (shown_) put("\r\x1b[K" + prefix_);
  shown_ = false;
}

void ProgressBar::draw(uint64_t done) {
  std::unique_lock lock(drawing_, std::try_to_lock);
  // running_ is tested again under the lock, since finish() may have ended the phase after the
  // caller's own test.
  if (!lock.owns_lock() || !running_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ && !eager_ && now - started_ < kDelay) return;
  if (shown_ && now - lastDraw_ < kRedraw) return;
  winsize size{};
  const int columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  std::string frame(1, '\r');
  frame.append(progressBarLine(prefix_, label_, done, total_, columns, count_)).append("\x1b[K");
  put(frame);
  shown_ = true;
  lastDraw_ = now;
}

void ProgressBar::put(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t wrote = ::write(fd_, text.data() + at, text.size() - at);
    // An interrupted write is retried, and a partial one goes on from at.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      active_ = false;
      running_ = false;
      return;
    }
    at += static_cast<size_t>(wrote);
  }
}

}  // namespace run
