// What the machine can do to a run: inputs that are not regular files, inputs cut short, a
// Ctrl-C or a kill at any moment, a full disk, and directories where outputs should go. Every
// run here has a time limit, so a hang shows as a failure instead of stalling the suite, and
// every case checks what is left in the working directory: no partial or temporary file, and
// an earlier file of an output's name either untouched or replaced by a complete one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/load.h"
#include "input/media.h"
#include "platform/error.h"
#include "support/encoders.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using encoders::Bytes;
using encoders::Picture;
using encoders::Rgba;
using fixtures::TempDir;
using fixtures::writeFile;
using std::chrono::milliseconds;

const std::vector<std::string> kOutputs = {"in_atlas.png", "in_assign.csv", "in_assign.vorp"};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// How a run ended.
struct Outcome {
  bool timedOut = false;  // killed by the test after its time limit
  int exitCode = -1;      // when it exited
  int signal = 0;         // when a signal ended it
  std::string out, err;

  std::string describe() const {
    if (timedOut) return "still running at the time limit (killed)";
    if (signal) return "ended by signal " + std::to_string(signal);
    return "exit " + std::to_string(exitCode) + (err.empty() ? "" : ": " + firstLine(err));
  }
};

// The built vorpak as a child process whose output is collected and whose end is bounded in
// time. A traced child stops after its exec, under this process's ptrace.
class Vorpak {
 public:
  Vorpak(const std::vector<std::string>& args, const fs::path& cwd, bool traced = false) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = fixtures::startVorpak(args, cwd, [&] {
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
      if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    });
    close(outPipe[1]);
    close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
  }
  ~Vorpak() {
    if (running_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  Vorpak(const Vorpak&) = delete;
  Vorpak& operator=(const Vorpak&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return outcome_.out; }

  // Collects output until stdout holds text; false when the limit passes or the output ends first.
  bool awaitOutput(const std::string& text, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (outcome_.out.find(text) == std::string::npos) {
      if (fds_[0] < 0 || Clock::now() >= deadline) return false;
      pump(deadline);
    }
    return true;
  }

  // Collects output until the process has ended; past the limit it is killed.
  Outcome finish(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running_) {
      pump(std::min(deadline, Clock::now() + milliseconds(10)));
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        running_ = false;
        if (WIFEXITED(status)) outcome_.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
      } else if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        running_ = false;
        outcome_.timedOut = true;
      }
    }
    while (fds_[0] >= 0 || fds_[1] >= 0) pump(Clock::now() + milliseconds(100));
    return outcome_;
  }

  // For the tracer: the child has been reaped elsewhere.
  void ended(int status) {
    running_ = false;
    if (WIFEXITED(status)) outcome_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  }

 private:
  // One wait for output, reading what came; a closed pipe is dropped.
  void pump(Clock::time_point until) {
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    const auto wait = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (poll(fds, 2, static_cast<int>(std::max<int64_t>(wait, 0))) <= 0) return;
    std::string* sinks[2] = {&outcome_.out, &outcome_.err};
    for (int k = 0; k < 2; ++k) {
      if (fds_[k] < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t got = read(fds_[k], buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds_[k]);
        fds_[k] = -1;
      }
    }
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  bool running_ = true;
  Outcome outcome_;
};

