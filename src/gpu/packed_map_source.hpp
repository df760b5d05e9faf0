#pragma once

#include <string>

#include "rules/two_state_map.hpp"

namespace morvanto::gpu {

// The fragment shader that steps a packed two-state grid (one bit a cell, 128 cells a texel) by
// one map: the map's decision diagram written out as bitwise GLSL, one line a node, on the nine
// words of the cells' blocks. The map is in the text, so each map has its own program; equal
// maps give equal text. `row_reader` is the GLSL of the rows' reads (gpu/packed_ring.hpp): the
// torus's, or a bounded grid's.
std::string packed_map_source(const TwoStateMap& map, const std::string& row_reader);

}  // namespace morvanto::gpu
