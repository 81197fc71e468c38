// Decoding and drawing on several threads: a run gives the plain one-thread run's output byte
// for byte. That is stdout, the three files, and on failure the report, which names the first
// bad entry in listing order with what the decoder said about that entry and no other.
// VORPAK_THREADS=1 is the one-thread run; 4 threads are used even on a machine with fewer
// processors, so the threads really do run side by side.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/pixelbuffer.h"
#include "output/png.h"
#include "platform/error.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::writeFile;

// A one-pixel GIF in the given colour. SDL_image picks its loader by content, so this also
// loads under a .png name; that loader keeps its state in static variables.
Bytes gifPixel(uint8_t r, uint8_t g, uint8_t b) {
  return {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, r,    g, b, 0,   0,
          0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
}

Bytes pixelsOf(int w, int h, int channels, int k) {
  Bytes out(static_cast<size_t>(w) * h * channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + k * 13 + (i >> 5));
  return out;
}

// Every kind of file the decoders take, in mixed sizes: RGBA, RGB and grey PNGs, palette PNGs
// with one transparent entry (a colour key) and with partial alpha, 24-bit BMPs, and GIFs and
// BMPs under a .png name. Enough of them for an atlas that is drawn in bands. Without the GIFs,
// the plain run is pipelined (every header declares its size).
void writeMixedSet(const fs::path& dir, int count, bool gifs = true) {
  fs::create_directories(dir);
  Bytes palette;
  for (int i = 0; i < 16; ++i)
    palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)});
  for (int k = 0; k < count; ++k) {
    const int w = 3 + (k * 37) % 61, h = 2 + (k * 53) % 47;
    const std::string stem = "img" + std::to_string(k);
    switch (k % 8) {
      case 0: writeFile(dir / (stem + ".png"), fixtures::makeRgbaPng(w, h, pixelsOf(w, h, 4, k))); break;
      case 1: writeFile(dir / (stem + ".png"), fixtures::makePng(w, h, 2, pixelsOf(w, h, 3, k))); break;
      case 2: writeFile(dir / (stem + ".png"), fixtures::makePng(w, h, 0, pixelsOf(w, h, 1, k))); break;
      case 3: {
        Bytes index = pixelsOf(w, h, 1, k);
        for (auto& i : index) i %= 16;
        writeFile(dir / (stem + ".png"), fixtures::makePng(w, h, 3, index, palette, {255, 255, 0}));
        break;
      }
      case 4: {
        Bytes index = pixelsOf(w, h, 1, k);
        for (auto& i : index) i %= 16;
        writeFile(dir / (stem + ".png"), fixtures::makePng(w, h, 3, index, palette, {10, 200, 0, 90}));
        break;
      }
      case 5: writeFile(dir / (stem + ".bmp"), fixtures::makeBmp24(w, h, pixelsOf(w, h, 3, k))); break;
      case 6: writeFile(dir / (stem + ".png"), fixtures::makeBmp24(w, h, pixelsOf(w, h, 3, k))); break;
      case 7:
        if (gifs) writeFile(dir / (stem + ".png"), gifPixel(uint8_t(k), uint8_t(3 * k), uint8_t(255 - k)));
        break;
    }
  }
}

// The report's call stack holds absolute addresses, which move from run to run.
std::string withoutAddresses(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\[0x[0-9a-f]+\])"), "[address]");
}

struct Outcome {
  fixtures::RunResult result;
  std::map<std::string, Bytes> files;  // what the run left in its working directory
};

Outcome runWithThreads(const std::string& threads, const std::vector<std::string>& args,
                       const fs::path& input) {
  fixtures::TempDir out;
  std::vector<std::string> allArgs = args;
  allArgs.push_back(input.string());
  Outcome outcome{fixtures::runVorpak(allArgs, out.path(), {"VORPAK_THREADS=" + threads}), {}};
  for (const auto& entry : fs::directory_iterator(out.path()))
    outcome.files[entry.path().filename().string()] = fixtures::readFile(entry.path());
  return outcome;
}

void expectSameOutcome(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(many.result.status, one.result.status);
  EXPECT_EQ(many.result.out, one.result.out);
  EXPECT_EQ(withoutAddresses(many.result.err), withoutAddresses(one.result.err));
  ASSERT_EQ(many.files.size(), one.files.size());
  for (const auto& [name, bytes] : one.files) {
    ASSERT_TRUE(many.files.count(name)) << name;
    EXPECT_TRUE(many.files.at(name) == bytes) << name << " differs";
  }
}

Bytes withByte(Bytes bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

}  // namespace

