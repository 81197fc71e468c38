// The fast-iteration options end to end, through the built binary: --if-changed skips only when
// nothing that matters changed, --watch rebuilds on saves and survives bad ones, and the
// progress bar shows on a terminal (a pseudo-terminal here) and nowhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "cli/cli.h"
#include "platform/error.h"
#include "run/iterate.h"
#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunResult;

// Size and time of every file in a folder, to tell whether a run touched any.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> filesIn(const fs::path& dir) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
  return out;
}

struct Project {
  fixtures::TempDir tmp;
  fs::path art = tmp / "art", out = tmp / "out";
  Project() {
    fs::create_directories(art);
    fs::create_directories(out);
    fixtures::writeSprites(art, fixtures::gameSprites());
  }
  RunResult pack(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--if-changed", "--format", "json-hash", "--output",
                                     out.string(),   "--name",   "s",         "--recursive"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(art.string());
    return fixtures::runVorpak(args, tmp.path());
  }
};

TEST(IterateOptions, ParseAsFlagsAndStayOutOfTheRecordedArguments) {
  const vorpak::Options o = cli::parseOptions(
      {"vorpak", "--WATCH", "-p", "2", "--if-changed", "--Quiet", "--preview", "--name", "s", "art"});
  EXPECT_TRUE(o.iterate.watch && o.iterate.ifChanged && o.iterate.quiet && o.data.preview);
  EXPECT_EQ(o.iterate.outputArguments,
            (std::vector<std::string>{"-p", "2", "--preview", "--name", "s", "art"}));
  const vorpak::Options plain = cli::parseOptions({"vorpak", "art"});
  EXPECT_FALSE(plain.iterate.watch || plain.iterate.ifChanged || plain.iterate.quiet || plain.data.preview);
  for (const char* bad : {"--watch=1", "--if-changed=yes", "--quiet=", "--preview=x"}) {
    try {
      cli::parseOptions({"vorpak", bad, "art"});
      ADD_FAILURE() << bad << " was taken";
    } catch (const vorpak::Error& e) {
      EXPECT_NE(e.message.find("takes no value"), std::string::npos) << e.message;
    }
  }
}

bool skipped(const RunResult& r) {
  return r.status == 0 && r.out.rfind("Up to date: ", 0) == 0 && r.out.find('\n') == r.out.size() - 1;
}

TEST(IfChanged, SkipsOnlyWhenInputsOptionsAndOutputsAreAsRecorded) {
  struct Case {
    const char* what;
    std::function<void(Project&)> change;
    std::vector<std::string> extra;
    bool skips;
  };
  const fixtures::Bytes otherPng = fixtures::makeRgbaPng(3, 3, fixtures::patternRgba(3, 3, 9));
  const std::vector<Case> cases = {
      {"nothing changed", [](Project&) {}, {}, true},
      {"an input rewritten with the same bytes",
       [](Project& p) { fixtures::writeFile(p.art / "coin.png", fixtures::readFile(p.art / "coin.png")); },
       {},
       true},
      {"an input's content changed",
       [&](Project& p) { fixtures::writeFile(p.art / "coin.png", otherPng); },
       {},
       false},
      {"an input added in a subfolder",
       [&](Project& p) { fixtures::writeFile(p.art / "fx/new.png", otherPng); },
       {},
       false},
      {"an input removed", [](Project& p) { fs::remove(p.art / "hero_idle.png"); }, {}, false},
      {"an output removed", [](Project& p) { fs::remove(p.out / "s.json"); }, {}, false},
      {"an output rewritten", [](Project& p) { fixtures::writeFile(p.out / "s_atlas.png", {1}); }, {}, false},
      {"the manifest damaged",
       [](Project& p) { fixtures::writeFile(p.out / "s.vorpak-manifest", {'x'}); },
       {},
       false},
      {"other options", [](Project&) {}, {"-p", "3"}, false},
  };
  for (const Case& c : cases) {
    Project p;
    const RunResult first = p.pack();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_FALSE(skipped(first)) << first.out;
    ASSERT_TRUE(fs::exists(p.out / "s.vorpak-manifest"));
    c.change(p);
    const auto before = filesIn(p.out);
    const RunResult second = p.pack(c.extra);
    ASSERT_EQ(second.status, 0) << c.what << "\n" << second.err;
    EXPECT_EQ(skipped(second), c.skips) << c.what << "\n" << second.out;
    EXPECT_EQ(second.err, "") << c.what;
    if (c.skips) {
      // Outputs stay as they were (the manifest alone may be refreshed).
      auto after = filesIn(p.out);
      auto was = before;
      was.erase("s.vorpak-manifest");
      after.erase("s.vorpak-manifest");
      EXPECT_EQ(after, was) << c.what;
    } else {
      // A rebuild is a whole ordinary run, and the next run skips again.
      EXPECT_NE(second.out.find("Complete: "), std::string::npos) << c.what;
      EXPECT_TRUE(skipped(p.pack(c.extra))) << c.what;
    }
  }
}

