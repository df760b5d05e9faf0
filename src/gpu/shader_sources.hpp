#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/rule_texture.hpp"

namespace morvanto::gpu {

// Lays the full-viewport quad out and hands each corner's texture coordinate on.
extern const char* const vertex_shader_source;
// Copies the screen texture onto the window.
extern const char* const display_fragment_source;

// The step shader for `states` states, a rule texture of the given shape and the (validated)
// `rule` it holds: one fragment per cell computes the cell's next state and that state's colour
// in one pass. The number of states, the rule texture's fold, the coefficients the neighbourhood
// index needs and the state colours are compiled into the text, which makes the per-cell work a
// handful of comparisons and one table read; a two-state rule is small enough to compile in as
// well, and then the table read goes too.
std::string step_fragment_source(std::uint32_t states, RuleTextureShape rule_shape,
                                 const std::vector<std::uint32_t>& rule);

// The same step for a stepper: one output, the next state, at location 0, and no colours. The
// rule is data, not text: the uniform ruleBits (bit p = entry p) for two states, the rule texture
// for more, so the program depends on the number of states and the fold only and serves every
// rule of that many states. `tiled`: the texture holds tiles of tileWidth x tileHeight cells
// (two more uniforms), each wrapping on itself.
std::string stepper_fragment_source(std::uint32_t states, RuleTextureShape rule_shape,
                                    bool tiled = false);

}  // namespace morvanto::gpu
