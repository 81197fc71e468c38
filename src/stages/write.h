// The write stage: the atlas PNG, then every data format the options ask for, each with its
// progress lines.
#pragma once

#include "formats/format.h"
#include "options/options.h"
#include "vorpak/canvas.h"
#include "vorpak/sheet.h"

namespace stages {

void writeOutputs(const vorpak::Sheet& sheet, const vorpak::Canvas& canvas, const formats::Destination& to,
                  const vorpak::Options& options);

}  // namespace stages
