// The executable end to end: help, the failure report of option errors, and which entries of
// a directory are loaded.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/format.h"
#include "pack/pack.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::TempDir;
using fixtures::writeFile;

// checkReport compares whole lines with this, so a rule that is longer or shorter than 16 dashes
// fails.
const std::string kDashes(16, '-');

// getline drops the line ends, and a final one adds no empty element: "a\nb" and "a\nb\n" both
// give two lines. A caller that cares about the closing line end has to look at the raw text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The parts of "KIND@FILE(LINE): MESSAGE" that tests compare. The line number must be there but is
// not kept, so moving code within a source file breaks no test.
struct ReportHead {
  std::string kind, file, message;
};

// Checks the whole shape of a failure report and returns the parts of its first line.
ReportHead checkReport(const std::string& err) {
  const auto all = lines(err);
  EXPECT_GE(all.size(), 3u) << err;
  // EXPECT_GE records its failure and goes on, so this return is what keeps the indexing below in
  // range. The empty parts it hands back then fail the caller's comparisons as well.
  if (all.size() < 3) return {};
  EXPECT_EQ(all[1], kDashes) << err;
  EXPECT_EQ(all.back(), kDashes) << err;
  // Checked on the raw text because lines() gives the same result with or without the last line
  // end.
  EXPECT_EQ(err.back(), '\n');
  // The file part runs to the first parenthesis, and the message is all that follows the "): ", so
  // it may itself hold colons and parentheses. For "FileError@src/cli/help.cpp(12): Usage.txt: No
  // such file or directory" the message starts at "Usage.txt".
  static const std::regex head(R"(^([A-Za-z]+)@([^(]+)\((\d+)\): (.*)$)");
  std::smatch m;
  if (!std::regex_match(all[0], m, head)) {
    ADD_FAILURE() << "first line: " << all[0];
    return {};
  }
  return {m[1], m[2], m[4]};
}

fixtures::Bytes bytes(const std::string& text) { return fixtures::Bytes(text.begin(), text.end()); }

fixtures::Bytes smallPng(uint8_t seed) {
  return fixtures::makeRgbaPng(3, 2, fixtures::patternRgba(3, 2, seed));
}
fixtures::Bytes smallBmp() {
  // 4 x 3 pixels of three bytes each, 36 in all. The values run from 0 to 35 * 5 = 175, so none
  // wraps in a byte.
  fixtures::Bytes rgb(4 * 3 * 3);
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<uint8_t>(k * 5);
  return fixtures::makeBmp24(4, 3, rgb);
}

// Looks at the directory's own entries, not below them, and matches by suffix so that the stem
// does not matter; "_assign." covers both the .csv and the .vorp table. The directory must exist,
// because the iterator throws otherwise.
bool anyOutputFile(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find("_atlas.png") != std::string::npos || name.find("_assign.") != std::string::npos)
      return true;
  }
  return false;
}

// The "Load NAME" lines of a verbose run, in the order printed.
std::vector<std::string> loadedNames(const std::string& out) {
  std::vector<std::string> names;
  // rfind with position 0 is a test for a prefix. The space in "Load " keeps the "Loading images"
  // line out, and the same five characters are cut off to leave the name.
  for (const auto& line : lines(out))
    if (line.rfind("Load ", 0) == 0) names.push_back(line.substr(5));
  return names;
}