Outcome runWithin(const std::vector<std::string>& args, const fs::path& cwd, milliseconds limit) {
  Vorpak run(args, cwd);
  return run.finish(limit);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Empty when dir holds only the entries in keep plus output files that are exactly one of the
// allowed versions (an old file left alone, or the complete new one); otherwise what is wrong.
std::string leftoverFault(const fs::path& dir, const std::set<std::string>& keep,
                          const std::map<std::string, std::vector<Bytes>>& allowed) {
  std::string fault;
  for (const auto& name : entries(dir)) {
    if (keep.count(name)) continue;
    const auto versions = allowed.find(name);
    if (versions == allowed.end()) {
      fault += " stray entry " + name + ";";
      continue;
    }
    if (!fs::is_regular_file(dir / name)) {
      fault += " " + name + " is not a regular file;";
      continue;
    }
    const Bytes content = fixtures::readFile(dir / name);
    if (std::find(versions->second.begin(), versions->second.end(), content) == versions->second.end())
      fault += " " + name + " is incomplete or wrong (" + std::to_string(content.size()) + " bytes);";
  }
  return fault;
}

Bytes smallPng() {
  Picture p{5, 4, {}};
  for (int k = 0; k < 20; ++k)
    p.pixels.push_back({static_cast<uint8_t>(k * 13), static_cast<uint8_t>(200 - k),
                        static_cast<uint8_t>(k * 7), static_cast<uint8_t>(255 - k)});
  return encoders::encodePng(p, {6, 8, false});
}

// The three outputs of a clean run over the given input directory.
std::map<std::string, Bytes> referenceOutputs(const std::function<void(const fs::path& in)>& makeInput) {
  TempDir work;
  fs::create_directory(work / "in");
  makeInput(work / "in");
  const Outcome r = runWithin({"in"}, work.path(), milliseconds(60000));
  if (r.exitCode != 0) throw std::runtime_error("reference run failed: " + r.describe());
  std::map<std::string, Bytes> out;
  for (const auto& name : kOutputs) out[name] = fixtures::readFile(work / name);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- entries that are not files

// An input entry that is a pipe or a device must end the run at once with an error that says
// what it is: opening a pipe without a writer waits forever, and a device never ends.
TEST(Reliability, PipesAndDevicesAmongTheInputsAreRefused) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const fs::path& in)> make;
    std::vector<std::string> kindWords;  // one of them must appear in the message
  };
  const std::vector<Case> cases = {
      {"named pipe",
       "a.png",
       [](const fs::path& in) { ASSERT_EQ(mkfifo((in / "a.png").c_str(), 0644), 0); },
       {"pipe", "fifo"}},
      {"symlink to /dev/zero",
       "z.png",
       [](const fs::path& in) { fs::create_symlink("/dev/zero", in / "z.png"); },
       {"character device"}},
      {"symlink to /dev/null",
       "n.bmp",
       [](const fs::path& in) { fs::create_symlink("/dev/null", in / "n.bmp"); },
       {"character device"}},
  };
  for (const auto& c : cases) {
    TempDir work;
    fs::create_directory(work / "in");
    writeFile(work / "in" / "ok.png", smallPng());
    c.make(work / "in");
    const Outcome r = runWithin({"in"}, work.path(), milliseconds(10000));
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.describe();
    const std::string head = firstLine(r.err);
    EXPECT_NE(head.find("Cannot load image `in/" + std::string(c.name) + "'"), std::string::npos)
        << c.what << ": " << head;
    EXPECT_TRUE(std::any_of(c.kindWords.begin(), c.kindWords.end(),
                            [&](const std::string& w) { return lower(head).find(w) != std::string::npos; }))
        << c.what << ": the message does not say what the entry is: " << head;
    EXPECT_EQ(entries(work.path()), std::set<std::string>{"in"}) << c.what;
  }
}

TEST(Reliability, SymlinkToARegularImageLoads) {
  TempDir work;
  fs::create_directory(work / "in");
  fs::create_directory(work / "elsewhere");
  writeFile(work / "elsewhere" / "real.png", smallPng());
  fs::create_symlink("../elsewhere/real.png", work / "in" / "z.png");
  const Outcome r = runWithin({"in"}, work.path(), milliseconds(10000));
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  EXPECT_NE(fixtures::readText(work / "in_assign.csv").find("\nz.png,1,1,5,4,0\r\n"), std::string::npos)
      << fixtures::readText(work / "in_assign.csv");
}

// ---------------------------------------------------------------- files cut short

