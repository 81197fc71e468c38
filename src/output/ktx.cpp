/*
 * Lays one compressed page out as a KTX file in a buffer sized once and filled with zeros. A
 * single write position runs through the identifier, thirteen header words, the orientation entry,
 * the image size and the blocks, so the order of the writes is the file's layout.
 */
#include "output/ktx.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/error.h"

namespace output {

namespace {

// Writes through at without a bounds check, so the buffer must already hold four more bytes.
void put32(std::vector<uint8_t>& out, size_t& at, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out[at++] = static_cast<uint8_t>(value >> shift);
}

size_t roundUp4(size_t bytes) { return (bytes + 3) / 4 * 4; }

}  // namespace

std::vector<uint8_t> ktxFile(const KtxTexture& texture, const std::vector<uint8_t>& blocks) {
  // The image size field has 32 bits; a larger count would be cut short.
  vorpak::enforce(blocks.size() <= UINT32_MAX && texture.width > 0 && texture.height > 0);
  static constexpr uint8_t kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                              0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  // Readers that know the key (texture tools, viewers) show the page the right way up.
  const std::string_view orientation = texture.bottomRowFirst
                                           ? std::string_view("KTXorientation\0S=r,T=u\0", 23)
                                           : std::string_view("KTXorientation\0S=r,T=d\0", 23);
  // The explicit length of 23 keeps both NUL bytes of the entry. Its length word takes 4 bytes and
  // the text rounds up to 24, making 28.
  const size_t keyValueBytes = 4 + roundUp4(orientation.size());
  std::vector<uint8_t> out(roundUp4(64 + keyValueBytes + 4 + blocks.size()), 0);
  std::copy(std::begin(kIdentifier), std::end(kIdentifier), out.begin());
  size_t at = sizeof kIdentifier;
  for (const uint32_t word :
       {0x04030201u, 0u, 1u, 0u, texture.glInternalFormat, texture.glBaseInternalFormat, texture.width,
        texture.height, 0u, 0u, 1u, 1u, static_cast<uint32_t>(keyValueBytes)})
    put32(out, at, word);
  put32(out, at, static_cast<uint32_t>(orientation.size()));
  std::copy(orientation.begin(), orientation.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  at += roundUp4(orientation.size());
  put32(out, at, static_cast<uint32_t>(blocks.size()));
  std::copy(blocks.begin(), blocks.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;  // the tail is already the zero padding
}

}  // namespace output
