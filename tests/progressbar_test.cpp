// The progress bar: its line fits the terminal, and it draws on a terminal only, at once for a
// large phase, and leaves the line as it found it.
#include "run/progressbar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

TEST(ProgressBar, LineFitsTheColumnsAndShowsTheShareDone) {
  struct Case {
    uint64_t done, total;
    int columns;
    std::string count;
  };
  const Case cases[] = {
      {0, 10, 31, "0/10"},   {5, 10, 31, "5/10"},
      {10, 10, 31, "10/10"}, {12, 10, 31, "10/10"},  // more steps than announced
      {0, 0, 31, "0/0"},     {1, 3, 200, "1/3"},
  };
  for (const Case& c : cases) {
    const std::string line = run::progressBarLine("", "Load", c.done, c.total, c.columns);
    EXPECT_LE(line.size(), static_cast<size_t>(c.columns - 1));
    EXPECT_EQ(line.substr(0, 5), "Load ");
    EXPECT_EQ(line.size(), static_cast<size_t>(c.columns - 1)) << "the bar takes the room left";
    EXPECT_EQ(line.substr(line.find(']')), "] " + c.count) << line;
    const std::string bar = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
    const size_t hashes = std::count(bar.begin(), bar.end(), '#');
    EXPECT_EQ(hashes, c.total == 0 ? bar.size() : bar.size() * std::min(c.done, c.total) / c.total) << line;
  }
  // A narrow terminal cuts the line rather than letting it wrap; the prefix comes first.
  const std::string narrow = run::progressBarLine("Loading images .. ", "Load", 3, 9, 20);
  EXPECT_EQ(narrow.size(), 19u);
  EXPECT_EQ(narrow.substr(0, 18), "Loading images .. ");
}

// Work measured in bytes shows as a share: a user reads 21%, not 58720256/268443648.
TEST(ProgressBar, APhaseOfBytesShowsAPercentage) {
  struct Case {
    uint64_t done, total;
    std::string shown;
  };
  const Case cases[] = {
      {58720256, 268443648, "21%"}, {0, 5, "0%"}, {5, 5, "100%"}, {7, 5, "100%"}, {0, 0, "100%"}};
  for (const Case& c : cases) {
    const std::string line =
        run::progressBarLine("", "Compressing", c.done, c.total, 40, run::ProgressCount::Percent);
    EXPECT_EQ(line.size(), 39u) << line;
    EXPECT_EQ(line.substr(line.find(']')), "] " + c.shown) << line;
  }
}

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

TEST(ProgressBar, DrawsOnATerminalOnlyAndErasesItself) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    run::ProgressBar bar(slave, true);
    ASSERT_TRUE(bar.active());
    bar.start("Loading images .. ", "Loading", 2000, true);
    bar.step();
    bar.finish();
    // Not large and not long: never drawn.
    bar.start("", "Compressing", 10, false);
    bar.advance(10);
    bar.finish();
  }
  const std::string seen = readAll(master);
  EXPECT_NE(seen.find("\rLoading images .. Loading ["), std::string::npos) << seen;
  EXPECT_NE(seen.find("] 1/2000"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Compressing"), std::string::npos) << seen;
  // Ends with the line cleared and the text that was on it put back.
  const std::string tail = "\r\x1b[KLoading images .. ";
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail);

  run::ProgressBar quiet(slave, false);
  EXPECT_FALSE(quiet.active());
  close(slave);
  close(master);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  run::ProgressBar piped(pipeEnds[1], true);
  EXPECT_FALSE(piped.active()) << "a pipe is no terminal";
  piped.start("", "Loading", 5000, true);
  piped.step();
  piped.finish();
  close(pipeEnds[1]);
  char byte;
  EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "something was written to a pipe";
  close(pipeEnds[0]);
}

}  // namespace
