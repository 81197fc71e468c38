// What a run knows about its atlas as it goes through its stages: the image records, their
// pixels and facts (by load index, so they follow a record through any sort), and the pages.
#pragma once

#include <cstdint>
#include <vector>

#include "vorpak/assign.h"
#include "vorpak/canvas.h"

namespace vorpak {

struct Page {
  int32_t width = 0;
  int32_t height = 0;
};

struct Sheet {
  std::vector<Assign> images;  // load order until packed, then the packer's order
  std::vector<Pixels> pixels;  // by Assign::index; emptied once drawn
  std::vector<Page> pages;     // set by the packer
};

}  // namespace vorpak
