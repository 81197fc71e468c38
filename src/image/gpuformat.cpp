/*
 * Keeps the block formats in a single table that both lookups scan row by row, and rounds page
 * sides up to whole blocks.
 */
#include "image/gpuformat.h"

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace vorpak {

const std::vector<GpuFormatInfo>& gpuFormatTable() {
  // Built on the first call and kept until exit, so references gpuFormatInfo returns into it stay
  // valid.
  static const std::vector<GpuFormatInfo> table = {
      {GpuFormat::Astc4x4, "astc4x4", 4, 4, 16, 0x93B0, true, "ASTC 4x4"},
      {GpuFormat::Astc6x6, "astc6x6", 6, 6, 16, 0x93B4, true, "ASTC 6x6"},
      {GpuFormat::Astc8x8, "astc8x8", 8, 8, 16, 0x93B7, true, "ASTC 8x8"},
      {GpuFormat::Bc3, "bc3", 4, 4, 16, 0x83F3, true, "BC3"},
      {GpuFormat::Bc1, "bc1", 4, 4, 8, 0x83F1, true, "BC1"},
      {GpuFormat::Etc2, "etc2", 4, 4, 16, 0x9278, true, "ETC2 RGBA"},
      {GpuFormat::Etc2Rgb, "etc2rgb", 4, 4, 8, 0x9274, false, "ETC2 RGB"},
  };
  return table;
}

const GpuFormatInfo& gpuFormatInfo(GpuFormat format) {
  for (const GpuFormatInfo& info : gpuFormatTable())
    if (info.format == format) return info;
  // Reached when a format has no row in the table.
  raise(ErrorKind::Enforcement, "unknown GPU format");
}

std::optional<GpuFormat> findGpuFormat(std::string_view name) {
  // The match is exact, case included: "BC3" finds nothing.
  for (const GpuFormatInfo& info : gpuFormatTable())
    if (info.name == name) return info.format;
  return std::nullopt;
}

int32_t gpuPageSide(int32_t side, int32_t block) {
  // Side 130 with block 6 gives 135 / 6 = 22 blocks, so 132; exact multiples stay unchanged. 64
  // bits keep the sum from overflowing near INT32_MAX.
  const int64_t grown = (int64_t{side} + block - 1) / block * block;
  if (grown > INT32_MAX) raise(ErrorKind::Limit, "a page side of " + std::to_string(side) + " is too large");
  return static_cast<int32_t>(grown);
}

}  // namespace vorpak
