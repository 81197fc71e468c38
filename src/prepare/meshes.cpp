/*
 * Builds one mesh per image in parallel, each job filling its own slot of sheet.meshes, then hands
 * the originals' meshes to their aliases in a serial pass.
 */
#include "prepare/meshes.h"

#include "mesh/mesh.h"
#include "platform/threads.h"

namespace prepare {

void meshImages(vorpak::SpriteSheet& sheet, int32_t alphaLimit, double tolerance) {
  sheet.meshes.assign(sheet.pixels.size(), {});
  vorpak::runJobs(sheet.images.size(), vorpak::threadCount(), [&](size_t k) {
    const auto index = static_cast<size_t>(sheet.images[k].index);
    sheet.meshes[index] = mesh::meshOf(sheet.pixels[index], static_cast<uint8_t>(alphaLimit), tolerance);
  });
  // Waits for the jobs above, as it copies the meshes they made.
  for (const vorpak::Sprite& alias : sheet.aliases) {
    const auto index = static_cast<size_t>(alias.index);
    sheet.meshes[index] = sheet.meshes[static_cast<size_t>(sheet.facts[index].aliasOf)];
  }
}

}  // namespace prepare
