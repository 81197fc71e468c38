// The --if-changed manifest: its text survives any name, a damaged one is no manifest, and the
// decision to skip follows the make rule (size and time trusted, content hashed otherwise).
#include "run/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"
#include "support/fixtures.h"

namespace run {
// Equality over all four fields lets EXPECT_EQ compare whole vectors of stamps. It sits in
// namespace run so that argument-dependent lookup finds it from inside the vector and gtest
// templates. A field that is not compared here could be lost in the round trip without a test
// noticing.
bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.name == b.name && a.size == b.size && a.mtimeNs == b.mtimeNs && a.hash == b.hash;
}
}  // namespace run

namespace {

namespace fs = std::filesystem;
using run::FileStamp;
using run::Manifest;

TEST(Manifest, TextRoundTripsAwkwardNamesAndOptions) {
  Manifest m;
  m.version = "1.1.0";
  // Each argument tries one danger to the text form: a space inside a name, a percent sign that
  // could pass for an escape, a line end, and an empty argument.
  m.options = run::canonicalOptions({"--format", "json-hash", "--name", "my sheet %20", "line\nend", ""});
  // The numbers sit at their edges: -1 for a time that is not trusted, a size of 0 and one past 32
  // bits, a hash with a leading zero digit that must still be written as 16 digits, and a hash
  // with every bit set.
  m.inputs = {{"a b.png", 10, -1, 0x0123456789abcdefull},
              {"sub/%41\t\xc3\xa9.png", 0, 1700000000123456789, 0},
              {"z\r\n.bmp", 1ull << 40, 5, ~0ull}};
  // An output record has no hash field, so the hash has to be 0 here for the parsed stamps to
  // compare equal.
  m.outputs = {{"my sheet_atlas.png", 99, 42, 0}, {"my sheet.json", 1, 0, 0}};
  // The count below expects three head lines (layout, version, options), three inputs and two
  // outputs. A line end written raw from "line\nend" or "z\r\n.bmp" would raise it above eight.
  const std::string text = run::manifestText(m);
  // Escaping keeps one record a line and one field between spaces.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 3 + 2);
  const auto back = run::parseManifest(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(back->version, m.version);
  EXPECT_EQ(back->options, m.options);
  EXPECT_EQ(back->inputs, m.inputs);
  EXPECT_EQ(back->outputs, m.outputs);
  // Arguments that differ only in where a space falls are different options.
  EXPECT_NE(run::canonicalOptions({"a b"}), run::canonicalOptions({"a", "b"}));
}

TEST(Manifest, DamagedTextIsNoManifest) {
  // The whole text is parsed once as a control. If one of these shared pieces were malformed, the
  // refusals below would prove nothing.
  const std::string head = "vorpak-manifest 1\nversion 1.1.0\noptions -p 2\n";
  const std::string input = "input 3 7 00000000000000ff a.png\n";
  const std::string output = "output 3 7 s_atlas.png\n";
  ASSERT_TRUE(run::parseManifest(head + input + output).has_value());
  for (const std::string& bad : std::vector<std::string>{
           std::string(),
           head + input + "output 3 7 s_atlas.png",        // cut short: no last line end
           "vorpak-manifest 2\nversion 1\noptions \n",     // another layout
           "vorpak-manifest 1\nversion 1\n",               // no options line
           head + "input 3 7 ff a.png\n",                  // hash not 16 digits
           head + "input 3 7 00000000000000fg a.png\n",    // not hex
           head + "input 3 -2 00000000000000ff a.png\n",   // time below -1
           head + "input x 7 00000000000000ff a.png\n",    // size not a number
           head + "input 3 7 00000000000000ff a b.png\n",  // a raw space in a name
           head + "input 3 7 00000000000000ff a%2.png\n",  // broken escape
           head + "input 3 7 00000000000000ff\n",          // no name
           head + output + input,                          // an input after the outputs
           head + input + "outputs 3 7 s.png\n",           // unknown record
       })
    EXPECT_FALSE(run::parseManifest(bad).has_value()) << bad;
}

TEST(Manifest, HashIsXxh3OfTheContent) {
  fixtures::TempDir tmp;
  const fixtures::Bytes bytes = fixtures::patternRgba(300, 70, 5);  // several read buffers long
  fixtures::writeFile(tmp / "f.bin", bytes);
  // The one-shot hash of the same bytes is the reference, so a file read in pieces must give the
  // same value as one hashed in a single call.
  EXPECT_EQ(run::hashFile((tmp / "f.bin").string()), XXH3_64bits(bytes.data(), bytes.size()));
  fixtures::writeFile(tmp / "empty.bin", {});
  // An empty file is not a special case: its hash is that of zero bytes, which is not 0.
  EXPECT_EQ(run::hashFile((tmp / "empty.bin").string()), XXH3_64bits(nullptr, 0));
  try {
    run::hashFile((tmp / "missing.png").string());
    FAIL() << "no error for a missing file";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::File);
    EXPECT_NE(e.message.find("missing.png"), std::string::npos) << e.message;
  }
}

// A folder with two inputs and one output, stamped and recorded as a run would record them,
// their times set an hour back so they are trusted.
struct Recorded {
  // The order of the members matters: in and out are built from tmp, and members are initialised
  // in the order they are declared.
  fixtures::TempDir tmp;
  fs::path in = tmp / "in", out = tmp / "out";
  // The clock is read once per folder. Ageing a file twice by the same number of seconds therefore
  // gives it exactly the same time, which the case of the unchanged size and time relies on.
  int64_t now = run::wallClockNs();
  Manifest manifest;