// The directory's own listing order, restricted to the names expected to be taken.
std::vector<std::string> listingOrder(const fs::path& dir, const std::set<std::string>& taken) {
  // Takes the names as readdir gives them, unsorted, since that is the order the program is
  // expected to load in. If the directory cannot be opened the result is empty, which the caller
  // must rule out before comparing.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d))
    if (taken.count(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The run lines for a directory of stem `stem` and `count` images, without -v.
std::regex runOutput(int count, const std::string& stem) {
  // Meant for regex_match, so a single extra character anywhere in the output fails. The density
  // has two places before the point, padded with a space, as in " 7.50%" or "57.31%"; 100.00%
  // would not match. The stem goes into the pattern unescaped, so one with a dot or another
  // special character would need escaping first.
  return std::regex("Loading images \\.\\. Number: " + std::to_string(count) +
                    "\nMaking atlas \\.\\. Complete: WIDTH \\d+, DENSITY [ \\d]\\d\\.\\d\\d%\n"
                    "Making image \\.\\. compress \\.\\. Complete: \\d+\\.\\d\\d KB\n"
                    "Saving PNG \\.\\.\nComplete: " +
                    stem + "_atlas\\.png\n     CSV: " + stem + "_assign\\.csv\n     BIN: " + stem +
                    "_assign\\.vorp\n1347571542\n");
}

TEST(CliRunHelp, PrintsUsageFileUpToNul) {
  struct Case {
    std::string usage;
    std::vector<std::string> args;
    std::string expected;
  };
  // The output is the file up to its first NUL plus one line end, so a text that already ends in
  // one prints two. The strings holding a NUL are given their length, because a plain literal
  // would stop there: "before", the NUL, "after" and the line end make 13. The last case has
  // options but no directory, which still means help.
  const std::vector<Case> cases = {
      {"Usage: here\nsecond line", {}, "Usage: here\nsecond line\n"},
      {"ends with a line end\n", {}, "ends with a line end\n\n"},
      {"", {}, "\n"},
      {std::string("before\0after\n", 13), {}, "before\n"},
      {std::string("\0rest", 5), {}, "\n"},
      {"options only", {"-n", "-p", "3", "-v"}, "options only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    writeFile(dir / "Usage.txt", bytes(c.usage));
    // A video driver that cannot start shows the media libraries are left alone for help.
    const auto r = runVorpak(c.args, dir.path(), {"SDL_VIDEODRIVER=nosuchdriver"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
  }
}

// The built-in help names every format, packer and size rule the program knows, and the
// options that choose them: the text is written by hand, so a new one is easily left out.
TEST(CliRunHelp, BuiltInHelpNamesEveryChoice) {
  TempDir dir;  // no Usage.txt: the built-in copy
  const auto r = runVorpak({"--help"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The option names are a list kept by hand, so a new option has to be added here. The formats,
  // packers and size rules come from the program's own tables and are covered as soon as they are
  // registered there.
  std::vector<std::string> wanted = {"--format", "--packer", "--size", "--max-size", "--trim", "--output"};
  for (const formats::Format* format : formats::allFormats()) wanted.emplace_back(format->name);
  for (const pack::Packer& packer : pack::packers()) wanted.emplace_back(packer.name);
  for (const pack::SizeRuleName& rule : pack::sizeRuleNames()) wanted.emplace_back(rule.name);
  // A plain substring search: a name that also occurs inside a longer word of the help passes
  // without an entry of its own.
  for (const std::string& word : wanted) EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// A run without arguments depends on Usage.txt, unlike --help, which succeeds in the same empty
// directory.
TEST(CliRunHelp, MissingUsageFileFails) {
  TempDir dir;
  const auto r = runVorpak({}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const auto head = checkReport(r.err);
  EXPECT_EQ(head.kind, "FileError");
  EXPECT_EQ(head.file, "src/cli/help.cpp");
  EXPECT_EQ(head.message, "Usage.txt: No such file or directory");
}

TEST(CliRunOptions, ErrorsReportAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string kind, message;
    std::string file = "src/cli/cli.cpp";  // where the report says the failure was raised
  };
  const std::string shortOptions = "src/cli/short_options.cpp";
  // A repeated -n is refused at its second appearance, and 2147483648 is one more than a 32-bit
  // int holds. Cases that leave out the last field expect the failure to be raised in cli.cpp.
  const std::vector<Case> cases = {
      {{"-x"}, "ArgumentError", "Unrecognized option -x"},
      {{"-n", "-n", "in"}, "ArgumentError", "Unrecognized option -n"},
      {{"--verbose", "in"}, "ArgumentError", "Unrecognized option --verbose"},
      {{"in", "-p"}, "ArgumentError", "Missing value for argument -p.", shortOptions},
      {{"-p", "5x", "in"},
       "ConversionError",
       "Unexpected 'x' when converting from type string to type int",
       shortOptions},
      {{"-p", "2147483648", "in"}, "ConversionError", "Overflow in integral conversion", shortOptions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    fs::create_directory(dir / "in");
    // With a loadable image and a usage text both in place, the empty stdout checked below shows
    // that the bad option stopped the program before it began loading or fell back to help.
    writeFile(dir / "in" / "a.png", smallPng(1));
    writeFile(dir / "Usage.txt", bytes("help text"));
    const auto r = runVorpak(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto head = checkReport(r.err);
    EXPECT_EQ(head.kind, c.kind);
    EXPECT_EQ(head.file, c.file);
    EXPECT_EQ(head.message, c.message);
    EXPECT_FALSE(anyOutputFile(dir.path()));
  }
}

// The directory is given as a nested path, so this also shows that the stem is its last component
// and that the outputs go to the working directory.
TEST(CliRunOutput, ProgressLinesAndFilesInWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir / "art" / "icons");
  writeFile(dir / "art" / "icons" / "a.png", smallPng(1));
  writeFile(dir / "art" / "icons" / "b.png", smallPng(2));
  writeFile(dir / "art" / "icons" / "c.bmp", smallBmp());
  const auto r = runVorpak({"art/icons"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, runOutput(3, "icons"))) << r.out;
  for (const char* name : {"icons_atlas.png", "icons_assign.csv", "icons_assign.vorp"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  // Where the atlas would land if the suffix were simply added to the path as typed.
  EXPECT_FALSE(fs::exists(dir / "art" / "icons_atlas.png"));
}

TEST(CliRunOutput, EmptyDirectoryStillWritesAllFiles) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  writeFile(dir / "empty" / "notes.txt", bytes("not an image"));
  const auto r = runVorpak({"empty"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Spelled out instead of using runOutput, because an atlas without images has fixed figures:
  // width 1 and a density of zero, padded to " 0.00%".
  const std::regex expected(
      "Loading images \\.\\. Number: 0\n"
      "Making atlas \\.\\. Complete: WIDTH 1, DENSITY  0\\.00%\n"
      "Making image \\.\\. compress \\.\\. Complete: \\d+\\.\\d\\d KB\n"
      "Saving PNG \\.\\.\nComplete: empty_atlas\\.png\n     CSV: empty_assign\\.csv\n"
      "     BIN: empty_assign\\.vorp\n1347571542\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  for (const char* name : {"empty_atlas.png", "empty_assign.csv", "empty_assign.vorp"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// Valid images under every name, so an entry wrongly taken shows up as a "Load" line.
const std::set<std::string> kTaken = {"a.png", "b.bmp", "a.tar.png", ".hidden.png", "..png"};

// Fills the directory with the names in kTaken and with near misses. The refused ones show that
// the extension is case-sensitive, must end the name and needs something before its dot: ".png" is
// refused while "..png" is taken. A backslash or a colon right before the dot does not count as
// that something.
void buildScanDirectory(const fs::path& in) {
  fs::create_directories(in / "sub");
  for (const auto& name : kTaken) writeFile(in / name, name == "b.bmp" ? smallBmp() : smallPng(3));
  for (const char* name : {"A.PNG", "x.Png", "b.Bmp", "c.BMP", ".png", ".bmp", "a.png.txt", "png", "apng",
                           "c.pngx", "d.png.", "e\\.png", "f:.png"})
    writeFile(in / name, smallPng(4));
  // A valid image one level down, which would appear as a sixth load if the scan went into
  // subdirectories.
  writeFile(in / "sub" / "deep.png", smallPng(5));
}

TEST(CliRunScan, TakesOnlyOwnPngAndBmpEntriesInListingOrder) {
  struct Case {
    std::string label;
    // A function rather than a string, because the absolute forms need the temporary root, which
    // is created anew for each case.
    std::function<std::string(const fs::path& root)> argument;  // the directory as typed
    std::string cwd;                                            // below the root
    std::string stem;
  };
  // A trailing slash must not leave the stem empty. The dot case runs inside the scanned directory
  // and keeps "." as its stem, so its atlas is "._atlas.png".
  const std::vector<Case> cases = {
      {"relative", [](const fs::path&) { return std::string("in"); }, "", "in"},
      {"trailing slash", [](const fs::path&) { return std::string("in/"); }, "", "in"},
      {"dot", [](const fs::path&) { return std::string("."); }, "in", "."},
      {"absolute", [](const fs::path& root) { return (root / "in").string(); }, "", "in"},
      {"absolute with slash", [](const fs::path& root) { return (root / "in").string() + "/"; }, "", "in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    buildScanDirectory(dir / "in");
    // Read before the run, because the dot case writes its outputs into this same directory and
    // new entries could change the listing.
    const auto expected = listingOrder(dir / "in", kTaken);
    // Without this, a listing that failed and a run that loaded nothing would compare as equal.
    ASSERT_EQ(expected.size(), kTaken.size());
    const fs::path cwd = c.cwd.empty() ? dir.path() : dir / c.cwd;
    const auto r = runVorpak({"-v", c.argument(dir.path())}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Loading images .. \nLoad ", 0), 0u) << r.out;
    EXPECT_EQ(loadedNames(r.out), expected);
    // The size of kTaken written out, to be changed along with it.
    EXPECT_NE(r.out.find("Number: 5\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(cwd / (c.stem + "_atlas.png")));
  }
}

TEST(CliRunScan, FailuresNameTheEntryAndWriteNothing) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& root)> setup;
    std::vector<std::string> args;
    std::string messageStart;  // the SDL text after it varies
    bool sdlText;              // message is messageStart + "(" + text + ")"
    std::string out;
  };
  const auto garbage = [](const fs::path& root) {
    fs::create_directory(root / "in");
    writeFile(root / "in" / "x.png", bytes("this is no image at all"));
  };
  // The slash typed after the directory must not be doubled in the reported path. In the verbose
  // case "Load x.png" is already printed when the decoding fails. The subdirectory d.png is picked
  // by its name alone, so it fails as an image instead of being skipped.
  const std::vector<Case> cases = {
      {"missing directory",
       [](const fs::path&) {},
       {"nope"},
       "nope: No such file or directory",
       false,
       "Loading images .. "},
      {"regular file",
       [](const fs::path& root) { writeFile(root / "afile", bytes("x")); },
       {"afile"},
       "afile: Not a directory",
       false,
       "Loading images .. "},
      {"garbage", garbage, {"in"}, "Cannot load image `in/x.png' ", true, "Loading images .. "},
      {"garbage, trailing slash",
       garbage,
       {"in/"},
       "Cannot load image `in/x.png' ",
       true,
       "Loading images .. "},
      {"garbage, verbose",
       garbage,
       {"-v", "in"},
       "Cannot load image `in/x.png' ",
       true,
       "Loading images .. \nLoad x.png\n"},
      {"subdirectory named like an image",
       [](const fs::path& root) { fs::create_directories(root / "in" / "d.png"); },
       {"in"},
       "Cannot load image `in/d.png' ",
       true,
       "Loading images .. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.setup(dir.path());
    const auto r = runVorpak(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    const auto head = checkReport(r.err);
    if (c.sdlText) {
      EXPECT_EQ(head.message.rfind(c.messageStart + "(", 0), 0u) << head.message;
      // The 2 stands for the parentheses, so the text between them must not be empty; its wording
      // is left open.
      EXPECT_GT(head.message.size(), c.messageStart.size() + 2) << head.message;
      EXPECT_EQ(head.message.back(), ')') << head.message;
    } else {
      EXPECT_EQ(head.message, c.messageStart);
    }
    EXPECT_FALSE(anyOutputFile(dir.path()));
    // The first two cases never create "in", and anyOutputFile would throw on a missing directory.
    if (fs::is_directory(dir / "in")) {
      EXPECT_FALSE(anyOutputFile(dir / "in"));
    }
  }
}

// The same driver setting leaves the help run unharmed. Here it must fail while stdout is still
// empty, so before "Loading images .. " is printed.
TEST(CliRunHeadless, UnstartableVideoDriverFailsBeforeAnyOutput) {
  TempDir dir;
  fs::create_directory(dir / "in");
  writeFile(dir / "in" / "a.png", smallPng(1));
  const auto r = runVorpak({"in"}, dir.path(), {"SDL_VIDEODRIVER=nosuchdriver"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(checkReport(r.err).message, "Enforcement failed");
  EXPECT_FALSE(anyOutputFile(dir.path()));
}

// Runs vorpak with stdout on a raw pseudo-terminal (no line-end translation) and stderr on a file.
struct PtyRun {
  // Stays -1 when no terminal could be opened, so a caller expecting status 0 fails too.
  int status = -1;
  std::string out, err;
};

PtyRun runOnPty(const std::vector<std::string>& args, const fs::path& cwd) {
  PtyRun result;
  int master = -1, slave = -1;
  termios raw{};
  // With output processing on, the terminal would turn each "\n" into "\r\n" and runOutput could
  // not match.
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return result;
  }
  // A file takes any amount of text without a reader, so the loop below has only the terminal to
  // drain. It is read once the child has ended, then removed.
  const fs::path errFile = cwd / "stderr.txt";
  const pid_t pid = fixtures::startVorpak(args, cwd, [&] {
    close(master);
    dup2(slave, 1);
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    // The default driver choice is what is under test, so the caller's setting must not leak in.
    unsetenv("SDL_VIDEODRIVER");
  });
  // The parent has to give up its own copy: while it is open, the read below would never see the
  // end of the output and would block after the child has exited.
  close(slave);
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0)
      result.out.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR)
      continue;
    else
      break;  // EIO once every slave descriptor is closed
  }
  close(master);
  // Waiting comes after the reading. A child with more output than the terminal buffers would
  // block in its write, and waiting for it first would never return.
  result.status = fixtures::waitStatus(pid);
  result.err = fixtures::readText(errFile);
  fs::remove(errFile);
  return result;
}

// Both the whole-output match and the empty stderr matter here: anything a library writes to the
// terminal besides the program's own lines, such as an escape sequence, fails the test.
TEST(CliRunHeadless, TerminalStdoutCarriesOnlyProgramLines) {
  TempDir dir;
  fs::create_directory(dir / "icons");
  writeFile(dir / "icons" / "a.png", smallPng(1));
  writeFile(dir / "icons" / "b.bmp", smallBmp());
  const auto r = runOnPty({"icons"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, runOutput(2, "icons"))) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
