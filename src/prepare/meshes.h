// Meshes (--mesh): each stored image's outline as a few triangles, for engines that draw a
// sprite as a mesh and so blend none of the transparent pixels around it.
#pragma once

#include <cstdint>

#include "sheet/sheet.h"

namespace prepare {

// sheet.meshes by load index: the mesh of every record's pixels as stored (after trim and
// premultiply, before extrusion), of the pixels whose alpha is above alphaLimit, grown by at
// most tolerance pixels. An image packed as another's copy (sheet.aliases) takes its original's
// mesh. Made on every thread.
void meshImages(vorpak::SpriteSheet& sheet, int32_t alphaLimit, double tolerance);

}  // namespace prepare
