/*
 * Groups image names that end in a number into animations, and rejects sets in which a name or
 * frame would be ambiguous. frameNameOf splits one name, an empty animation meaning that it is no
 * frame; findAnimations collects the results, and frameClaimNote uses the same split to word a
 * hint. The maps are ordered, so animations come out by name and frames by number, whatever the
 * order of the input.
 */
#include "prepare/animations.h"

#include <algorithm>
#include <map>

#include "platform/error.h"
#include "sheet/sprite.h"

namespace prepare {

FrameName frameNameOf(const std::string& imageName) {
  const std::string stem = vorpak::withoutExtension(imageName);
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  if (digits == stem.size()) return {};
  int64_t value = 0;
  for (size_t k = digits; k < stem.size(); ++k) {
    value = value * 10 + (stem[k] - '0');
    // Checked at every digit, so the int64_t cannot overflow however long the number is;
    // 2147483647 is the last frame accepted.
    if (value > INT32_MAX) return {};
  }
  std::string animation = stem.substr(0, digits);
  // At most one separator goes: a stem of walk_007 gives walk and 7, walk__7 keeps walk_, and _7
  // or 7 alone is no frame.
  if (!animation.empty() && std::string("_-. /").find(animation.back()) != std::string::npos)
    animation.pop_back();
  if (animation.empty()) return {};
  return {animation, static_cast<int32_t>(value)};
}

std::string frameClaimNote(const std::string& ninePatchName) {
  const FrameName f = frameNameOf(ninePatchName);
  if (f.animation.empty()) return {};
  // The name must contain a dot, or substr below would throw.
  const size_t dot = ninePatchName.rfind('.');
  return "--nine-patch takes every name ending in .9.png, so --animations does not take it for frame " +
         std::to_string(f.frame) + " of `" + f.animation + "'; name it " + f.animation + "_" +
         std::to_string(f.frame) + ninePatchName.substr(dot) + " to make it a frame";
}

std::vector<Animation> findAnimations(const std::vector<std::string>& names) {
  std::map<std::string, std::map<int32_t, size_t>> byName;
  std::map<std::string, size_t> plain;  // images that are no frame, by the name the text atlas gives them
  for (size_t k = 0; k < names.size(); ++k) {
    const FrameName f = frameNameOf(names[k]);
    if (f.animation.empty()) {
      plain.emplace(vorpak::withoutExtension(names[k]), k);
      continue;
    }
    // Leading zeros and the separator vanish in the split, so stems walk_1, walk-1 and walk_01 all
    // claim the same frame.
    const auto [at, fresh] = byName[f.animation].emplace(f.frame, k);
    if (!fresh)
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Images `" + std::min(names[at->second], names[k]) + "' and `" +
                        std::max(names[at->second], names[k]) + "' are both frame " +
                        std::to_string(f.frame) + " of animation `" + f.animation + "'; rename one of them");
  }
  std::vector<Animation> out;
  for (const auto& [name, frames] : byName) {
    // Checked only once all names are in, as the plain image may come after the frames.
    if (const auto clash = plain.find(name); clash != plain.end())
      vorpak::raise(vorpak::ErrorKind::Argument, "Image `" + names[clash->second] + "' and animation `" +
                                                     name + "' (" + names[frames.begin()->second] +
                                                     ", ...) have the same name; rename the image");
    Animation a{name, {}};
    // Ascending by number: 2 comes before 10, and gaps in the numbering leave no empty entries.
    for (const auto& [frame, index] : frames) a.frames.push_back(index);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace prepare
