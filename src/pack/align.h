// Mipmap-safe placement: with every cell's sides grown to multiples of N (a power of two) and the
// packers placing cells only at sums of cell sides, every cell starts and ends on a multiple of N,
// so the first log2(N) mipmap levels never average two cells into one texel.
//
// alignedLength rounds length up to a multiple of n (n a power of two >= 1; lengths >= 0); a
// result above INT32_MAX raises a Limit error naming what was being aligned.
#pragma once

#include <cstdint>

namespace pack {

int32_t alignedLength(int32_t length, int32_t n);

inline bool isPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace pack
