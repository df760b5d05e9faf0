#pragma once

#include <glad/gl.h>

#include <cstdint>

namespace morvanto::gpu {

// A number no other context of the process has had, for load_gl_entry_points.
std::uint64_t new_context_id();

// Loads the GL entry points through `lookup` (glfwGetProcAddress, eglGetProcAddress, ...) for the
// context `context_id`, which must be current. Window runs and the offscreen context alternate
// in one process and each windowing interface hands out its own entry points, so the table is
// reloaded whenever it was last loaded for another context, and kept otherwise (a stepper makes
// its context current for every call). The table is process-wide: call with the GL lock held
// (gpu/gl_lock.hpp). Returns false when loading fails.
bool load_gl_entry_points(GLADloadfunc lookup, std::uint64_t context_id);

}  // namespace morvanto::gpu
