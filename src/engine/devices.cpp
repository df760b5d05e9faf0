#include "engine/devices.hpp"

#include "cpu/instruction_sets.hpp"

namespace morvanto::engine {

GpuDevice gpu_device() { return gpu::offscreen_device(); }

std::vector<std::string> cpu_instruction_sets() { return cpu::available_instruction_sets(); }

std::string cpu_instruction_set() { return cpu::current_kernels().name; }

void force_cpu_instruction_set(const std::string& name) { cpu::force_instruction_set(name); }

}  // namespace morvanto::engine
