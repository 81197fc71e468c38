// Checks the fast packer against the plain one on the benchmark's own lists: every side,
// record order, position and turn must agree. The plain packer tests every waiting image
// against every free rectangle on every pass, which takes seconds at 10,000 cells and hours at
// 100,000; above 10,000 cells the plain one-sweep packer (every free record scans the whole
// list once) stands in for it. The tests show the two plain packers agree.
//
//   vorpak_pack_check [cells...]     default: 1000 10000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pack/guillotine.h"
#include "sprite_mixes.h"
#include "support/reference_packer.h"

int main(int argc, char** argv) {
  std::vector<int64_t> counts;
  for (int k = 1; k < argc; ++k) counts.push_back(std::atoll(argv[k]));
  if (counts.empty()) counts = {1000, 10000};
  int failures = 0;
  for (const int64_t count : counts)
    for (const Mix mix : {kIcons, kSprites})
      for (const bool rotate : {false, true}) {
        std::vector<vorpak::Sprite> fast = makeList(count, mix), plain = fast;
        const auto start = std::chrono::steady_clock::now();
        const int32_t fastSide = records::makeAtlas(fast, rotate);
        const auto middle = std::chrono::steady_clock::now();
        const bool passes = count <= 10000;
        const int32_t plainSide =
            passes ? reference::makeAtlas(plain, rotate) : reference::makeAtlasSweep(plain, rotate);
        const auto end = std::chrono::steady_clock::now();
        bool same = fastSide == plainSide;
        for (size_t k = 0; same && k < fast.size(); ++k)
          same = fast[k].name == plain[k].name && fast[k].x == plain[k].x && fast[k].y == plain[k].y &&
                 fast[k].rotated == plain[k].rotated && fast[k].placed == plain[k].placed;
        failures += same ? 0 : 1;
        std::printf(
            "%7lld cells, %-7s %-6s side %5d  fast %9.1f ms  plain (%s) %10.1f ms  %s\n",
            static_cast<long long>(count), mix == kIcons ? "icons" : "sprites", rotate ? "turns" : "fixed",
            fastSide, std::chrono::duration<double, std::milli>(middle - start).count(),
            passes ? "passes" : "sweep", std::chrono::duration<double, std::milli>(end - middle).count(),
            same ? "same" : "DIFFERENT");
      }
  return failures == 0 ? 0 : 1;
}
