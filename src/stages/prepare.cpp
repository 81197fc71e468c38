/*
 * Leaves the sheet untouched: no step runs between loading and packing.
 */
#include "stages/prepare.h"

namespace stages {

void prepareImages(vorpak::Sheet&, const vorpak::Options&) {}

}  // namespace stages