// A BMP that ends early at any byte must be refused, not filled in with made-up pixels or a
// made-up size. Every cut goes through the load stage in this process; a few whole runs show
// that a refusal leaves nothing written.
TEST(Reliability, BmpCutAtAnyByteIsRefused) {
  struct Media {
    Media() { input::initMedia(); }
    ~Media() { input::quitMedia(); }
  } media;
  using encoders::BmpCompression;
  struct Case {
    const char* what;
    encoders::BmpFormat format;
  };
  const Case cases[] = {
      {"1-bit", {1, BmpCompression::Rgb, false, 0}},
      {"4-bit", {4, BmpCompression::Rgb, false, 0}},
      {"8-bit", {8, BmpCompression::Rgb, false, 0}},
      {"16-bit 5-6-5", {16, BmpCompression::Bitfields565, false, 0}},
      {"24-bit", {24, BmpCompression::Rgb, false, 0}},
      {"32-bit", {32, BmpCompression::Rgb, false, 0xFF}},
      {"8-bit RLE", {8, BmpCompression::Rle, false, 0}},
  };
  // Two colours, so even the 1-bit file holds the picture; 3 wide, so rows carry padding.
  const Rgba ink[2] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  const Picture picture{3, 2, {ink[0], ink[1], ink[1], ink[1], ink[0], ink[0]}};
  TempDir work;
  const std::string path = (work / "t.bmp").string();
  for (const Case& c : cases) {
    const Bytes whole = encoders::encodeBmp(picture, c.format);
    std::vector<std::string> accepted, otherwise;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      writeFile(path, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
      try {
        const vorpak::SpriteSheet sheet = input::loadImages({{"t.bmp", path}}, 0);
        // What it was taken for.
        const vorpak::Pixels& p = sheet.pixels.at(0);
        accepted.push_back(std::to_string(cut) + " as " + std::to_string(p.width) + "x" +
                           std::to_string(p.height));
      } catch (const vorpak::Error& e) {
        if (e.message.rfind("Cannot load image `" + path + "'", 0) != 0)
          otherwise.push_back(std::to_string(cut) + ": " + e.message);
      }
    }
    std::string accepts;
    for (const auto& a : accepted) accepts += " [" + a + "]";
    EXPECT_TRUE(accepted.empty()) << c.what << " (" << whole.size() << " bytes): " << accepted.size()
                                  << " cut lengths load (length [as width x height]):" << accepts;
    for (const auto& o : otherwise) ADD_FAILURE() << c.what << " cut at " << o;
  }
}

// The whole program on cut BMPs: refused with the file named, and nothing written.
TEST(Reliability, CutBmpRunsWriteNothing) {
  using encoders::BmpCompression;
  const Rgba ink[2] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  const Picture picture{3, 2, {ink[0], ink[1], ink[1], ink[1], ink[0], ink[0]}};
  for (const encoders::BmpFormat format : {encoders::BmpFormat{8, BmpCompression::Rle, false, 0},
                                           encoders::BmpFormat{24, BmpCompression::Rgb, false, 0}}) {
    const Bytes whole = encoders::encodeBmp(picture, format);
    // No header, the file header alone, and one byte short of the pixels.
    for (const size_t cut : {size_t{0}, size_t{14}, whole.size() - 1}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
      TempDir work;
      fs::create_directory(work / "in");
      writeFile(work / "in" / "t.bmp", Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
      const Outcome r = runWithin({"-n", "-p", "0", "in"}, work.path(), milliseconds(10000));
      EXPECT_EQ(r.exitCode, 1) << r.describe();
      EXPECT_NE(firstLine(r.err).find("Cannot load image `in/t.bmp'"), std::string::npos) << r.err;
      EXPECT_EQ(entries(work.path()), std::set<std::string>{"in"});
    }
  }
}

// ---------------------------------------------------------------- signals

namespace {

// Where a traced run is stopped to be sent its signal.
struct Moment {
  enum Kind { OpenInput, OpenOutput, WriteOutput } kind;
  int nth;  // for outputs: the nth file opened for writing in the working directory
  const char* what;
};

// The open flags of a system call that opens a file, or -1 for any other call. The older calls
// exist on some machines only.
int64_t openFlags(uint64_t nr, const uint64_t* args) {
  if (nr == SYS_openat) return static_cast<int64_t>(args[2]);
#ifdef SYS_open
  if (nr == SYS_open) return static_cast<int64_t>(args[1]);
#endif
#ifdef SYS_creat
  if (nr == SYS_creat) return O_WRONLY | O_CREAT | O_TRUNC;
#endif
  return -1;
}

std::string fdPath(pid_t pid, int64_t fd) {
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : link.string();
}

// Runs the traced child system call by system call until the moment, then stops tracing with
// the child halted right after that call. False (and the child reaped) if it ended before.
bool runTracedTo(Vorpak& child, const Moment& moment, const fs::path& cwd, std::string& trail) {
  const pid_t pid = child.pid();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    child.ended(status);
    return false;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string dir = fs::canonical(cwd).string() + "/";
  std::map<int64_t, int> outputFd;  // descriptor -> which output file (1-based)
  int outputsOpened = 0;
  uint64_t nr = 0, fdArg = 0;
  int64_t flags = -1;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver))) != 0)
      return false;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      child.ended(status);
      return false;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal of its own: pass it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) return false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      nr = info.entry.nr;
      flags = openFlags(nr, info.entry.args);
      fdArg = info.entry.args[0];
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_EXIT || info.exit.is_error) continue;
    bool reached = false;
    if (flags >= 0) {
      const std::string path = fdPath(pid, info.exit.rval);
      const bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
      if (moment.kind == Moment::OpenInput && path.ends_with("/in/a.png")) reached = true;
      if (writing && path.starts_with(dir) && path.find('/', dir.size()) == std::string::npos) {
        outputFd[info.exit.rval] = ++outputsOpened;
        trail += " opened " + path.substr(dir.size()) + ";";
        if (moment.kind == Moment::OpenOutput && outputsOpened == moment.nth) reached = true;
      }
    } else if (nr == SYS_close) {
      outputFd.erase(static_cast<int64_t>(fdArg));
    } else if (nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev) {
      const auto it = outputFd.find(static_cast<int64_t>(fdArg));
      if (moment.kind == Moment::WriteOutput && it != outputFd.end() && it->second == moment.nth)
        reached = true;
    }
    if (reached) return true;
  }
}

}  // namespace

