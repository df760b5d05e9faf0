#pragma once

#include <string>
#include <vector>

#include "cpu/kernel_jobs.hpp"

namespace morvanto::cpu {

// The kernel builds this processor can run, widest first, by name: "avx512", "avx2", "scalar".
std::vector<std::string> available_instruction_sets();

// Makes every CPU stepper in the process use the named build from its next step on (tests use it
// to run every build on a machine that would otherwise pick only the widest); "auto" returns to
// the widest. Throws std::invalid_argument for a name that is unknown or not available here.
void force_instruction_set(const std::string& name);

// The build in use now.
const KernelSet& current_kernels();

}  // namespace morvanto::cpu
