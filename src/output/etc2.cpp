#include "output/etc2.h"

#include <android/ETC1/etc1.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/library.h"

namespace output {

namespace {

// libETC1, opened the first time its search is tried (platform/library.h), from the folder of
// its own that Debian installs it in (VORPAK_ETC1_DIR, set by the build).
constinit const vorpak::LateLibrary kEtc1{VORPAK_ETC1_DIR "/libETC1.so.0", "android-libetc1",
                                          "--gpu-format etc2 and etc2rgb"};
constinit const vorpak::LateFunction<decltype(::etc1_encode_block)> etc1_encode_block{kEtc1,
                                                                                      "etc1_encode_block"};
constinit const vorpak::LateFunction<decltype(::etc1_decode_block)> etc1_decode_block{kEtc1,
                                                                                      "etc1_decode_block"};

constexpr int kModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                  {18, 60}, {24, 80}, {33, 106}, {47, 183}};
constexpr int kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

using Error = int64_t;
constexpr Error kWorst = std::numeric_limits<Error>::max();
// A channel above its ceiling costs this many times its square, more than any colour error: a
// glow shows on any background.
constexpr Error kOverCost = Error{1} << 20;

// An index's modifier in the ETC1 modes: +small, +large, -small, -large.
int modifier(int table, int index) {
  const int m = kModifiers[table][index & 1];
  return index & 2 ? -m : m;
}
int clamp255(int v) { return std::clamp(v, 0, 255); }
int expand4(int v) { return v << 4 | v; }
int expand5(int v) { return v << 3 | v >> 2; }
int expand6(int v) { return v << 2 | v >> 4; }
int expand7(int v) { return v << 1 | v >> 6; }
int quantize(double v, int levels) {
  return std::clamp(static_cast<int>(v * levels / 255.0 + 0.5), 0, levels);
}

// The differential reading of a byte: a 5-bit base and a signed 3-bit difference.
bool overflows(int byte) {
  const int base = byte >> 3, delta = (byte & 7) >= 4 ? (byte & 7) - 8 : byte & 7;
  return base + delta < 0 || base + delta > 31;
}
// `fixed` with the free bits in `freeMask` set so that it overflows (or not), whichever is asked.
int withOverflow(int fixed, int freeMask, bool wanted) {
  for (int bits = 0; bits < 256; ++bits)
    if ((bits & ~freeMask) == 0 && overflows(fixed | bits) == wanted) return fixed | bits;
  return fixed;  // not reached: every layout has a setting either way
}

struct Pixels {
  int rgb[16][3];
  Error weight[16];
  int ceiling[16];
  bool capped = false;
  int active[16];  // the pixels whose colour matters
  int count = 0;
};

Error pixelError(const Pixels& k, int p, const int c[3]) {
  const int dr = c[0] - k.rgb[p][0], dg = c[1] - k.rgb[p][1], db = c[2] - k.rgb[p][2];
  Error e = k.weight[p] * (dr * dr + dg * dg + db * db);
  if (k.capped) {
    const Error over = std::max({c[0], c[1], c[2]}) - k.ceiling[p];
    if (over > 0) e += kOverCost * over * over;
  }
  return e;
}

bool matters(const Pixels& k, int p) { return k.capped || k.weight[p] != 0; }

struct Candidate {
  Error error = kWorst;
  uint64_t word = 0;
  uint8_t decoded[48] = {};
};

uint64_t indexBits(const int index[16]) {
  uint64_t bits = 0;
  for (int p = 0; p < 16; ++p) {
    const int i = 4 * (p % 4) + p / 4;
    bits |= uint64_t(index[p] >> 1 & 1) << (16 + i) | uint64_t(index[p] & 1) << i;
  }
  return bits;
}

uint64_t bytesWord(const int bytes[4]) {
  return uint64_t(bytes[0]) << 56 | uint64_t(bytes[1]) << 48 | uint64_t(bytes[2]) << 40 |
         uint64_t(bytes[3]) << 32;
}

// ---- Individual and differential modes: each half of the block a base colour and a table ----

struct HalfFit {
  Error error = kWorst;
  int base[3] = {};  // quantized
  int table = 0;
  int index[8] = {};
};

void halfPixels(int flip, int half, int out[8]) {
  int n = 0;
  for (int p = 0; p < 16; ++p)
    if ((flip ? p / 4 : p % 4) / 2 == half) out[n++] = p;
}

// The best table and indices for a half at a base colour (quantized, expanded by `expand`).
// Unclamped, a modifier m moves a pixel's error by 3m^2 - 2m(sum of its channels' differences), so
// the nearest modifier to a third of that sum is the best; clamping at 0 or 255 and a ceiling
// can change that, so such pixels try all four.
void fitHalf(const Pixels& k, const int ids[8], const int base[3], int (*expand)(int), HalfFit& best) {
  const int colour[3] = {expand(base[0]), expand(base[1]), expand(base[2])};
  int offset[8];  // 3 times the modifier that would fit each pixel exactly
  for (int j = 0; j < 8; ++j) {
    const int* v = k.rgb[ids[j]];
    offset[j] = v[0] + v[1] + v[2] - colour[0] - colour[1] - colour[2];
  }
  const int low = std::min({colour[0], colour[1], colour[2]}),
            high = std::max({colour[0], colour[1], colour[2]});
  for (int t = 0; t < 8; ++t) {
    const bool clamps = low - kModifiers[t][1] < 0 || high + kModifiers[t][1] > 255 || k.capped;
    Error total = 0;
    int index[8] = {};
    for (int j = 0; j < 8 && total < best.error; ++j) {
      const int p = ids[j];
      if (!matters(k, p)) continue;
      Error least = kWorst;
      if (!clamps) {
        // Candidates in order -large, -small, +small, +large: the nearest to offset / 3.
        const int small = 3 * kModifiers[t][0], large = 3 * kModifiers[t][1], o = offset[j];
        const int i = o >= 0 ? (2 * o >= small + large ? 1 : 0) : (-2 * o >= small + large ? 3 : 2);
        const int m = modifier(t, i);
        const int c[3] = {colour[0] + m, colour[1] + m, colour[2] + m};
        least = pixelError(k, p, c), index[j] = i;
      } else {
        for (int i = 0; i < 4; ++i) {
          const int m = modifier(t, i);
          const int c[3] = {clamp255(colour[0] + m), clamp255(colour[1] + m), clamp255(colour[2] + m)};
          if (const Error e = pixelError(k, p, c); e < least) least = e, index[j] = i;
        }
      }
      total += least;
    }
    if (total < best.error) {
      best.error = total, best.table = t;
      std::copy(base, base + 3, best.base);
      std::copy(index, index + 8, best.index);
    }
  }
}

// The weighted mean colour of a half (all pixels alike when none has weight).
void halfMean(const Pixels& k, const int ids[8], double mean[3]) {
  double sum[3] = {}, total = 0;
  for (int j = 0; j < 8; ++j) {
    const double w = k.capped ? 1.0 : static_cast<double>(k.weight[ids[j]]);
    for (int c = 0; c < 3; ++c) sum[c] += w * k.rgb[ids[j]][c];
    total += w;
  }
  for (int c = 0; c < 3; ++c) mean[c] = total > 0 ? sum[c] / total : 0;
}

// Bases around the mean, shifted along grey (the modifiers' own direction).
int baseCandidates(const double mean[3], int levels, int out[3][3]) {
  static const int shifts[3] = {0, -1, 1};
  for (int s = 0; s < 3; ++s)
    for (int c = 0; c < 3; ++c) out[s][c] = std::clamp(quantize(mean[c], levels) + shifts[s], 0, levels);
  return 3;
}

void finishEtc1(const Pixels& k, int flip, const HalfFit fits[2], int (*expand)(int), uint64_t head,
                Candidate& best) {
  const Error error = fits[0].error + fits[1].error;
  if (error >= best.error) return;
  int index[16] = {};
  for (int half = 0; half < 2; ++half) {
    int ids[8];
    halfPixels(flip, half, ids);
    const HalfFit& f = fits[half];
    for (int j = 0; j < 8; ++j) {
      const int p = ids[j], m = modifier(f.table, f.index[j]);
      index[p] = f.index[j];
      for (int c = 0; c < 3; ++c)
        best.decoded[3 * p + c] = static_cast<uint8_t>(clamp255(expand(f.base[c]) + m));
    }
  }
  (void)k;
  best.error = error;
  best.word = head | uint64_t(fits[0].table) << 37 | uint64_t(fits[1].table) << 34 | uint64_t(flip) << 32 |
              indexBits(index);
}

void tryEtc1Modes(const Pixels& k, Candidate& best) {
  for (int flip = 0; flip < 2; ++flip) {
    int ids[2][8];
    HalfFit individual[2], differential[2][3];
    int bases5[2][3][3];
    for (int half = 0; half < 2; ++half) {
      halfPixels(flip, half, ids[half]);
      double mean[3];
      halfMean(k, ids[half], mean);
      int bases4[3][3];
      for (int s = 0, n = baseCandidates(mean, 15, bases4); s < n; ++s)
        fitHalf(k, ids[half], bases4[s], expand4, individual[half]);
      baseCandidates(mean, 31, bases5[half]);
      for (int s = 0; s < 3; ++s) fitHalf(k, ids[half], bases5[half][s], expand5, differential[half][s]);
    }
    {
      const HalfFit* f = individual;
      const uint64_t head = uint64_t(f[0].base[0]) << 60 | uint64_t(f[1].base[0]) << 56 |
                            uint64_t(f[0].base[1]) << 52 | uint64_t(f[1].base[1]) << 48 |
                            uint64_t(f[0].base[2]) << 44 | uint64_t(f[1].base[2]) << 40;
      finishEtc1(k, flip, individual, expand4, head, best);
    }
    // The second half's base lies within -4..3 of the first's on every channel.
    const auto near = [](const int a[3], const int b[3]) {
      for (int c = 0; c < 3; ++c)
        if (b[c] - a[c] < -4 || b[c] - a[c] > 3) return false;
      return true;
    };
    const auto emit = [&](const HalfFit fits[2]) {
      uint64_t head = uint64_t(1) << 33;
      for (int c = 0; c < 3; ++c)
        head |= uint64_t(fits[0].base[c] << 3 | ((fits[1].base[c] - fits[0].base[c]) & 7)) << (56 - 8 * c);
      finishEtc1(k, flip, fits, expand5, head, best);
    };
    bool paired = false;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        if (near(differential[0][a].base, differential[1][b].base)) {
          const HalfFit fits[2] = {differential[0][a], differential[1][b]};
          emit(fits);
          paired = true;
        }
    if (!paired) {
      // Too far apart: each half in turn keeps its best base and the other comes as near as it may.
      for (int keep = 0; keep < 2; ++keep) {
        const HalfFit* kept =
            std::min_element(differential[keep], differential[keep] + 3,
                             [](const HalfFit& x, const HalfFit& y) { return x.error < y.error; });
        int base[3];
        for (int c = 0; c < 3; ++c)
          base[c] = keep == 0 ? std::clamp(bases5[1][0][c], kept->base[c] - 4, kept->base[c] + 3)
                              : std::clamp(bases5[0][0][c], kept->base[c] - 3, kept->base[c] + 4);
        HalfFit other;
        fitHalf(k, ids[1 - keep], base, expand5, other);
        HalfFit fits[2];
        fits[keep] = *kept, fits[1 - keep] = other;
        emit(fits);
      }
    }
  }
}

// ---- T and H modes: four paint colours from two 4-bit bases and a distance ----

// The error of the best paint per pixel; index receives the choices.
Error paintError(const Pixels& k, const int paints[4][3], int index[16], Error limit) {
  Error total = 0;
  for (int p = 0; p < 16 && total < limit; ++p) {
    index[p] = 0;
    if (!matters(k, p)) continue;
    Error least = kWorst;
    for (int i = 0; i < 4; ++i)
      if (const Error e = pixelError(k, p, paints[i]); e < least) least = e, index[p] = i;
    total += least;
  }
  return total;
}

// What the two-colour modes last kept, to refit their bases to the pixels each paint took.
struct PaintChoice {
  bool t = false;
  int first[3] = {}, second[3] = {};  // as the block stores them (after H's ordering)
  int distance = 0;
  int index[16] = {};
};

void keepPaints(const int paints[4][3], const int index[16], Error error, uint64_t head, Candidate& best) {
  best.error = error;
  best.word = head | indexBits(index);
  for (int p = 0; p < 16; ++p)
    for (int c = 0; c < 3; ++c) best.decoded[3 * p + c] = static_cast<uint8_t>(paints[index[p]][c]);
}

void tryT(const Pixels& k, const int one[3], const int three[3], Candidate& best, PaintChoice& kept) {
  for (int d = 0; d < 8; ++d) {
    int paints[4][3], index[16];
    for (int c = 0; c < 3; ++c) {
      const int centre = expand4(three[c]);
      paints[0][c] = expand4(one[c]);
      paints[1][c] = clamp255(centre + kDistances[d]);
      paints[2][c] = centre;
      paints[3][c] = clamp255(centre - kDistances[d]);
    }
    const Error error = paintError(k, paints, index, best.error);
    if (error >= best.error) continue;
    const int bytes[4] = {withOverflow((one[0] >> 2) << 3 | (one[0] & 3), 0xE4, true), one[1] << 4 | one[2],
                          three[0] << 4 | three[1], three[2] << 4 | (d >> 1) << 2 | 2 | (d & 1)};
    keepPaints(paints, index, error, bytesWord(bytes), best);
    kept.t = true, kept.distance = kDistances[d];
    std::copy(one, one + 3, kept.first), std::copy(three, three + 3, kept.second);
    std::copy(index, index + 16, kept.index);
  }
}

void tryH(const Pixels& k, const int a[3], const int b[3], Candidate& best, PaintChoice& kept) {
  const int va = a[0] << 8 | a[1] << 4 | a[2], vb = b[0] << 8 | b[1] << 4 | b[2];
  for (int d = 0; d < 8; ++d) {
    // The lowest bit of the distance's index is whether the first base is the larger.
    if (va == vb && !(d & 1)) continue;
    const bool keepOrder = (va >= vb) == static_cast<bool>(d & 1);
    const int* c1 = keepOrder ? a : b;
    const int* c2 = keepOrder ? b : a;
    int paints[4][3], index[16];
    for (int c = 0; c < 3; ++c) {
      paints[0][c] = clamp255(expand4(c1[c]) + kDistances[d]);
      paints[1][c] = clamp255(expand4(c1[c]) - kDistances[d]);
      paints[2][c] = clamp255(expand4(c2[c]) + kDistances[d]);
      paints[3][c] = clamp255(expand4(c2[c]) - kDistances[d]);
    }
    const Error error = paintError(k, paints, index, best.error);
    if (error >= best.error) continue;
    const int byte0 = withOverflow(c1[0] << 3 | c1[1] >> 1, 0x80, false);
    const int byte1 = withOverflow((c1[1] & 1) << 4 | (c1[2] >> 3 & 1) << 3 | (c1[2] >> 1 & 3), 0xE4, true);
    const int bytes[4] = {byte0, byte1, (c1[2] & 1) << 7 | c2[0] << 3 | c2[1] >> 1,
                          (c2[1] & 1) << 7 | c2[2] << 3 | (d >> 2) << 2 | 2 | (d >> 1 & 1)};
    keepPaints(paints, index, error, bytesWord(bytes), best);
    kept.t = false, kept.distance = kDistances[d];
    std::copy(c1, c1 + 3, kept.first), std::copy(c2, c2 + 3, kept.second);
    std::copy(index, index + 16, kept.index);
  }
}

// Two groups of the block's pixels: seeded by the two farthest apart, then refined as 2-means.
void tryTwoColourModes(const Pixels& k, Candidate& best) {
  if (k.count < 2) return;
  int seedA = k.active[0], seedB = k.active[0];
  int far = -1;
  for (int i = 0; i < k.count; ++i)
    for (int j = i + 1; j < k.count; ++j) {
      const int* p = k.rgb[k.active[i]];
      const int* q = k.rgb[k.active[j]];
      const int d =
          (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
      if (d > far) far = d, seedA = k.active[i], seedB = k.active[j];
    }
  if (far <= 0) return;
  double centre[2][3];
  for (int c = 0; c < 3; ++c) centre[0][c] = k.rgb[seedA][c], centre[1][c] = k.rgb[seedB][c];
  for (int round = 0; round < 3; ++round) {
    double sum[2][3] = {}, total[2] = {};
    for (int i = 0; i < k.count; ++i) {
      const int p = k.active[i];
      double d[2] = {};
      for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 3; ++c) d[g] += (k.rgb[p][c] - centre[g][c]) * (k.rgb[p][c] - centre[g][c]);
      const int g = d[1] < d[0] ? 1 : 0;
      const double w = k.capped ? 1.0 : static_cast<double>(k.weight[p]);
      for (int c = 0; c < 3; ++c) sum[g][c] += w * k.rgb[p][c];
      total[g] += w;
    }
    for (int g = 0; g < 2; ++g)
      if (total[g] > 0)
        for (int c = 0; c < 3; ++c) centre[g][c] = sum[g][c] / total[g];
  }
  int q[2][3];
  for (int g = 0; g < 2; ++g)
    for (int c = 0; c < 3; ++c) q[g][c] = quantize(centre[g][c], 15);
  PaintChoice kept;
  const Error before = best.error;
  tryT(k, q[0], q[1], best, kept);
  tryT(k, q[1], q[0], best, kept);
  tryH(k, q[0], q[1], best, kept);
  if (best.error >= before) return;
  // Once more with each base the mean of the pixels its paints took, their offsets taken away.
  for (int round = 0; round < 2; ++round) {
    double sum[2][3] = {}, total[2] = {};
    for (int i = 0; i < k.count; ++i) {
      const int p = k.active[i], paint = kept.index[p];
      const int group = kept.t ? (paint == 0 ? 0 : 1) : paint / 2;
      const int offset = kept.t ? (paint == 1   ? kept.distance
                                   : paint == 3 ? -kept.distance
                                                : 0)
                                : (paint % 2 == 0 ? kept.distance : -kept.distance);
      const double w = k.capped ? 1.0 : static_cast<double>(k.weight[p]);
      for (int c = 0; c < 3; ++c) sum[group][c] += w * (k.rgb[p][c] - offset);
      total[group] += w;
    }
    int refit[2][3];
    for (int g = 0; g < 2; ++g)
      for (int c = 0; c < 3; ++c)
        refit[g][c] =
            total[g] > 0 ? quantize(sum[g][c] / total[g], 15) : (g == 0 ? kept.first[c] : kept.second[c]);
    if (std::equal(refit[0], refit[0] + 3, kept.first) && std::equal(refit[1], refit[1] + 3, kept.second))
      return;
    const Error was = best.error;
    if (kept.t)
      tryT(k, refit[0], refit[1], best, kept);
    else
      tryH(k, refit[0], refit[1], best, kept);
    if (best.error >= was) return;
  }
}

// ---- Planar mode: a colour at three corners, the rest interpolated ----

struct Plane {
  int o[3], h[3], v[3];  // 6, 7, 6 bits
};

Error planeError(const Pixels& k, const Plane& plane, uint8_t decoded[48], Error limit) {
  int o[3], h[3], v[3];
  for (int c = 0; c < 3; ++c) {
    const auto expand = c == 1 ? expand7 : expand6;
    o[c] = expand(plane.o[c]), h[c] = expand(plane.h[c]), v[c] = expand(plane.v[c]);
  }
  Error total = 0;
  for (int p = 0; p < 16 && total < limit; ++p) {
    const int x = p % 4, y = p / 4;
    int colour[3];
    for (int c = 0; c < 3; ++c) {
      colour[c] = clamp255((x * (h[c] - o[c]) + y * (v[c] - o[c]) + 4 * o[c] + 2) >> 2);
      if (decoded) decoded[3 * p + c] = static_cast<uint8_t>(colour[c]);
    }
    if (matters(k, p)) total += pixelError(k, p, colour);
  }
  return total;
}

void tryPlanar(const Pixels& k, Candidate& best) {
  // Weighted least squares of colour = a + b x + c y over the pixels that matter.
  double m[3][3] = {}, r[3][3] = {};
  for (int p = 0; p < 16; ++p) {
    if (!matters(k, p)) continue;
    const double w = k.capped ? 1.0 : static_cast<double>(k.weight[p]);
    const double basis[3] = {1.0, static_cast<double>(p % 4), static_cast<double>(p / 4)};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += w * basis[i] * basis[j];
      for (int c = 0; c < 3; ++c) r[c][i] += w * basis[i] * k.rgb[p][c];
    }
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (m[0][0] <= 0) return;
  Plane plane;
  for (int c = 0; c < 3; ++c) {
    double a = r[c][0] / m[0][0], b = 0, g = 0;
    if (det > 1e-9 * m[0][0] * m[0][0] * m[0][0]) {
      // Cramer's rule.
      const double* y = r[c];
      const auto solve = [&](int col) {
        double n[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) n[i][j] = j == col ? y[i] : m[i][j];
        return (n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) -
                n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) +
                n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0])) /
               det;
      };
      a = solve(0), b = solve(1), g = solve(2);
    }
    const int levels = c == 1 ? 127 : 63;
    plane.o[c] = quantize(a, levels);
    plane.h[c] = quantize(a + 4 * b, levels);
    plane.v[c] = quantize(a + 4 * g, levels);
  }
  Error error = planeError(k, plane, nullptr, kWorst);
  // One pass of single steps on each of the nine values.
  for (int field = 0; field < 9; ++field) {
    int* value = field < 3 ? &plane.o[field] : field < 6 ? &plane.h[field - 3] : &plane.v[field - 6];
    const int levels = field % 3 == 1 ? 127 : 63;
    for (const int step : {-1, 1}) {
      const int was = *value;
      *value = std::clamp(was + step, 0, levels);
      if (const Error e = planeError(k, plane, nullptr, error); e < error)
        error = e;
      else
        *value = was;
    }
  }
  if (error >= best.error) return;
  best.error = planeError(k, plane, best.decoded, kWorst);
  const int* o = plane.o;
  const int* h = plane.h;
  const int* v = plane.v;
  const int bytes[8] = {withOverflow(o[0] << 1 | o[1] >> 6, 0x80, false),
                        withOverflow((o[1] & 63) << 1 | o[2] >> 5, 0x80, false),
                        withOverflow((o[2] & 0x18) | (o[2] >> 1 & 3), 0xE4, true),
                        (o[2] & 1) << 7 | (h[0] >> 1) << 2 | 2 | (h[0] & 1),
                        h[1] << 1 | h[2] >> 5,
                        (h[2] & 31) << 3 | v[0] >> 3,
                        (v[0] & 7) << 5 | v[1] >> 2,
                        (v[1] & 3) << 6 | v[2]};
  best.word = 0;
  for (int i = 0; i < 8; ++i) best.word |= uint64_t(bytes[i]) << (56 - 8 * i);
}

