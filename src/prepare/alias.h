// Aliases: images with identical pixels packed once, every name kept.
//
// Two images are identical when they have the same width, height and RGBA bytes (after
// whatever earlier steps changed them). They are compared by a hash first, then byte by byte,
// so a hash collision never joins different images.
#pragma once

#include <cstdint>
#include <vector>

#include "image/canvas.h"
#include "sheet/sheet.h"

namespace prepare {

// For each image, the index of the first earlier image identical to it, or -1 when it is the
// first of its kind. Every index given points at an image whose own entry is -1. With
// companions (by layer, then image), images are identical only when each companion is too.
std::vector<int32_t> findDuplicates(const std::vector<vorpak::Pixels>& images,
                                    const std::vector<std::vector<vorpak::Pixels>>& companions = {});

// Moves every record whose pixels repeat an earlier image's from sheet.images to
// sheet.aliases, sets its facts' aliasOf to that image's load index and frees its pixels.
// The packer then sees each distinct image once. sheet.facts must already cover every record.
void setAliasesAside(vorpak::SpriteSheet& sheet);

// After packing: puts each record of sheet.aliases back into sheet.images right after the
// record it copies (aliases of one image in load order), with that record's x, y, rotated and
// placed, so every data file lists it at the same place. Leaves sheet.aliases empty.
void restoreAliases(vorpak::SpriteSheet& sheet);

}  // namespace prepare
