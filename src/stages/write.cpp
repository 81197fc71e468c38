#include "stages/write.h"

#include <cstdio>

#include "vorpak/error.h"
#include "vorpak/png.h"

namespace stages {

void writeOutputs(const vorpak::Sheet& sheet, const vorpak::Canvas& canvas, const formats::Destination& to,
                  const vorpak::Options& options) {
  std::printf("Saving PNG ..\n");
  const std::string picture = to.file("_atlas.png");
  vorpak::savePNG(canvas, picture);
  std::printf("Complete: %s\n", picture.c_str());

  const formats::AtlasData data{sheet, {to.stem + "_atlas.png"}, to};
  for (const std::string& name : options.formats) {
    const formats::Format* format = formats::findFormat(name);
    vorpak::enforce(format != nullptr);  // the command line accepts known names only
    format->write(data);
  }
}

}  // namespace stages