TEST(Threads, OutputIsTheOneThreadRunsByteForByte) {
  fixtures::TempDir work;
  const fs::path input = work / "mixed";
  writeMixedSet(input, 320);
  // Negative padding makes neighbouring cells overlap, so bands meet where images cross.
  const std::vector<std::vector<std::string>> optionSets = {{}, {"-v"}, {"-n", "-p", "3"}, {"-p=-3", "-v"}};
  for (const auto& options : optionSets) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Outcome one = runWithThreads("1", options, input);
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    ASSERT_EQ(one.files.size(), 3u);
    // The atlas must be big enough to be drawn in bands (1 MiB and more: a side of 512 or more).
    const size_t width = one.result.out.find("WIDTH ");
    ASSERT_NE(width, std::string::npos) << one.result.out;
    EXPECT_GE(std::stoi(one.result.out.substr(width + 6)), 512) << one.result.out;
    expectSameOutcome(one, runWithThreads("4", options, input));
    expectSameOutcome(one, runWithThreads("2", options, input));
  }
}

// Damaged PNGs that libpng complains about, each in words of its own, among good files. Each
// round the first bad entry in listing order must be the one reported, with its own complaint,
// and the Load lines must stop at it; then it is removed and the next one is up.
TEST(Threads, FirstBadEntryIsReportedWithItsOwnDecoderMessage) {
  fixtures::TempDir work;
  const fs::path input = work / "mixed";
  writeMixedSet(input, 160);
  // Signature, IHDR (offsets 8 to 32), then the IDAT chunk with its zlib stream from byte 41.
  const Bytes good = fixtures::makeRgbaPng(5, 4, pixelsOf(5, 4, 4, 1));
  Bytes badType = withByte(good, 25, 7);  // colour type 7, under a correct checksum
  const uint32_t crc = static_cast<uint32_t>(crc32(0, badType.data() + 12, 17));
  for (int k = 0; k < 4; ++k) badType[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  const std::map<std::string, std::pair<Bytes, std::string>> bad = {
      {"bad-window.png", {withByte(good, 41, good[41] ^ 0xF0), "invalid window size"}},
      {"bad-crc.png", {withByte(good, 29, good[29] ^ 0xFF), "libpng error: IHDR: CRC error"}},
      {"bad-type.png", {badType, "Invalid color type in IHDR libpng error: Invalid IHDR data"}},
      {"bad-end.png", {Bytes(good.begin(), good.begin() + 40), "(PNG file ends before its image data)"}},
      {"bad-kind.bmp", {Bytes(64, 0x21), "(Unsupported image format)"}},
  };
  for (const auto& [name, file] : bad) writeFile(input / name, file.first);

  for (size_t round = 0; round < bad.size(); ++round) {
    std::string expectedOut = "Loading images .. \n", first;
    for (const auto& entry : fs::directory_iterator(input)) {
      const std::string name = entry.path().filename().string();
      expectedOut += "Load " + name + "\n";
      if (bad.count(name)) {
        first = name;
        break;
      }
    }
    SCOPED_TRACE("first bad entry " + first);
    const Outcome one = runWithThreads("1", {"-v"}, input);
    EXPECT_EQ(one.result.status, 1);
    EXPECT_EQ(one.result.out, expectedOut);
    EXPECT_TRUE(one.files.empty());
    const std::string head = one.result.err.substr(0, one.result.err.find('\n'));
    EXPECT_NE(head.find("Cannot load image `" + (input / first).string() + "' ("), std::string::npos) << head;
    EXPECT_NE(head.find(bad.at(first).second), std::string::npos) << head;
    for (int repeat = 0; repeat < 3; ++repeat) expectSameOutcome(one, runWithThreads("4", {"-v"}, input));
    fs::remove(input / first);
  }
}

// Decoding, drawing and compressing at once, with the layout from the headers or from pixels
// prepared first: the one-thread run's output, its report when a file is damaged (even when
// packing would fail too: the load comes first) and its pages, whatever the options.
TEST(Threads, EveryRunIsTheOneThreadRunByteForByte) {
  fixtures::TempDir work;
  const fs::path input = work / "mixed";
  writeMixedSet(input, 320, false);
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"-v"},
      {"--max-size", "256", "--format", "json-multi,atlas", "--packer", "maxrects"},
      {"--optimize", "--max-size", "512", "--format", "json-hash"},
      {"-v", "--trim", "--format", "json-hash"},
      {"--alias", "--optimize", "--format", "json-hash"},
      {"--extrude", "1", "--max-size", "256", "--format", "json-multi"},
      {"--premultiply", "--quantize"},
      {"--scale", "0.5", "--format", "json-hash"},
      {"--scale", "0.5,1", "--format", "json-hash"},
      {"-p", "-2", "-v"},
      {"--gpu-format", "astc4x4", "--format", "json-hash", "--trim"},
      {"--gpu-format", "bc3", "--format", "json-hash", "--premultiply"}};
  for (const auto& options : optionSets) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Outcome one = runWithThreads("1", options, input);
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    expectSameOutcome(one, runWithThreads("2", options, input));
  }
  const Bytes good = fixtures::makeRgbaPng(5, 4, pixelsOf(5, 4, 4, 1));
  writeFile(input / "img100b.png", withByte(good, 41, good[41] ^ 0xF0));
  for (const auto& options :
       std::vector<std::vector<std::string>>{{"-v"},
                                             {"-v", "--max-size", "16"},
                                             {"-v", "--premultiply", "--max-size", "16"},
                                             {"-v", "--trim", "--format", "json-hash"},
                                             {"-v", "--extrude", "1"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Outcome one = runWithThreads("1", options, input);
    EXPECT_EQ(one.result.status, 1);
    EXPECT_NE(one.result.err.find("Cannot load image"), std::string::npos) << one.result.err;
    EXPECT_NE(one.result.out.find("Load img100b.png\n"), std::string::npos) << one.result.out;
    expectSameOutcome(one, runWithThreads("2", options, input));
  }
  // A packing failure alone is reported after every image is loaded, as the one-thread run does.
  fs::remove(input / "img100b.png");
  const Outcome one = runWithThreads("1", {"--max-size", "16"}, input);
  EXPECT_EQ(one.result.status, 1);
  EXPECT_NE(one.result.out.find("Making atlas"), std::string::npos) << one.result.out;
  expectSameOutcome(one, runWithThreads("2", {"--max-size", "16"}, input));
}

TEST(PixelBuffer, StartsZeroCopiesOwnAndBorrowsWriteThrough) {
  for (const size_t size : {size_t{0}, size_t{5}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    vorpak::PixelBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(buffer == Bytes(size, 0));
    if (size == 0) continue;
    vorpak::PixelBuffer copy = buffer;
    vorpak::PixelBuffer view = vorpak::PixelBuffer::borrow(buffer.data() + 1, size - 1);
    view[size - 2] = 7;  // the owner's last byte
    EXPECT_EQ(buffer[size - 1], 7);
    EXPECT_EQ(copy[size - 1], 0);
    EXPECT_FALSE(copy == buffer);
  }
}

TEST(Compress, PixelsGivenUpMakeTheSameStreamAndAreReleased) {
  vorpak::PixelBuffer pixels(size_t{2} << 20);
  for (size_t i = 0; i < pixels.size(); i += 4099) pixels[i] = static_cast<uint8_t>(i);
  const Bytes expected = output::compressPixels(pixels);
  EXPECT_EQ(output::compressPixels(std::move(pixels)), expected);
  EXPECT_TRUE(pixels.empty());
}

// A job that fails does not end the process: runJobs gives its caller the failure of the
// lowest-numbered job that failed, whichever thread ran it and whichever failed first in time,
// and only once every job it handed out has returned.
TEST(RunJobs, RethrowsTheLowestFailedJobsErrorOnceAllHaveReturned) {
  for (const size_t threads : {size_t{1}, size_t{4}}) {
    std::vector<std::atomic<int>> ran(64);
    std::atomic<int> running{0};
    struct Leaving {
      std::atomic<int>& running;
      ~Leaving() { --running; }
    };
    try {
      vorpak::runJobs(ran.size(), threads, [&](size_t k) {
        ++running;
        const Leaving leaving{running};
        ran[k] = 1;
        // On several threads the later job fails first in time.
        if (k == 9) vorpak::raise(vorpak::ErrorKind::Image, "job 9");
        if (k == 5) {
          if (threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          throw std::runtime_error("job 5");
        }
        if (k < 5 && threads > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
      ADD_FAILURE() << "no failure came back on " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 5") << threads << " threads";
    } catch (const vorpak::Error& e) {
      ADD_FAILURE() << "the later job's failure came back: " << e.message;
    }
    EXPECT_EQ(running.load(), 0) << "a job still ran after runJobs returned";
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(ran[k].load(), 1) << "job " << k << " was skipped";
  }
}

TEST(RunJobs, RunsEveryJobOnceWhenNoneFails) {
  std::vector<std::atomic<int>> ran(1000);
  vorpak::runJobs(ran.size(), 4, [&](size_t k) { ++ran[k]; });
  for (size_t k = 0; k < ran.size(); ++k) ASSERT_EQ(ran[k].load(), 1) << k;
}
