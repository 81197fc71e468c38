// Atlas size rules and pages over any bin filler. Pure computation, no SDL.
//
// layOut finds page sizes for a list of cells (padded sizes) under a size rule, calling a
// bin filler (pack::maxrects::fillBinBest, pack::fillBin, or any other) on trial sizes:
//   SquarePot  the smallest power-of-two square the filler packs every cell into.
//   Pot        the smallest-area power-of-two width x height (both orientations of a
//              non-square page are tried). Equal areas: the squarer page first, then the
//              wider one (width >= height), so 4096 x 2048 is tried before 2048 x 4096.
//   Any        any width x height: two widths around the square root of the cell area (and
//              the longest cell side, if wider) are each packed into a page somewhat taller
//              than needed, the one using the smaller area has its height narrowed by
//              bisection (three steps at most), and the page is cut to the extent the cells
//              use. The Pot search runs too, its page cut the same way, and the smaller
//              area wins, so Any is never larger than Pot. A maxSize that the unlimited
//              result fits within gives the unlimited result.
// maxSize bounds both sides of every page (0: no bound but 2^30); the power-of-two rules
// round it down to a power of two. Cells one page cannot hold go to further pages: page 0
// is packed at the largest size with as many cells as the filler fits, then page 1 with the
// rest, and so on; the last page gets the rule's smallest size for the cells left, and the
// earlier ones are cut down to the smallest size under the rule that holds what they use.
//
// Cells with a zero side take no space: they lie at (0, 0) of page 0. No cells (or only
// empty ones) give one 1 x 1 page.
//
// Errors (vorpak::raise): a cell larger than the page bound in both orientations (or as it
// stands, without turning) is a Limit error naming its index; callers that want the
// image's name call findOversizeCell first. A negative maxSize (which the command line never
// passes) is an Argument error and a negative cell size a Limit error.
//
// Cost: every trial size costs one filler call. SquarePot and Pot usually need one to three
// trials per page, Any two to five plus the Pot ones (and again with a maxSize that binds).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "options/options.h"
#include "pack/geometry.h"

namespace pack {

using SizeRule = vorpak::SizeRule;  // chosen on the command line

// Fills out (resized to the cells) with where each cell lies in a width x height bin, placed
// or not; as many as fit, turning only cells that may turn. pack::maxrects::fillBin with a fixed
// rule, pack::maxrects::fillBinBest and pack::fillBin all fit.
using BinFiller = std::function<void(std::span<const Cell>, int32_t w, int32_t h, std::vector<Spot>&)>;

// The largest page side the rule allows under maxSize (0 = no bound).
int32_t sideLimit(SizeRule rule, int32_t maxSize);

// Index of the first cell no page can hold under maxSize, or -1.
int64_t findOversizeCell(std::span<const Cell> cells, SizeRule rule, int32_t maxSize);

// Every cell placed on a page; the order is the cells' own.
Packing layOut(std::span<const Cell> cells, SizeRule rule, int32_t maxSize, const BinFiller& fill);

}  // namespace pack
