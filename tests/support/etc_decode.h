// An ETC2 RGB8 block decoder written from the Khronos Data Format description alone (ETC2
// section), sharing nothing with vorpak's encoder: the tests check the encoder's blocks and the
// colours it says they decode to against it, and vorpak_gpu_decode reads ETC2 pages with it.
#pragma once

#include <cstdint>

namespace etcdecode {

enum class Mode { Individual, Differential, T, H, Planar };

// Decodes the 8 bytes of a colour block into 16 RGB pixels in rows (rgb[3 * (x + 4 * y) + c])
// and says which mode the block uses.
Mode decodeEtc2Rgb(const uint8_t block[8], uint8_t rgb[48]);

}  // namespace etcdecode
