#pragma once

namespace morvanto::gpu {

// Lays the full-viewport quad out and hands each corner's texture coordinate on.
extern const char* const vertex_shader_source;
// Copies the screen texture onto the window.
extern const char* const display_fragment_source;
// Computes one generation: one fragment per cell, next state and its colour in one pass.
extern const char* const step_fragment_source;

}  // namespace morvanto::gpu
