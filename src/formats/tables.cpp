/*
 * Writes the table of image places in two forms, CSV text and little-endian binary. Both functions
 * work out the full byte count first, reserve that room, then write a header and one record per
 * image in the order given. They share left and top, which step over the padding from the cell's
 * corner to the image's own.
 */
#include "formats/tables.h"

#include <array>
#include <cstdio>
#include <vector>

#include "platform/outputfile.h"

namespace formats {

using vorpak::add32;
using vorpak::OutputFile;
using vorpak::Sprite;

namespace {

int32_t left(const Sprite& a) { return add32(a.x, a.padding); }
int32_t top(const Sprite& a) { return add32(a.y, a.padding); }

}  // namespace

// Line breaks are CR LF on every platform, so readers get the same bytes everywhere.
void saveCsvTable(const std::string& fileName, int32_t width, int32_t height,
                  const std::vector<Sprite>& assigns) {
  OutputFile file(fileName, "w");
  // The lines are made first, so that the file's room can be taken at once (see reserve).
  const auto line = [](const char* format, auto... values) {
    // The longest line made here stays under 60 characters, so nothing is cut and snprintf's
    // result is the true length. Names have no such limit and are joined on outside this buffer.
    char text[96];
    return std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, format, values...)));
  };
  const std::string head = line("%d,%d,%zu\r\n", width, height, assigns.size());
  std::vector<std::string> rows;
  rows.reserve(assigns.size());
  uint64_t total = head.size();
  for (const Sprite& a : assigns) {
    rows.push_back(a.name +
                   line(",%d,%d,%d,%d,%d\r\n", left(a), top(a), a.width, a.height, a.rotated ? 1 : 0));
    total += rows.back().size();
  }
  file.reserve(total);
  std::fwrite(head.data(), 1, head.size(), file.stream());
  file.flush();
  for (const std::string& row : rows) {
    std::fwrite(row.data(), 1, row.size(), file.stream());
    file.flush();
  }
  file.close();
}

namespace {

template <size_t N>
std::array<uint8_t, 4 * N> littleEndian(const std::array<uint32_t, N>& values) {
  // Shifting gives the same bytes on hosts of either byte order: 0x01020304 becomes 04 03 02 01.
  std::array<uint8_t, 4 * N> bytes{};
  for (size_t i = 0; i < N; ++i)
    for (size_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(values[i] >> (8 * k));
  return bytes;
}

}  // namespace

int32_t saveBinaryTable(const std::string& fileName, int32_t width, int32_t height,
                        const std::vector<Sprite>& assigns) {
  OutputFile file(fileName, "wb");
  // Magic and three u32 make 16 bytes, and a record is 24 plus its name, so one record named
  // "a.png" gives 45. The sum has to match the writes below.
  uint64_t total = 4 + 3 * 4;
  for (const Sprite& a : assigns) total += 4 + a.name.size() + 5 * 4;
  file.reserve(total);
  file.writeRaw(kAssignMagic, 1, 4, "ubyte");
  const int32_t magic =
      static_cast<int32_t>(kAssignMagic[0] | (uint32_t{kAssignMagic[1]} << 8) |
                           (uint32_t{kAssignMagic[2]} << 16) | (uint32_t{kAssignMagic[3]} << 24));

  const auto header = littleEndian<3>(
      {static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(assigns.size())});
  file.writeRaw(header.data(), 4, 3, "uint");
  for (const Sprite& a : assigns) {
    const auto length = littleEndian<1>({static_cast<uint32_t>(a.name.size())});
    file.writeRaw(length.data(), 4, 1, "uint");
    file.writeRaw(a.name.data(), 1, a.name.size(), "ubyte");
    // The casts keep the bits of negative values: -1 is written as FF FF FF FF and reads back as
    // -1 in an i32.
    const auto values = littleEndian<5>({static_cast<uint32_t>(left(a)), static_cast<uint32_t>(top(a)),
                                         static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height),
                                         a.rotated ? 1u : 0u});
    file.writeRaw(values.data(), 4, 5, "int");
  }
  file.close();
  return magic;
}

}  // namespace formats