// A Ctrl-C or a kill, whenever it comes, ends the run within a second as that signal ends a
// program, and leaves no temporary or half-written file; a complete output may stay. A traced
// run is halted at each moment in turn, so the moments that matter are hit every time.
TEST(Reliability, SignalAtAnyMomentEndsTheRunCleanly) {
  const auto makeInput = [](const fs::path& in) { writeFile(in / "a.png", smallPng()); };
  const std::map<std::string, Bytes> reference = referenceOutputs(makeInput);
  std::map<std::string, std::vector<Bytes>> complete;
  for (const auto& [name, bytes] : reference) complete[name] = {bytes};
  const Moment moments[] = {
      {Moment::OpenInput, 0, "loading the image"},
      {Moment::OpenOutput, 1, "the first output file just opened"},
      {Moment::WriteOutput, 1, "the first output file being written"},
      {Moment::WriteOutput, 2, "the second output file being written"},
      {Moment::WriteOutput, 3, "the third output file being written"},
  };
  for (const int sig : {SIGINT, SIGTERM})
    for (const Moment& moment : moments) {
      const std::string label = std::string(strsignal(sig)) + " at " + moment.what;
      TempDir work;
      fs::create_directory(work / "in");
      makeInput(work / "in");
      Vorpak run({"in"}, work.path(), /*traced=*/true);
      std::string trail;
      if (!runTracedTo(run, moment, work.path(), trail)) {
        ADD_FAILURE() << label << ": never reached;" << trail << " "
                      << run.finish(milliseconds(1000)).describe();
        continue;
      }
      kill(run.pid(), sig);
      ptrace(PTRACE_DETACH, run.pid(), nullptr, nullptr);
      const auto sent = Clock::now();
      const Outcome r = run.finish(milliseconds(5000));
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
      EXPECT_EQ(r.signal, sig) << label << ": " << r.describe();
      EXPECT_LT(took, 1000) << label;
      EXPECT_EQ(leftoverFault(work.path(), {"in"}, complete), "") << label << ";" << trail;
    }
}

// The same while the atlas of a large picture is being compressed, a step that takes seconds:
// the signal must not wait for the step to end.
TEST(Reliability, SignalDuringALongCompressionEndsTheRunWithinASecond) {
  TempDir source;
  writeFile(source / "a.png", encoders::noisePng(4096, 4096, 7));
  for (const int sig : {SIGINT, SIGTERM}) {
    TempDir work;
    fs::create_directory(work / "in");
    fs::copy_file(source / "a.png", work / "in" / "a.png");
    Vorpak run({"-n", "-p", "0", "in"}, work.path());
    ASSERT_TRUE(run.awaitOutput("compress .. ", milliseconds(60000))) << run.out();
    kill(run.pid(), sig);
    const auto sent = Clock::now();
    const Outcome r = run.finish(milliseconds(30000));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(r.signal, sig) << strsignal(sig) << ": " << r.describe() << " after " << took << " ms";
    EXPECT_LT(took, 1000) << strsignal(sig) << ": " << r.describe();
    EXPECT_EQ(leftoverFault(work.path(), {"in"}, {}), "") << strsignal(sig);
  }
}

// ---------------------------------------------------------------- outputs that cannot be written

