// Whatever lands in an art folder or a working directory: each case ends in either a clean
// run or the failure report with status 1, and leaves exactly the files it should.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::runVorpak;
using fixtures::TempDir;
using fixtures::writeFile;

Bytes smallPng(uint8_t seed) { return fixtures::makeRgbaPng(3, 2, fixtures::patternRgba(3, 2, seed)); }

Bytes smallBmp() {
  Bytes rgb(5 * 2 * 3);
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<uint8_t>(40 + k);
  return fixtures::makeBmp24(5, 2, rgb);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kRunStart = "Loading images .. Number: 1\nMaking atlas .. Complete: WIDTH ";

}  // namespace

// Inputs that must stop the run before any output file exists.
TEST(BadInput, UndecodableOrUnreachableInputsStopBeforeAnyFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& in)> make;
    std::vector<std::string> args;
    std::string reportEnd;  // how the report's first line ends
  };
  Bytes png = smallPng(1);
  // A header that claims 2^20 x 2^20 pixels, far more than any surface can hold, over the
  // data of a small image.
  Bytes huge = png;
  for (int k : {17, 21}) huge[k] = 0x10, huge[k + 1] = 0x00, huge[k + 2] = 0x00;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, huge.data() + 12, 17));
  for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  // A chunk whose length runs past the end of the file once sent the decoder into an endless
  // loop over stale bytes.
  const Bytes tooLong = {0x00, 0x00, 0x3B, 0x02, 't', 'R', 'N', 'S', 0x00, 0x07};
  Bytes overlong = png;
  overlong.insert(overlong.begin() + 33, tooLong.begin(), tooLong.end());
  const std::vector<Case> cases = {
      {"ends before the image data",
       [&](const fs::path& in) { writeFile(in / "h.png", Bytes(png.begin(), png.begin() + 36)); },
       {"in"},
       ": Cannot load image `in/h.png' (PNG file ends before its image data)"},
      {"chunk past the end",
       [&](const fs::path& in) { writeFile(in / "o.png", overlong); },
       {"in"},
       ": Cannot load image `in/o.png' (PNG chunk at byte 33 runs past the end of the file)"},
      {"empty png", [](const fs::path& in) { writeFile(in / "e.png", {}); }, {"in"}, ""},
      {"truncated png",
       [&](const fs::path& in) { writeFile(in / "t.png", Bytes(png.begin(), png.begin() + 40)); },
       {"in"},
       ""},
      {"garbage bmp", [](const fs::path& in) { writeFile(in / "g.bmp", Bytes(300, 0x5A)); }, {"in"}, ""},
      {"enormous header", [&](const fs::path& in) { writeFile(in / "big.png", huge); }, {"in"}, ""},
      {"missing directory", [](const fs::path&) {}, {"absent"}, ": absent: No such file or directory"},
      {"directory is a file",
       [](const fs::path& in) { writeFile(in / "plain", {1}); },
       {"in/plain"},
       ": in/plain: Not a directory"},
  };
  for (const auto& c : cases) {
    TempDir work;
    fs::create_directory(work / "in");
    c.make(work / "in");
    const auto r = runVorpak(c.args, work.path());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "Loading images .. ") << c.what;
    const std::string head = firstLine(r.err);
    if (c.reportEnd.empty())
      EXPECT_NE(head.find(": Cannot load image `in/"), std::string::npos) << c.what << ": " << head;
    else
      EXPECT_TRUE(head.ends_with(c.reportEnd)) << c.what << ": " << head;
    for (const auto& e : fs::directory_iterator(work.path()))
      EXPECT_EQ(e.path().filename(), "in") << c.what << " left " << e.path();
  }
}