  Recorded() {
    fs::create_directories(in);
    fs::create_directories(out);
    fixtures::writeFile(in / "a.png", {1, 2, 3});
    fixtures::writeFile(in / "b.png", {4, 5, 6, 7});
    fixtures::writeFile(out / "s_atlas.png", {9});
    // The files must be aged before they are stamped: a time this fresh would be recorded as -1,
    // as the test of recent times shows.
    for (const char* f : {"in/a.png", "in/b.png", "out/s_atlas.png"}) age(tmp / f, 3600);
    manifest = {"1.1.0", "-p 2", stamp(nullptr), {run::stampOutput(out.string(), "s_atlas.png")}};
  }
  // Only the modification time is set; UTIME_OMIT leaves the access time alone. The time is cut to
  // whole seconds, so a clock at 5000.9 s aged by 3600 gives 1400.0 s. A failed ASSERT_EQ leaves
  // this method only, and the caller goes on.
  void age(const fs::path& file, int seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now / 1'000'000'000 - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  // The directory iterator gives names in no fixed order, and they are passed on that way, so the
  // sorted result the tests expect has to come from stampInputs.
  std::vector<FileStamp> stamp(const Manifest* previous) const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& e : fs::directory_iterator(in)) found.emplace_back(e.path().filename(), e.path());
    std::vector<run::InputFile> files;
    for (const auto& [name, path] : found) files.push_back({name, path});
    return run::stampInputs(in.string(), files, previous, now);
  }
  // The inputs are stamped afresh with the recorded manifest as the previous one. The defaults
  // repeat what the constructor recorded, so a test can vary one argument at a time.
  bool upToDate(const std::string& options = "-p 2", const std::string& version = "1.1.0") const {
    return run::upToDate(manifest, version, options, stamp(&manifest), out.string());
  }
};

TEST(Manifest, StampsAreSortedAndRecentTimesAreNotTrusted) {
  Recorded r;
  ASSERT_EQ(r.manifest.inputs.size(), 2u);
  EXPECT_EQ(r.manifest.inputs[0].name, "a.png");
  EXPECT_EQ(r.manifest.inputs[1].size, 4u);
  EXPECT_GT(r.manifest.inputs[0].mtimeNs, 0);
  // The name sorts after a.png and b.png, so back() below is this file.
  fixtures::writeFile(r.in / "c.png", {1});  // written just now
  EXPECT_EQ(r.stamp(nullptr).back().mtimeNs, -1);
}