// The working directory is a 64 KiB file system and the atlas needs about 256 KiB: the run
// fails naming the file and the cause, and the atlas of an earlier run is still there, whole.
// A 64 KiB tmpfs mounted for as long as the object lives (mounting needs root, as in CI).
struct SmallDisk {
  explicit SmallDisk(fs::path where) : at(std::move(where)) {
    mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    if (!mounted)
      why = "cannot mount a 64 KiB tmpfs on " + at.string() + ": " + std::strerror(errno) +
            " (this test needs root, as in CI)";
  }
  ~SmallDisk() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  fs::path at;
  bool mounted = false;
  std::string why;
};

TEST(Reliability, FullDiskKeepsTheEarlierAtlas) {
  TempDir work;
  fs::create_directory(work / "in");
  fs::create_directory(work / "disk");
  writeFile(work / "in" / "a.png", encoders::noisePng(256, 256, 3));
  const SmallDisk disk(work / "disk");
  ASSERT_TRUE(disk.mounted) << disk.why;

  Bytes old(4000);
  for (size_t k = 0; k < old.size(); ++k) old[k] = static_cast<uint8_t>(k * 31 + 5);
  writeFile(work / "disk" / "in_atlas.png", old);
  const Outcome r = runWithin({(work / "in").string()}, work / "disk", milliseconds(30000));
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  const std::string head = firstLine(r.err);
  EXPECT_NE(head.find("in_atlas.png"), std::string::npos) << head;
  EXPECT_NE(head.find("No space left on device"), std::string::npos) << head;
  EXPECT_EQ(leftoverFault(work / "disk", {}, {{"in_atlas.png", {old}}}), "");
}

// The disk fills at a data file, whose room the run takes at once where it can: the report is
// still the failed flush of that file, and every earlier file stays as it was.
TEST(Reliability, FullDiskAtADataFileKeepsTheEarlierFiles) {
  TempDir work;
  fs::create_directory(work / "in");
  fs::create_directory(work / "disk");
  // Long names: the picture is small, the CSV table alone more than the disk holds.
  for (int k = 0; k < 300; ++k)
    writeFile(work / "in" / (std::string(200, 'n') + std::to_string(1000 + k) + ".png"), smallPng());
  const SmallDisk disk(work / "disk");
  ASSERT_TRUE(disk.mounted) << disk.why;

  const Bytes old = smallPng();
  writeFile(work / "disk" / "in_assign.csv", old);
  const Outcome r = runWithin({(work / "in").string()}, work / "disk", milliseconds(30000));
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  const std::string head = firstLine(r.err);
  EXPECT_NE(head.find("Could not flush file `in_assign.csv' (No space left on device)"), std::string::npos)
      << head;
  EXPECT_EQ(leftoverFault(work / "disk", {}, {{"in_assign.csv", {old}}}), "");
}

// A directory stands where one output goes; earlier files of the other two names are there.
// The run fails naming the file with the system's reason, and each other name holds either its
// earlier file or a complete new one.
TEST(Reliability, DirectoryInPlaceOfAnOutput) {
  const auto makeInput = [](const fs::path& in) { writeFile(in / "a.png", smallPng()); };
  const std::map<std::string, Bytes> reference = referenceOutputs(makeInput);
  for (const auto& blocked : kOutputs) {
    TempDir work;
    fs::create_directory(work / "in");
    makeInput(work / "in");
    fs::create_directory(work / blocked);
    std::map<std::string, std::vector<Bytes>> allowed;
    for (const auto& name : kOutputs) {
      if (name == blocked) continue;
      const std::string old = "earlier " + name + "\n";
      writeFile(work / name, Bytes(old.begin(), old.end()));
      allowed[name] = {Bytes(old.begin(), old.end()), reference.at(name)};
    }
    const Outcome r = runWithin({"in"}, work.path(), milliseconds(10000));
    EXPECT_EQ(r.exitCode, 1) << blocked << ": " << r.describe();
    const std::string head = firstLine(r.err);
    EXPECT_NE(head.find(blocked), std::string::npos) << head;
    EXPECT_NE(head.find("Is a directory"), std::string::npos) << head;
    EXPECT_TRUE(fs::is_directory(work / blocked) && fs::is_empty(work / blocked)) << blocked;
    EXPECT_EQ(leftoverFault(work.path(), {"in", blocked}, allowed), "") << blocked;
  }
}
