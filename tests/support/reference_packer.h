// The packer written as plainly as it can be: passes over the work list, every record that
// existed when the pass began offered every waiting image in list order. Slow, and kept only
// to check that the fast packer places every image exactly as this one does.
#pragma once

#include <vector>

#include "sheet/sprite.h"

namespace reference {

bool packGuillotine(std::vector<vorpak::Sprite>& assigns, int32_t width, int32_t height, bool allowRotate);

// Atlas sizing on top of the plain packer.
int32_t makeAtlas(std::vector<vorpak::Sprite>& assigns, bool allowRotate);

// The same packer with the passes folded into one sweep over the work list, each free record
// scanning the whole list for its image. A record that takes nothing in its first pass never
// takes anything later, so this gives the same placements in far less time; it checks the fast
// packer's search on lists too long for the passes (100,000 cells).
bool packGuillotineSweep(std::vector<vorpak::Sprite>& assigns, int32_t width, int32_t height,
                         bool allowRotate);
int32_t makeAtlasSweep(std::vector<vorpak::Sprite>& assigns, bool allowRotate);

}  // namespace reference

// The product's guillotine packer driven on records the way the reference packer takes them,
// so the two can be compared: each record's cell as it stands (rotated or not), a turn toggling
// rotated, records already placed left alone.
namespace records {

// pack::tallestFirst: the records reordered tallest cell first.
void sort(std::vector<vorpak::Sprite>& assigns);

// pack::fillInOrder on the records not yet placed.
bool pack(std::vector<vorpak::Sprite>& assigns, int32_t width, int32_t height, bool allowRotate);

// pack::packAtlas: every record placed, and the records listed in the packer's order.
int32_t makeAtlas(std::vector<vorpak::Sprite>& assigns, bool allowRotate);

}  // namespace records
