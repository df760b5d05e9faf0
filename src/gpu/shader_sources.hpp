#pragma once

#include <cstdint>
#include <string>

#include "gpu/rule_texture.hpp"

namespace morvanto::gpu {

// Lays the full-viewport quad out and hands each corner's texture coordinate on.
extern const char* const vertex_shader_source;
// Copies the screen texture onto the window.
extern const char* const display_fragment_source;

// The step shader for `states` states and a rule texture of the given shape: one fragment per
// cell computes the cell's next state and that state's colour in one pass. The number of states,
// the rule texture's fold and the coefficients the neighbourhood index needs are compiled into
// the text, which makes the per-cell work a handful of comparisons and one table read.
std::string step_fragment_source(std::uint32_t states, RuleTextureShape rule_shape);

}  // namespace morvanto::gpu
