// Sizes are signed 32-bit and wrap on overflow, as two's complement does, instead of being
// undefined: the packer does not check its inputs, so the arithmetic must be total. Where a
// result must not wrap, callers compute in 64 bits and check the range themselves.
#pragma once

#include <cstdint>

namespace vorpak {

inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace vorpak
