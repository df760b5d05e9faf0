#pragma once

#include <cstdint>
#include <string>

namespace morvanto::gpu {

// The fragment stages of the packed Generations kernel (gpu/packed_generations_kernel.hpp), for
// `planes` bit planes: plane 0 the live cells, planes 1.. a dying cell's countdown, four planes
// to an RGBA32UI texel of 32 cells a word.

// One generation of every word, the torus's wrap joining a row's ends and the texture's repeat
// joining the top and bottom rows. The cells the uniforms firstKeep / lastKeep / ringRows name
// are written 0: a padded grid's ring, which the ring stages below then fill.
std::string generations_step_source(std::uint32_t planes);

// The ring of a padded grid in the next generation, drawn after the step into the same
// framebuffer with the logic operation OR (the step left the ring's bits 0). Each primitive is
// one run of ring cells (gpu/generations_ring.hpp) that stand for grid cells; the ring cell is
// the next state of its grid cell, computed from the current generation like the step's own.
enum class RingStage {
    column_cells,  // a run down a ring column: one cell a fragment, its bit in a word
    row_of_row,    // a run along a ring row standing for a run along a grid row
    row_of_column  // a run along a ring row standing for a run down a grid column
};
std::string generations_ring_source(std::uint32_t planes, RingStage stage);

// The ring stages' vertex stage: each vertex a corner of its run's quad, in texels, with the
// run's description.
extern const char* const generations_ring_vertex_source;

}  // namespace morvanto::gpu