// The decoder goes by content, not by name: a PNG named .bmp and a BMP named .png both load.
// A PNG whose last chunk is missing still decodes and is not refused for it.
TEST(BadInput, ContentDecidesTheFormat) {
  TempDir work;
  fs::create_directory(work / "in");
  writeFile(work / "in" / "really-png.bmp", smallPng(3));
  writeFile(work / "in" / "really-bmp.png", smallBmp());
  const Bytes png = smallPng(4);
  writeFile(work / "in" / "no-end.png", Bytes(png.begin(), png.end() - 12));
  const auto r = runVorpak({"in"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = fixtures::readText(work / "in_assign.csv");
  EXPECT_NE(csv.find("really-png.bmp,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("really-bmp.png,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("no-end.png,"), std::string::npos) << csv;
}

// Output files that cannot be written: the failure names the file and the cause, and the
// files before it stay written while those after it are never begun.
TEST(BadInput, UnwritableOutputs) {
  struct Case {
    const char* blocked;    // output name occupied by a directory or bound to a full device
    bool fullDevice;        // symlink to /dev/full instead of a directory
    std::string reportEnd;  // end of the report's first line
    std::string outTail;    // what stdout ends with
    std::vector<const char*> written;
  };
  // The files of a run are put in place together: one that fails keeps the others out.
  const std::vector<Case> cases = {
      {"in_atlas.png",
       false,
       ": Cannot open file `in_atlas.png' in mode `w' (Is a directory)",
       "Saving PNG ..\n",
       {}},
      {"in_atlas.png", true, ":  (No space left on device)", "Saving PNG ..\n", {}},
      {"in_assign.csv",
       true,
       ": Could not flush file `in_assign.csv' (No space left on device)",
       "     CSV: in_assign.csv\n",
       {}},
      {"in_assign.vorp",
       false,
       ": Cannot open file `in_assign.vorp' in mode `wb' (Is a directory)",
       "     BIN: in_assign.vorp\n",
       {}},
      {"in_assign.vorp", true, ":  (No space left on device)", "     BIN: in_assign.vorp\n", {}},
  };
  for (const auto& c : cases) {
    TempDir work;
    fs::create_directory(work / "in");
    writeFile(work / "in" / "a.png", smallPng(7));
    if (c.fullDevice)
      fs::create_symlink("/dev/full", work / c.blocked);
    else
      fs::create_directory(work / c.blocked);
    const auto r = runVorpak({"in"}, work.path());
    EXPECT_EQ(r.status, 1) << c.blocked;
    EXPECT_TRUE(firstLine(r.err).ends_with(c.reportEnd)) << firstLine(r.err);
    EXPECT_TRUE(r.out.starts_with(kRunStart)) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.outTail)) << r.out;
    for (const char* name : {"in_atlas.png", "in_assign.csv", "in_assign.vorp"}) {
      if (name == std::string(c.blocked)) continue;
      const bool expected =
          std::find(c.written.begin(), c.written.end(), std::string(name)) != c.written.end();
      EXPECT_EQ(fs::exists(work / name), expected) << c.blocked << ": " << name;
    }
  }
}

TEST(BadInput, PaddingAtTheEndsOfItsRange) {
  struct Case {
    std::string padding;
    bool withImage;
    int status;
    std::string reportEnd;
  };
  const std::vector<Case> cases = {
      {"2147483647", true, 1, "leaves the 32-bit size range"},
      {"-2147483648", true, 1, "leaves the 32-bit size range"},
      {"2147483647", false, 0, ""},
      {"-2147483648", false, 0, ""},
      // A cell wider than the largest atlas side.
      {"600000000", true, 1, "holds the images (total cell area 1440000006000000006)"},
  };
  for (const auto& c : cases) {
    TempDir work;
    fs::create_directory(work / "in");
    if (c.withImage) writeFile(work / "in" / "a.png", smallPng(2));
    const auto r = runVorpak({"-p", c.padding, "in"}, work.path());
    EXPECT_EQ(r.status, c.status) << c.padding << "\n" << r.err;
    if (c.status == 0) continue;
    EXPECT_TRUE(firstLine(r.err).starts_with("LimitError@")) << firstLine(r.err);
    EXPECT_TRUE(firstLine(r.err).ends_with(c.reportEnd)) << firstLine(r.err);
    EXPECT_EQ(r.out, "Loading images .. Number: 1\nMaking atlas .. ");
    EXPECT_FALSE(fs::exists(work / "in_atlas.png"));
  }
}

// Names pass through byte for byte: spaces, commas, leading dashes and UTF-8.
TEST(BadInput, UnusualNamesRoundTrip) {
  TempDir work;
  fs::create_directory(work / "in");
  const std::vector<std::string> names = {"with space.png", "a,b.png", "-dash.bmp", "\xC3\xA9t\xC3\xA9.png"};
  for (size_t k = 0; k < names.size(); ++k)
    writeFile(work / "in" / names[k],
              names[k].ends_with(".bmp") ? smallBmp() : smallPng(static_cast<uint8_t>(k)));
  const auto r = runVorpak({"in"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = fixtures::readText(work / "in_assign.csv");
  const std::string bin = fixtures::readText(work / "in_assign.vorp");
  for (const auto& name : names) {
    EXPECT_NE(csv.find(std::string("\n").append(name).append(",")), std::string::npos) << name;
    const uint32_t length = static_cast<uint32_t>(name.size());
    const std::string prefixed = std::string(reinterpret_cast<const char*>(&length), 4) + name;
    EXPECT_NE(bin.find(prefixed), std::string::npos) << name;
  }
}

// A directory of thousands of sprites packs completely: every one in both tables.
TEST(BadInput, ThousandsOfEntries) {
  TempDir work;
  fs::create_directory(work / "in");
  const int count = 3000;
  for (int k = 0; k < count; ++k) {
    const int w = 1 + k % 9, h = 1 + k % 5;
    writeFile(work / "in" / std::string("s").append(std::to_string(k)).append(".png"),
              fixtures::makeRgbaPng(w, h, fixtures::patternRgba(w, h, static_cast<uint8_t>(k))));
  }
  for (int k = 0; k < 50; ++k)
    writeFile(work / "in" / std::string("note").append(std::to_string(k)).append(".txt"), {1});
  const auto r = runVorpak({"in"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Loading images .. Number: 3000\n")) << r.out;
  const std::string csv = fixtures::readText(work / "in_assign.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), count + 1);
  EXPECT_EQ(fs::file_size(work / "in_assign.vorp") > 16 + 24u * count, true);
}
