// Byte layouts shared by the PNG reader checks and the PNG writer.
#pragma once

#include <array>
#include <cstdint>

namespace vorpak {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

using Be32 = std::array<uint8_t, 4>;  // a number in PNG's big-endian byte order

inline Be32 bigEndian(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline uint32_t readBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace vorpak