TEST(IfChanged, AFailedRunLeavesNoManifestAndTheNextRunBuilds) {
  Project p;
  fixtures::writeFile(p.art / "broken.png", {0x89, 'P', 'N', 'G'});
  const RunResult failed = p.pack();
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("broken.png"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(p.out / "s.vorpak-manifest"));
  fs::remove(p.art / "broken.png");
  const RunResult built = p.pack();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_FALSE(skipped(built));
  EXPECT_TRUE(skipped(p.pack()));
}

// The user's own files a run reads (the pivots file, a template) are inputs like the images:
// an edit rebuilds, a deleted one fails naming it, and the manifest lists them.
TEST(IfChanged, ThePivotsFileAndTemplatesAreInputs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& pivots, const fs::path& tmpl)> change;
    bool fails;
    std::string expect;  // in s_t.txt after the rebuild
  };
  const std::vector<Case> cases = {
      {"the pivots file edited",
       [](const fs::path& pivots, const fs::path&) {
         const std::string text = "coin.png,0.25,0.75\n";
         fixtures::writeFile(pivots, fixtures::Bytes(text.begin(), text.end()));
       },
       false, "coin.png 0.25 0.75;"},
      {"the template edited",
       [](const fs::path&, const fs::path& tmpl) {
         const std::string text = "{{#frames}}{{name}}!{{/frames}}";
         fixtures::writeFile(tmpl, fixtures::Bytes(text.begin(), text.end()));
       },
       false, "coin.png!"},
      {"the pivots file deleted", [](const fs::path& pivots, const fs::path&) { fs::remove(pivots); }, true,
       "pivots.txt"},
      {"the template deleted", [](const fs::path&, const fs::path& tmpl) { fs::remove(tmpl); }, true,
       "t.txt.mustache"},
  };
  for (const Case& c : cases) {
    Project p;
    const fs::path pivots = p.tmp / "pivots.txt", tmpl = p.tmp / "t.txt.mustache";
    const std::string pivotText = "coin.png,0.5,0.5\n";
    const std::string templateText = "{{#frames}}{{name}} {{#pivot}}{{x}} {{y}}{{/pivot}};{{/frames}}";
    fixtures::writeFile(pivots, fixtures::Bytes(pivotText.begin(), pivotText.end()));
    fixtures::writeFile(tmpl, fixtures::Bytes(templateText.begin(), templateText.end()));
    const std::vector<std::string> extra = {"--pivots", pivots.string(), "--template", tmpl.string()};
    const RunResult first = p.pack(extra);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string manifest = fixtures::readText(p.out / "s.vorpak-manifest");
    EXPECT_NE(manifest.find(pivots.string() + "\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(tmpl.string() + "\n"), std::string::npos) << manifest;
    ASSERT_TRUE(skipped(p.pack(extra)));
    c.change(pivots, tmpl);
    const RunResult second = p.pack(extra);
    EXPECT_FALSE(skipped(second)) << c.what << "\n" << second.out;
    if (c.fails) {
      EXPECT_EQ(second.status, 1) << c.what;
      EXPECT_NE(second.err.find(c.expect), std::string::npos) << c.what << "\n" << second.err;
    } else {
      EXPECT_EQ(second.status, 0) << c.what << "\n" << second.err;
      EXPECT_NE(fixtures::readText(p.out / "s_t.txt").find(c.expect), std::string::npos)
          << c.what << "\n"
          << fixtures::readText(p.out / "s_t.txt");
    }
  }
}

// A process with its standard output and error on pipes, read line by line.
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& cwd) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    pid_ = fixtures::startVorpak(args, cwd, [&] {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
    });
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The next whole line of standard output, or "" when none came in time or the output ended.
  // Standard error is collected meanwhile.
  std::string line(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const size_t nl = outText_.find('\n'); nl != std::string::npos) {
        std::string text = outText_.substr(0, nl);
        outText_.erase(0, nl + 1);
        return text;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return "";
    }
  }
  // Lines until one starts with prefix (that one included); "" lines mean it never came.
  std::string lineStartingWith(const std::string& prefix) {
    for (std::string l = line(); !l.empty() || outOpen_; l = line()) {
      if (l.rfind(prefix, 0) == 0) return l;
      if (l.empty()) return "";
    }
    return "";
  }
  const std::string& err() const { return errText_; }
  pid_t pid() const { return pid_; }
  // Waits for the end; the raw status from waitpid.
  int wait() {
    while (pump(1000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  // Reads what is there within ms; false once standard output has ended or nothing came.
  bool pump(int ms) {
    pollfd fds[2] = {{outOpen_ ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
    if (!outOpen_ && !errOpen_) return false;
    if (poll(fds, 2, ms) <= 0) return false;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0)
        (k == 0 ? outOpen_ : errOpen_) = false;
      else
        (k == 0 ? outText_ : errText_).append(buffer, static_cast<size_t>(got));
    }
    return outOpen_ || errOpen_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool outOpen_ = true, errOpen_ = true, reaped_ = false;
  std::string outText_, errText_;
};

TEST(Watch, RebuildsOnSavesSurvivesBadFilesIgnoresItsOwnOutputsAndEndsOnCtrlC) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art";
  fs::create_directories(art);
  fixtures::writeSprites(art, fixtures::gameSprites());
  // The outputs go into the watched tree itself: they must not set off rebuilds.
  Child watch({"--watch", "--recursive", "--format", "json-hash", "--output", art.string(), "--name", "s",
               art.string()},
              tmp.path());
  ASSERT_NE(watch.lineStartingWith("Watching "), "") << watch.err();
  const fs::path data = art / "s.json";
  ASSERT_TRUE(fs::exists(data));
  // Give a rebuild set off by the outputs a chance to show before the first save.
  EXPECT_EQ(watch.line(std::chrono::seconds(2)), "") << "a rebuild nobody asked for";

  // A save rebuilds: the new picture, in a folder made after the watch began, is in the data.
  fs::create_directories(art / "later" / "deeper");
  fixtures::writeFile(art / "later" / "deeper" / "new.png",
                      fixtures::makeRgbaPng(5, 6, fixtures::patternRgba(5, 6, 1)));
  std::string rebuilt = watch.lineStartingWith("[");
  ASSERT_NE(rebuilt.find("Rebuilt in "), std::string::npos) << rebuilt << watch.err();
  if (fixtures::readText(data).find("later/deeper/new.png") == std::string::npos) {
    // The folder may have come in its own burst, before the picture in it: one more rebuild.
    rebuilt = watch.lineStartingWith("[");
    ASSERT_NE(rebuilt.find("Rebuilt in "), std::string::npos) << rebuilt << watch.err();
  }
  EXPECT_NE(fixtures::readText(data).find("\"later/deeper/new.png\""), std::string::npos);
  EXPECT_EQ(fixtures::readText(data).find("\"s_atlas.png\": {"), std::string::npos)
      << "the atlas packed itself";

  // A half-written file: the usual report, the outputs untouched, the watch goes on.
  const auto before = filesIn(art);
  fixtures::writeFile(art / "coin.png", {0x89, 'P', 'N', 'G', '\r', '\n'});
  const std::string failed = watch.lineStartingWith("[");
  EXPECT_NE(failed.find("Rebuild failed"), std::string::npos) << failed;
  while (watch.err().find("coin.png") == std::string::npos && watch.pump(1000)) {
  }
  EXPECT_NE(watch.err().find("coin.png"), std::string::npos) << watch.err();
  auto after = filesIn(art);
  after.erase("coin.png");
  auto was = before;
  was.erase("coin.png");
  EXPECT_EQ(after, was) << "a failed rebuild changed the outputs";

  // The next good save rebuilds.
  fixtures::writeFile(art / "coin.png", fixtures::makeRgbaPng(4, 4, fixtures::patternRgba(4, 4, 2)));
  rebuilt = watch.lineStartingWith("[");
  EXPECT_NE(rebuilt.find("Rebuilt in "), std::string::npos) << rebuilt << watch.err();

  kill(watch.pid(), SIGINT);
  const int status = watch.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// The watch rebuilds when a template it reads is saved, and a remade output folder inside the
// watched tree does not set it rebuilding its own files over and over.
TEST(Watch, RebuildsForItsTemplateAndNotForItsOwnRemadeFolder) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = art / "out", tmpl = tmp / "t.txt.mustache";
  fs::create_directories(out);
  fixtures::writeSprites(art, fixtures::gameSprites());
  const auto writeTemplate = [&](const std::string& text) {
    fixtures::writeFile(tmpl, fixtures::Bytes(text.begin(), text.end()));
  };
  writeTemplate("first {{pageCount}}");
  Child watch({"--watch", "--recursive", "--template", tmpl.string(), "--output", out.string(), "--name", "s",
               art.string()},
              tmp.path());
  ASSERT_NE(watch.lineStartingWith("Watching "), "") << watch.err();
  ASSERT_EQ(fixtures::readText(out / "s_t.txt"), "first 1");

  writeTemplate("second {{pageCount}}");
  const std::string rebuilt = watch.lineStartingWith("[");
  ASSERT_NE(rebuilt.find("Rebuilt in "), std::string::npos) << rebuilt << watch.err();
  EXPECT_EQ(fixtures::readText(out / "s_t.txt"), "second 1");

  fs::remove_all(out);
  fs::create_directories(out);
  // The new folder may set off one rebuild (a folder came); after that the watch is still.
  int rebuilds = 0;
  for (std::string l = watch.line(std::chrono::seconds(3)); !l.empty();
       l = watch.line(std::chrono::seconds(3)))
    if (++rebuilds > 3) break;
  EXPECT_LE(rebuilds, 1) << "the watch keeps rebuilding its own files";
  kill(watch.pid(), SIGINT);
  watch.wait();
}

// A rebuild that fails with anything thrown is one failed rebuild: the watch goes on.
TEST(Watch, AnyFailureOfARebuildIsReportedAndTheWatchGoesOn) {
  run::Reporter said;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool bad = run::rebuildReported(said, []() -> run::Built { throw std::bad_alloc(); });
  const bool odd =
      run::rebuildReported(said, []() -> run::Built { throw std::runtime_error("something odd"); });
  const bool good = run::rebuildReported(said, [] { return run::Built{false, 3, 1, {}}; });
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(bad);
  EXPECT_FALSE(odd);
  EXPECT_TRUE(good);
  EXPECT_NE(out.find("Rebuild failed after"), std::string::npos) << out;
  EXPECT_NE(out.find("Rebuilt in "), std::string::npos) << out;
  EXPECT_NE(err.find("Out of memory"), std::string::npos) << err;
  EXPECT_NE(err.find("something odd"), std::string::npos) << err;
}

// Runs vorpak with standard error on a pseudo-terminal and standard output on a pipe.
struct TerminalRun {
  int status = -1;
  std::string out, terminal;
};

TerminalRun runOnTerminal(const std::vector<std::string>& args, const fs::path& cwd) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  // The terminal becomes the child's controlling one and its standard streams, then standard
  // output moves to the pipe.
  const pid_t pid = fixtures::startVorpak(args, cwd, [&] {
    close(master);
    if (login_tty(slave) != 0) _exit(126);
    dup2(out[1], 1);
    close(out[0]);
  });
  close(slave);
  close(out[1]);
  TerminalRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, 120000) <= 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        fds[k].fd = -1;  // the terminal's end reads EIO once the child is gone
        --open;
      } else {
        (k == 0 ? run.out : run.terminal).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(out[0]);
  close(master);
  run.status = fixtures::waitStatus(pid);
  return run;
}