TEST(Manifest, SkipOnlyWhenInputsOptionsVersionAndOutputsAllMatch) {
  struct Case {
    const char* what;
    std::function<void(Recorded&)> change;
    bool upToDate;
    // Whether the input stamps differ from the recorded ones, which is separate from the decision
    // to skip: a touched input with the same content can be skipped although its time has moved.
    bool stampsMoved;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](Recorded&) {}, true, false},
      {"input touched, same content", [](Recorded& r) { r.age(r.in / "a.png", 60); }, true, true},
      {"input rewritten, same content",
       [](Recorded& r) {
         fixtures::writeFile(r.in / "b.png", {4, 5, 6, 7});
       },
       true, true},
      {"input content changed, same size",
       [](Recorded& r) {
         // Still three bytes, so the size gives nothing away and only the hash can show the
         // change.
         fixtures::writeFile(r.in / "a.png", {1, 2, 4});
       },
       false, true},
      {"input grew",
       [](Recorded& r) {
         fixtures::writeFile(r.in / "a.png", {1, 2, 3, 4});
       },
       false, true},
      {"input added", [](Recorded& r) { fixtures::writeFile(r.in / "c.png", {}); }, false, false},
      {"input removed", [](Recorded& r) { fs::remove(r.in / "b.png"); }, false, false},
      {"input renamed", [](Recorded& r) { fs::rename(r.in / "b.png", r.in / "c.png"); }, false, false},
      {"output removed", [](Recorded& r) { fs::remove(r.out / "s_atlas.png"); }, false, false},
      {"output touched", [](Recorded& r) { r.age(r.out / "s_atlas.png", 60); }, false, false},
      {"output replaced by a folder",
       [](Recorded& r) {
         fs::remove(r.out / "s_atlas.png");
         // The name exists again, but a folder under it must not count as the output.
         fs::create_directory(r.out / "s_atlas.png");
       },
       false, false},
      // The make rule: same size and same time is taken as unchanged without reading the file.
      {"content changed behind an unchanged size and time",
       [](Recorded& r) {
         fixtures::writeFile(r.in / "a.png", {3, 2, 1});
         // The same 3600 seconds from the same stored clock restore the recorded time, and {3, 2,
         // 1} is as long as {1, 2, 3}.
         r.age(r.in / "a.png", 3600);
       },
       true, false},
  };
  for (const Case& c : cases) {
    // Each case gets a new folder, because the changes alter files that the next case expects
    // intact.
    Recorded r;
    c.change(r);
    EXPECT_EQ(r.upToDate(), c.upToDate) << c.what;
    // The stamps are compared only while the set of input names is the recorded one, so the cases
    // that add, remove or rename an input leave their stampsMoved value unchecked.
    if (fs::exists(r.in / "a.png") && fs::exists(r.in / "b.png") && !fs::exists(r.in / "c.png")) {
      EXPECT_EQ(run::stampsMoved(r.manifest, r.stamp(&r.manifest)), c.stampsMoved) << c.what;
    }
  }
  Recorded r;
  EXPECT_FALSE(r.upToDate("-p 3")) << "other options";
  EXPECT_FALSE(r.upToDate("-p 2", "1.2.0")) << "another version";
  // This comes last because it alters the manifest itself. With no outputs listed there is nothing
  // left to compare on that side, and that must not count as up to date.
  r.manifest.outputs.clear();
  EXPECT_FALSE(r.upToDate()) << "a manifest without outputs";
}

TEST(Manifest, ReadsWhatWasWrittenAndNothingFromAMissingFile) {
  Recorded r;
  // The lambda runs at once and only turns the text into the bytes that writeFile takes.
  fixtures::writeFile(r.out / "s.vorpak-manifest", [&] {
    const std::string text = run::manifestText(r.manifest);
    return fixtures::Bytes(text.begin(), text.end());
  }());
  const auto back = run::readManifest((r.out / "s.vorpak-manifest").string());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->inputs, r.manifest.inputs);
  EXPECT_FALSE(run::readManifest((r.out / "none.vorpak-manifest").string()).has_value());
  // On POSIX systems a directory can be opened for reading and fails only at the read, so this is
  // a different path from the missing file.
  EXPECT_FALSE(run::readManifest(r.out.string()).has_value()) << "a directory";
  EXPECT_EQ(run::manifestName("s"), "s.vorpak-manifest");
}

}  // namespace
