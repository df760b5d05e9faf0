#pragma once

#include <string>
#include <vector>

#include "gpu/offscreen.hpp"

namespace morvanto::engine {

// What the backends can compute on, for the module to show: the engine is the one door to the
// layers below it.

using GpuDevice = gpu::OffscreenDevice;

// The offscreen GL device, made on first use; std::runtime_error naming what to install when
// there is none.
GpuDevice gpu_device();

// The CPU kernel builds this processor runs, widest first ("avx512", "avx2", "scalar"), and the
// one in use now.
std::vector<std::string> cpu_instruction_sets();
std::string cpu_instruction_set();

// Makes every CPU backend use the named build from its next step on ("auto": the widest), so
// that tests can run every build on one machine. std::invalid_argument for a name not available.
void force_cpu_instruction_set(const std::string& name);

}  // namespace morvanto::engine