TEST(ProgressBarRun, ShowsOnATerminalForALargeSetNeverOnStdoutAndNotWithQuiet) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "many";
  fs::create_directories(art);
  for (int k = 0; k < 1200; ++k) {  // above the count that shows the bar at once
    std::string name = "s";
    name.append(std::to_string(k)).append(".png");
    fixtures::writeFile(
        art / name,
        fixtures::makeRgbaPng(2 + k % 5, 3, fixtures::patternRgba(2 + k % 5, 3, static_cast<uint8_t>(k))));
  }
  const RunResult plain = fixtures::runVorpak({art.string()}, tmp.path());
  ASSERT_EQ(plain.status, 0) << plain.err;

  const TerminalRun shown = runOnTerminal({art.string()}, tmp.path());
  EXPECT_EQ(shown.status, 0) << shown.terminal;
  EXPECT_EQ(shown.out, plain.out) << "the bar changed standard output";
  EXPECT_NE(shown.terminal.find("Loading"), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("/1200"), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("\x1b[K"), std::string::npos) << "the bar is not erased";

  const TerminalRun quiet = runOnTerminal({"--quiet", art.string()}, tmp.path());
  EXPECT_EQ(quiet.status, 0) << quiet.terminal;
  EXPECT_EQ(quiet.out, plain.out) << "--quiet changed standard output";
  EXPECT_EQ(quiet.terminal, "") << "something on the terminal with --quiet";
}