// libETC1's own search over the ETC1 modes, scored the same way: it sees only which pixels show.
void tryLibEtc1(const Pixels& k, const uint8_t rgb[48], Candidate& best) {
  etc1_uint32 mask = 0;
  for (int p = 0; p < 16; ++p)
    if (matters(k, p)) mask |= 1u << p;
  uint8_t block[8], decoded[48];
  etc1_encode_block(rgb, mask, block);
  etc1_decode_block(block, decoded);
  Error error = 0;
  for (int p = 0; p < 16; ++p)
    if (matters(k, p)) {
      const int c[3] = {decoded[3 * p], decoded[3 * p + 1], decoded[3 * p + 2]};
      error += pixelError(k, p, c);
    }
  if (error >= best.error) return;
  best.error = error;
  best.word = 0;
  for (int i = 0; i < 8; ++i) best.word = best.word << 8 | block[i];
  std::memcpy(best.decoded, decoded, 48);
}

}  // namespace

void encodeEtc2Colour(const EtcTarget& target, uint8_t block[8], uint8_t decoded[48]) {
  Pixels k;
  k.capped = target.ceiling != nullptr;
  for (int p = 0; p < 16; ++p) {
    for (int c = 0; c < 3; ++c) k.rgb[p][c] = target.rgb[3 * p + c];
    k.weight[p] = target.weight[p];
    k.ceiling[p] = k.capped ? target.ceiling[p] + 1 : 255;
    if (matters(k, p)) k.active[k.count++] = p;
  }
  Candidate best;
  if (k.count == 0) {
    // Nothing shows: any colour will do.
    best.error = 0;
  } else {
    tryEtc1Modes(k, best);
    if (best.error > 0) tryLibEtc1(k, target.rgb, best);
    if (best.error > 0) tryPlanar(k, best);
    if (best.error > 0) tryTwoColourModes(k, best);
    if (k.capped && best.error >= kOverCost) {
      // Some pixel still exceeds its ceiling: a T block whose single paint is black holds every
      // pixel under it, the rest painted around their mean.
      double sum[3] = {};
      for (int i = 0; i < k.count; ++i)
        for (int c = 0; c < 3; ++c) sum[c] += k.rgb[k.active[i]][c];
      const int black[3] = {0, 0, 0};
      int mean[3];
      for (int c = 0; c < 3; ++c) mean[c] = quantize(sum[c] / k.count, 15);
      PaintChoice kept;
      tryT(k, black, mean, best, kept);
    }
  }
  if (k.count == 0) {
    // Individual mode, both halves black, table 0: every pixel decodes as (2, 2, 2).
    best.word = 0;
    std::fill(best.decoded, best.decoded + 48, 2);
  }
  for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(best.word >> (56 - 8 * i));
  std::memcpy(decoded, best.decoded, 48);
}

}  // namespace output
