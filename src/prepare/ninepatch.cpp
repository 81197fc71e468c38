/*
 * Turns the marked border of a nine-patch into border widths and strips it from the picture.
 * readNinePatch scans the four edges with marks, which reduces each to runs in inner coordinates,
 * checks how many runs each edge has, then derives the slice and copies the inner pixels.
 * scaleNineSlice fits such a slice to a resampled picture. Faults found on either path go through
 * one function that raises an Image error.
 */
#include "prepare/ninepatch.h"

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "prepare/scale.h"

namespace prepare {

namespace {

// Half-open, so end - begin is the length; the border is already left out, so position 0 is the
// first pixel of the picture itself.
struct Run {
  int32_t begin = 0;  // first marked position along the edge, counted in the inner picture
  int32_t end = 0;    // one past the last
};

[[noreturn]] void fault(const std::string& name, const std::string& cause, const std::string& note) {
  vorpak::raise(vorpak::ErrorKind::Image,
                "Nine-patch image `" + name + "' " + cause + (note.empty() ? "" : " (" + note + ")"));
}

// The runs of marks along one edge: `count` border pixels from (x0, y0) stepping (dx, dy).
std::vector<Run> marks(const vorpak::Pixels& image, const std::string& name, const std::string& note,
                       const char* edge, int32_t x0, int32_t y0, int32_t dx, int32_t dy, int32_t count) {
  std::vector<Run> runs;
  bool inRun = false;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x = x0 + k * dx, y = y0 + k * dy;
    const uint8_t* p = &image.rgba[4 * (static_cast<size_t>(y) * image.width + x)];
    const bool mark = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
    if (!mark && p[3] != 0)
      fault(name,
            "has a pixel on its " + std::string(edge) + " edge at (" + std::to_string(x) + ", " +
                std::to_string(y) + ") that is neither opaque black nor transparent",
            note);
    // A mark after a gap opens a new run, and each further mark moves its end: marks at 2, 3 and 6
    // give runs 2 to 4 and 6 to 7, ends excluded.
    if (mark && !inRun) runs.push_back({k, k + 1});
    if (mark) runs.back().end = k + 1;
    inRun = mark;
  }
  return runs;
}

}  // namespace

// A name of just the suffix is refused, as nothing would be left before the extension.
bool isNinePatchName(const std::string& name) { return name.size() > 6 && name.ends_with(".9.png"); }

// Only for names that isNinePatchName accepts: with fewer than six characters the subtraction
// wraps and substr keeps the whole name.
std::string ninePatchImageName(const std::string& name) { return name.substr(0, name.size() - 6) + ".png"; }

// Drops the last four characters without looking at them, so the name must end in an extension
// such as .png.
std::string ninePatchFileName(const std::string& imageName) {
  return imageName.substr(0, imageName.size() - 4) + ".9.png";
}

// width and height are the picture's sizes before scaling; passing scaled ones would apply the
// factor twice.
vorpak::NineSlice scaleNineSlice(const vorpak::NineSlice& slice, int32_t width, int32_t height,
                                 int64_t millionths, const std::string& name) {
  const auto scaled = [&](int32_t length) { return scaledLength(length, millionths); };
  const vorpak::NineSlice s{scaled(slice.left),   scaled(slice.right),    scaled(slice.top),
                            scaled(slice.bottom), scaled(slice.padLeft),  scaled(slice.padRight),
                            scaled(slice.padTop), scaled(slice.padBottom)};
  const int32_t w = scaled(width), h = scaled(height);
  // One side's two borders, checked against the side they share.
  const auto leaveRoom = [&](int32_t first, int32_t second, int32_t side, const std::string& what) {
    // Rounding can use up the middle: borders of 1 and 1 in a width of 3 become 1 and 1 in a width
    // of 2 at factor 0.5, and 2 < 2 fails.
    if (first + second < side) return;
    const bool content = what.starts_with("content");
    const bool across = what.ends_with("column");
    fault(name,
          "has no " + what + " left at --scale " + scaleText(millionths) + ": its " +
              (content ? "content padding of " : "borders of ") + std::to_string(first) + " and " +
              std::to_string(second) + " pixels " + (content ? "fills" : "fill") + " its " +
              (across ? "width" : "height") + " of " + std::to_string(side) +
              "; draw it larger or give a larger factor",
          "");
  };
  leaveRoom(s.left, s.right, w, "stretchable column");
  leaveRoom(s.top, s.bottom, h, "stretchable row");
  leaveRoom(s.padLeft, s.padRight, w, "content column");
  leaveRoom(s.padTop, s.padBottom, h, "content row");
  return s;
}

NinePatch readNinePatch(const vorpak::Pixels& image, const std::string& name, const std::string& note) {
  const int32_t w = image.width, h = image.height;
  if (w < 3 || h < 3)
    fault(name,
          "is " + std::to_string(w) + "x" + std::to_string(h) +
              ": a nine-patch needs its 1-pixel border around at least one pixel",
          note);
  const int32_t innerW = w - 2, innerH = h - 2;
  const std::vector<Run> top = marks(image, name, note, "top", 1, 0, 1, 0, innerW);
  const std::vector<Run> left = marks(image, name, note, "left", 0, 1, 0, 1, innerH);
  const std::vector<Run> bottom = marks(image, name, note, "bottom", 1, h - 1, 1, 0, innerW);
  const std::vector<Run> right = marks(image, name, note, "right", w - 1, 1, 0, 1, innerH);
  for (const auto& [runs, edge] : {std::pair{&top, "top"}, std::pair{&left, "left"}}) {
    if (runs->empty()) fault(name, "has no stretch marks on its " + std::string(edge) + " edge", note);
    if (runs->size() > 1)
      fault(name,
            "has " + std::to_string(runs->size()) + " stretch areas on its " + edge +
                " edge; only one (nine slices) is supported",
            note);
  }
  for (const auto& [runs, edge] : {std::pair{&bottom, "bottom"}, std::pair{&right, "right"}})
    if (runs->size() > 1)
      fault(name,
            "has " + std::to_string(runs->size()) + " content areas on its " + edge +
                " edge; at most one is supported",
            note);

  NinePatch out;
  vorpak::NineSlice& s = out.slice;
  // The run becomes distances from the two sides: an inner width of 10 with marks on columns 3 to
  // 6 gives begin 3, end 7, left 3 and right 3.
  s.left = top[0].begin;
  s.right = innerW - top[0].end;
  s.top = left[0].begin;
  s.bottom = innerH - left[0].end;
  // top[0] and left[0] exist here because an edge without stretch marks has already raised an
  // error.
  const Run across = bottom.empty() ? top[0] : bottom[0];
  const Run down = right.empty() ? left[0] : right[0];
  s.padLeft = across.begin;
  s.padRight = innerW - across.end;
  s.padTop = down.begin;
  s.padBottom = innerH - down.end;

  out.pixels.width = innerW;
  out.pixels.height = innerH;
  out.pixels.rgba.resize(4 * static_cast<size_t>(innerW) * innerH);
  // Rows and columns shift by one to skip the border; the source stride stays the full width w.
  for (int32_t y = 0; y < innerH; ++y)
    std::memcpy(&out.pixels.rgba[4 * static_cast<size_t>(y) * innerW],
                &image.rgba[4 * (static_cast<size_t>(y + 1) * w + 1)], 4 * static_cast<size_t>(innerW));
  return out;
}

}  // namespace prepare
