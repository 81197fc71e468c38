// Animations from image names: a name whose last part ends in a number is a frame of the
// animation named by the rest.
//
// The number is the run of decimal digits just before the extension; one separator before
// it ('_', '-', '.', ' ' or '/') is dropped: walk_01.png, walk-2.png, walk3.png and
// walk/0004.png are frames 1, 2, 3 and 4 of `walk`. The number is read as a value (01 and 1
// are the same frame; 2 comes before 10) and must be at most 2147483647. A name that is only
// digits at the top (0001.png) or leaves nothing else is no frame.
//
// findAnimations refuses, with a Argument error naming both images: two frames with one
// number in one animation (walk_1.png and walk01.png), and an animation named like an image
// that is no frame (walk.png beside walk_1.png), as the text atlas would name both `walk`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prepare {

struct FrameName {
  std::string animation;  // "" when the name is no frame
  int32_t frame = -1;
};

FrameName frameNameOf(const std::string& imageName);

// Both naming rules claim a nine-patch's name when it ends in a number too (walk.9.png is
// frame 9 of `walk'); the nine-patch rule takes it. What to tell the user when such an image is
// no nine-patch: which rule took it and how to name a frame; "" when the name is no frame.
std::string frameClaimNote(const std::string& ninePatchName);

struct Animation {
  std::string name;
  std::vector<size_t> frames;  // indexes into the names given, in frame order
};

// The animations among names (image names), in byte order of their names.
std::vector<Animation> findAnimations(const std::vector<std::string>& names);

}  // namespace prepare
