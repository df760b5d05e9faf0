#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// The step programs of the offscreen context, built once per kernel kind and number of states
// and kept with the context: a new stepper with a new rule costs its textures only. Call with the
// offscreen context current. `fragment_source` is asked for only when the program is not built
// yet. Throws std::runtime_error when the build fails (its report went to standard output).
const ShaderProgram& step_program(KernelKind kind, std::uint32_t states,
                                  const std::function<std::string()>& fragment_source);

// The full-viewport quad of the offscreen context, made once.
std::uint32_t offscreen_quad();

}  // namespace morvanto::gpu
