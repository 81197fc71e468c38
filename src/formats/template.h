// Data files written from a user's mustache template (--template FILE), through kainjow's
// mustache header: a data format for any engine without a new vorpak.
//
// A template NAME.mustache (or NAME without that ending) gives <stem>_NAME, one file per page
// like json-hash: with several pages <stem>_BASE_<k>.EXT for NAME = BASE.EXT. The names
// vorpak's own files use after the stem (atlas, array, multi, assign) are refused as BASE.
//
// What a template sees, for the page its file describes (numbers are decimal text):
//   app ("vorpak"), version, image (the page's picture as a relative URL, as the JSON formats
//   write it), imageFile (its plain file name), format ("RGBA8888"), scale (the factor as
//   JSON writes it: 1, 0.5), width, height (the page), page (its index from 0), pageCount,
//   premultiplied (bool), companions (the page's companion pictures, --companion: suffix, image,
//   imageFile, first, last), normalMap (false, or the --normal-map suffix's picture as a URL),
//   pages (every page: page, image, imageFile, width, height, first, last, companions,
//   normalMap), hasFrames (bool), frames (this page's images in byte order of names), each:
//     id (its place in frames from 1, for resource ids),
//     name (the image name, e.g. "hero/walk_01.png"), regionName (without the extension),
//     x, y, w, h (the image in the picture, w and h unturned), rotated (bool: stored a quarter
//     turn clockwise, as the JSON formats store it; so a run with templates and turning allowed
//     writes no format that turns the other way), trimmed (bool), offsetX, offsetY (the kept
//     region's place in the original, from its top-left), sourceW, sourceH (the original),
//     trimW, trimH (what trimming cut away), centerOffsetX, centerOffsetY (the kept region's
//     centre less the original's, y up, halves as ".5"), yUp (the frame's bottom edge from the
//     picture's bottom), offsetYUp (the kept region's bottom from the original's bottom),
//     page, first, last (bools: the first and last frame of the list, for separators),
//     animation (its animation's name, "" for none), inAnimation (bool) and index (its frame
//     number, -1 for none), pivot (false, or x, y and yUp = 1 - y as decimals: fractions of
//     the untrimmed image),
//     nineSlice (false, or left, right, top, bottom, padLeft, padRight, padTop, padBottom in
//     pixels from each edge, and centerW, centerH: the stretchable centre),
//     hasMesh (bool: --mesh made triangles for it), vertices and verticesUV (lists of x, y: the
//     mesh's points in the untrimmed source and in the picture, turned with the frame, as the
//     JSON formats write them), triangles (a list of a, b, c: indices into both, from 0); each
//     item also has first and last,
//   hasAnimations (bool), animations (those with a frame on this page, by name: name, first, last, and
//   frames: the
//     page's frames in order, each name, id, index, first, last).
// Dotted names reach into a value ({{pivot.x}}); through a false one they give nothing.
//
// A template is a row of the data-file registry (format.h), made at run time from its file,
// and may say in a comment of its own what it carries:
//   {{! vorpak: carries trims, animations }}
// from: turns clockwise or turns anticlockwise (how a frame marked rotated lies in the
// picture), trims, pivots, nine-slices, animations, meshes; or "carries nothing". What it leaves out
// it cannot hold: without turns the run turns no image and says so as for the XML and CSS
// formats, without trims --trim is refused, and so on. A template without the comment carries
// all of them, its turns clockwise. One that writes regionName names frames without their
// extensions, so two images differing only by extension (a.png, a.bmp) are refused.
//
// {{field}} is escaped for the output's kind, chosen by EXT: json, tres and tscn (Godot reads
// JSON's escapes) as a JSON string body, xml,
// html, htm, svg, plist and fnt as XML attribute text, anything else not at all;
// {{{field}}} and {{& field}} never escape. A name a file's escape cannot hold (not UTF-8 for
// json, a forbidden control character for the XML kinds) is refused before any file exists.
//
// Errors, each before any output file is written: a template that cannot be read or does not
// parse (file and line), a field name no field has (file, line of its first use; it would
// otherwise print nothing), partials (not supported), two templates with the same output.
// Unknown names are found in the frames the run has and also in two made-up pages whose
// sections are all entered and all skipped, so a misspelt name inside a section that the
// run's data happens to skip is still refused.
#pragma once

#include <string>
#include <vector>

#include "formats/format.h"

namespace formats {

struct Template {
  std::string path;  // as given, for messages
  std::string text;
  std::string base;       // the output name part before the extension ("hash" for hash.json)
  std::string extension;  // with its dot, or ""
  vorpak::Turn turn = vorpak::Turn::Clockwise;  // how a frame marked rotated lies (its declaration)
};

// Reads and parses each template file, refusing two with the same output name and a faulty
// declaration, and makes each a row: its file(s) labelled TEMPLATE in the report, its check
// (see above) run with the other rows' before any file is written.
std::vector<Format> loadTemplates(const std::vector<std::string>& paths);

// The row's flags as the file at path declares them, for the command line's checks before the
// run reads its templates: name, userTemplate and what it carries; no files. A file that cannot
// be read or has a faulty declaration gives those of an undeclared template (loadTemplates then
// refuses it).
Format templateTraits(const std::string& path);

}  // namespace formats