// The slow encoders show the bar too, as a share of the work, and standard output is the same.
TEST(ProgressBarRun, ShowsWhileASlowEncoderRuns) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art";
  fs::create_directories(art);
  // Large enough that encoding it takes well over the bar's delay even while the image loads.
  fixtures::Bytes noise(2048 * 1024 * 4);
  uint32_t state = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  fixtures::writeFile(art / "noise.png", fixtures::makeRgbaPng(2048, 1024, noise));
  // On two threads the encoding takes a second or more on any machine; on all of a large
  // machine's cores it can end before the bar's delay.
  struct TwoThreads {
    TwoThreads() { setenv("VORPAK_THREADS", "2", 1); }
    ~TwoThreads() { unsetenv("VORPAK_THREADS"); }
  } twoThreads;
  const std::vector<std::string> args = {"--optimize=max", art.string()};
  const RunResult plain = fixtures::runVorpak(args, tmp.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const TerminalRun shown = runOnTerminal(args, tmp.path());
  EXPECT_EQ(shown.status, 0) << shown.terminal;
  EXPECT_EQ(shown.out, plain.out) << "the bar changed standard output";
  EXPECT_TRUE(std::regex_search(shown.terminal, std::regex("Compressing \\[[#.]+\\] [0-9]+%")))
      << shown.terminal;
}

