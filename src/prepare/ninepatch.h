// Nine-patch images (name.9.png): the 1-pixel border holds marks, not picture.
//
// Marks are opaque black pixels (0, 0, 0, 255); every other border pixel must be fully
// transparent (alpha 0); the four corner pixels are not looked at. On the top edge the marked
// columns are the stretchable area, on the left edge the marked rows; on the bottom edge the
// marked columns are where content goes, on the right edge the marked rows. The stretchable
// area must be one run of marks on each of the top and left edges (nine slices, no more); the
// content area is at most one run on each of the bottom and right edges, and an edge without
// marks takes the stretchable area of its axis (the usual nine-patch rule).
//
// readNinePatch returns the picture without the border ((w-2) x (h-2)) and the borders in its
// pixels, or raises an Image error naming the file and the fault (too small, a pixel that is
// neither mark nor transparent, no or several stretch runs, several content runs).
#pragma once

#include <cstdint>
#include <string>

#include "image/canvas.h"
#include "sheet/imagemeta.h"

namespace prepare {

struct NinePatch {
  vorpak::Pixels pixels;
  vorpak::NineSlice slice;
};

// note, when not empty, follows each fault in parentheses (why the name was read as a nine-patch).
NinePatch readNinePatch(const vorpak::Pixels& image, const std::string& name, const std::string& note = "");

// The borders once the picture (width x height, marks cut off) is resampled by the factor
// (scale.h): each border and padding by scaledLength, the rule of the sides. Raises an Image
// error naming the file when the rounded borders leave no stretchable or no content pixel
// across or down (a small image at a small factor).
vorpak::NineSlice scaleNineSlice(const vorpak::NineSlice& slice, int32_t width, int32_t height,
                                 int64_t millionths, const std::string& name);

// Whether a name is a nine-patch's (ends in ".9.png"), and the name it is known by in the
// data files, ".9" dropped: "ui/button.9.png" gives "ui/button.png"; ninePatchFileName undoes it.
bool isNinePatchName(const std::string& name);
std::string ninePatchImageName(const std::string& name);
std::string ninePatchFileName(const std::string& imageName);

}  // namespace prepare
