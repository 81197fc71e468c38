// Pivots from the command line (--pivot X,Y) and from a pivot file (--pivots FILE).
//
// A pivot is two decimal numbers, fractions of the untrimmed image's width and height from its
// top-left corner ("0.5,1" is the middle of the bottom edge); any finite values are taken.
// A pivot file is UTF-8 text, one pivot a line: NAME,X,Y with NAME the image name as vorpak
// names it (hero/walk_01.png; everything before the last two commas, so a name may hold
// commas), or NAME in CSV's double quotes ("#1.png", "say ""hi"".png": "" is one quote), so that
// any name can be written. Spaces and tabs around X and Y are taken, a byte-order mark at the
// start is skipped (spreadsheet programs write both). Blank lines and lines starting with '#'
// are skipped; a CR before the line end is ignored. A bad line is an Argument error naming the
// file, the line and the part that is wrong; so is a name given twice.
// Uses platform, options and sheet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sheet/imagemeta.h"

namespace input {

// "X,Y", or an Argument error naming option and value.
vorpak::Pivot parsePivot(const std::string& text, const std::string& option);

// The pivots of a file's text; file is the name used in messages.
std::vector<vorpak::NamedPivot> parsePivotFile(const std::string& text, const std::string& file);

// Reads and parses a pivot file (a File error when it cannot be read).
std::vector<vorpak::NamedPivot> readPivotFile(const std::string& path);

}  // namespace input
