#include "stages/write.h"

#include <algorithm>
#include <cstdio>
#include <map>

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
    if (!format->frameName) continue;
    std::map<std::string, const std::string*> owners;
    for (const vorpak::Assign& image : sheet.images)
      if (const auto [found, fresh] = owners.emplace(format->frameName(image.name), &image.name); !fresh)
        vorpak::raise(vorpak::ErrorKind::Argument,
                      "Images `" + std::min(*found->second, image.name) + "' and `" +
                          std::max(*found->second, image.name) + "' are both `" + found->first +
                          "' in format " + std::string(format->name) + ", which cannot tell them apart");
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