// Companions (--companion) are inputs: a saved normal map rebuilds, and the companion pages
// written into the watched folder set off nothing.
TEST(Watch, CountsCompanionsAndNotTheirPages) {
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art";
  fs::create_directories(art);
  fixtures::writeFile(art / "a.png", fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, 1)));
  fixtures::writeFile(art / "a_n.png", fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, 2)));
  Child watch({"--watch", "--companion", "_n", "--output", art.string(), "--name", "s", art.string()},
              tmp.path());
  ASSERT_NE(watch.lineStartingWith("Watching "), "") << watch.err();
  ASSERT_TRUE(fs::exists(art / "s_n_atlas.png"));
  EXPECT_EQ(watch.line(std::chrono::seconds(2)), "") << "a rebuild nobody asked for";
  const fixtures::Bytes before = fixtures::readFile(art / "s_n_atlas.png");
  fixtures::writeFile(art / "a_n.png", fixtures::makeRgbaPng(5, 4, fixtures::patternRgba(5, 4, 3)));
  const std::string rebuilt = watch.lineStartingWith("[");
  EXPECT_NE(rebuilt.find("Rebuilt in "), std::string::npos) << rebuilt << watch.err();
  EXPECT_NE(fixtures::readFile(art / "s_n_atlas.png"), before);
  kill(watch.pid(), SIGINT);
  watch.wait();
}

}  // namespace
