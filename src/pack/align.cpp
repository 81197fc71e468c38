/*
 * Rounds a cell's side up to a step, refusing results beyond 32 bits.
 */
#include "pack/align.h"

#include <limits>

#include "platform/error.h"

namespace pack {

int32_t alignedLength(int32_t length, int32_t n) {
  if (length < 0 || !isPowerOfTwo(n))
    vorpak::raise(vorpak::ErrorKind::Enforcement, "alignment: bad length or step");
  // Worked in 64 bits so the sum cannot wrap: 13 with step 8 gives 20, masked to 16.
  const int64_t up = (int64_t{length} + n - 1) & ~int64_t{n - 1};
  if (up > std::numeric_limits<int32_t>::max())
    vorpak::raise(vorpak::ErrorKind::Limit, "alignment: a cell grown to a multiple of --align is too large");
  return static_cast<int32_t>(up);
}

}  // namespace pack
