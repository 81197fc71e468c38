// What only some options need is loaded on first use: a library that cannot be opened, or
// lacks a function, is a clear error naming the library, the option and the package; the
// function found by name is the library's own. And the page kept deflated for libimagequant
// gives back every row as it was, to readers on several threads asking in any order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/deflatedrows.h"
#include "platform/error.h"
#include "platform/library.h"

namespace {

constinit const vorpak::LateLibrary kMissing{"libvorpak-absent.so.0", "vorpak-absent0", "--absent"};
constinit const vorpak::LateLibrary kZlib{"libz.so.1", "zlib1g", "--zlib"};
constinit const vorpak::LateFunction<decltype(::zlibVersion)> lateZlibVersion{kZlib, "zlibVersion"};

std::string failureOf(const vorpak::LateLibrary& library, const char* name) {
  try {
    vorpak::lateSymbol(library, name);
  } catch (const vorpak::Error& error) {
    EXPECT_EQ(error.kind, vorpak::ErrorKind::File);
    return error.message;
  }
  return "(no error)";
}

TEST(LateLibrary, FailuresNameTheLibraryTheOptionAndThePackage) {
  const std::string absent = failureOf(kMissing, "anything");
  EXPECT_NE(absent.find("Cannot load the shared library libvorpak-absent.so.0, which --absent needs (Debian "
                        "package vorpak-absent0)"),
            std::string::npos)
      << absent;
  const std::string lacking = failureOf(kZlib, "vorpak_no_such_function");
  EXPECT_NE(lacking.find("The shared library libz.so.1 has no function vorpak_no_such_function, which --zlib "
                         "needs (Debian package zlib1g)"),
            std::string::npos)
      << lacking;
  // A failed lookup leaves the library usable.
  EXPECT_STREQ(lateZlibVersion(), ::zlibVersion());
  EXPECT_EQ(lateZlibVersion.address(), &::zlibVersion);
}

TEST(DeflatedRows, EveryRowComesBackToReadersOnSeveralThreads) {
  // Rows with a gap after each (the canvas's filter bytes), bands of several rows and a short
  // last band, a noisy half and a flat half.
  const size_t rowBytes = 4 * 700, stride = rowBytes + 3,
               rows = 2 * (output::DeflatedRows::kBandBytes / rowBytes) + 5;
  std::vector<uint8_t> page(stride * rows);
  std::mt19937 random(7);
  for (size_t i = 0; i < page.size() / 2; ++i) page[i] = static_cast<uint8_t>(random());
  const output::DeflatedRows kept({page.data(), stride, rowBytes, rows, 4}, 4);
  ASSERT_EQ(kept.rows(), rows);
  EXPECT_LT(kept.deflatedBytes(), rowBytes * rows);

  std::vector<size_t> order(rows);
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<std::thread> readers;
  std::vector<size_t> wrong(4, 0);
  for (size_t t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      std::vector<size_t> mine = order;
      std::shuffle(mine.begin(), mine.end(), std::mt19937(static_cast<unsigned>(t)));
      std::vector<uint8_t> row(rowBytes);
      for (size_t y : mine) {
        kept.read(y, row.data());
        if (std::memcmp(row.data(), page.data() + y * stride, rowBytes) != 0) ++wrong[t];
      }
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<size_t>(4, 0));
  EXPECT_FALSE(kept.failed());

  std::vector<uint8_t> past(rowBytes, 1);
  kept.read(rows, past.data());
  EXPECT_TRUE(kept.failed());
  EXPECT_EQ(std::count(past.begin(), past.end(), 0), static_cast<std::ptrdiff_t>(rowBytes));
}

}  // namespace
