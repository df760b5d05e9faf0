#pragma once

#include <cstdint>

#include "gpu/packed_layout.hpp"
#include "gpu/shader_program.hpp"

namespace morvanto::gpu {

// The torus wraps at the grid's last cell, not at the end of the last word or texel. A packed
// step fragment reads a row of its texel with read_row(), from this GLSL text (which expects
// CELL_BITS defined and TexCoords declared): the texel's four words, the cell just before its
// first cell and the cell just after its last one. In a row's last texel the row's first cell
// is also copied into the padding just after the row's last cell, so the usual shifts bring
// every cell its right neighbour; in the first texel `before` is the row's last cell. So only the
// first and last texel of a row do anything different, and no extra texture is read.
extern const char* const packed_row_source;

// Sets the uniforms packed_row_source declares, for `layout`; the program is in use.
void set_row_edge_uniforms(const ShaderProgram& program, const PackedLayout& layout);

}  // namespace morvanto::gpu
