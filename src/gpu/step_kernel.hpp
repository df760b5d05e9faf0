#pragma once

#include <cstdint>
#include <memory>

#include "rules/rule_table.hpp"

namespace morvanto::gpu {

// How a stepper lays its cells out on the GPU and computes a generation.
enum class KernelKind {
    cell_per_texel,  // one cell per R8UI texel, the rule as data; any number of states
};

// Which kernel steps a grid of this rule and size. The one place the choice is made.
KernelKind choose_kernel(std::uint32_t states, std::uint32_t width, std::uint32_t height);

// One grid's GPU objects and the step that runs on them. Every member, the destructor included,
// is called with the offscreen context current (gpu/offscreen.hpp). Grids cross as one byte per
// cell, row by row, row 0 first.
class StepKernel {
  public:
    virtual ~StepKernel() = default;

    virtual void set_grid(const std::uint8_t* cells) = 0;
    virtual void read_grid(std::uint8_t* cells) = 0;
    // A rule of the same number of states.
    virtual void set_rule(const RuleTable& rule) = 0;
    // Issues the draws of `generations` generations; errors are checked by the caller.
    virtual void step(std::uint64_t generations) = 0;
};

std::unique_ptr<StepKernel> make_step_kernel(KernelKind kind, const RuleTable& rule,
                                             std::uint32_t width, std::uint32_t height,
                                             std::int32_t max_texture_size);

}  // namespace morvanto::gpu
