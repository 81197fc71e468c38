// The prepare stage: changes to the images between loading and packing (none are asked for
// in a plain run). Each step takes the sheet's records and pixels and gives them back changed.
#pragma once

#include "options/options.h"
#include "vorpak/sheet.h"

namespace stages {

void prepareImages(vorpak::Sheet& sheet, const vorpak::Options& options);

}  // namespace stages
