#include "stages/write.h"

#include <cstdio>

#include "vorpak/error.h"
#include "vorpak/png.h"

namespace stages {

void writeOutputs(const vorpak::Sheet& sheet, const vorpak::Canvas& canvas, const formats::Destination& to,
                  const vorpak::Options& options) {
  // A name some format cannot hold stops the run before any file is written.
  for (const std::string& name : options.formats) {
    const formats::Format* format = formats::findFormat(name);
    vorpak::enforce(format != nullptr);  // the command line accepts known names only
    if (!format->nameFault) continue;
    for (const vorpak::Assign& image : sheet.images)
      if (const std::string fault = format->nameFault(image.name); !fault.empty())
        vorpak::raise(vorpak::ErrorKind::Argument, "Image name `" + image.name + "' " + fault + ": format " +
                                                       std::string(format->name) + " cannot hold it");
  }

  std::printf("Saving PNG ..\n");
  const std::string picture = to.file("_atlas.png");
  vorpak::savePNG(canvas, picture);
  std::printf("Complete: %s\n", picture.c_str());

  const formats::AtlasData data{sheet, {to.stem + "_atlas.png"}, to};
  for (const std::string& name : options.formats) {
    formats::findFormat(name)->write(data);
  }
}

}  // namespace stages
