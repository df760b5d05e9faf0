#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "rules/rule.hpp"
#include "rules/topology.hpp"

namespace morvanto::gpu {

// How a stepper lays its cells out on the GPU and computes a generation.
enum class KernelKind {
    cell_per_texel,      // one cell per R8UI texel, the rule as data; any number of states
    packed_two_state,    // 128 cells of one bit per RGBA32UI texel, bit-sliced counts; 2 states
    packed_multi_state,  // 32 cells of four bits per RGBA32UI texel; 3 to 14 states
    tiled_cells,         // many grids as tiles of one R8UI texture (gpu/tiled_stepper.hpp)
    packed_generations,  // Generations rules as bit planes, 32 cells a word; 2 to 256 states
    larger_than_life,    // one cell per R8UI texel, counts from a summed-area table; any range
    tree_cells,          // one cell per R8UI texel walking a decision tree; 1 to 256 states
};

class PackedGrid;

// Which kernel steps a grid of this rule and size: a packed one wherever there is one. The
// environment variable MORVANTO_GPU_KERNEL=cell forces the one-cell kernel for count tables (to
// compare the two, or to step round a driver's fault); "auto" or "packed" (or unset) choose as
// usual. Any other value throws std::invalid_argument, and so does a rule of a family no kernel
// runs. The one place the choice is made; call with the offscreen context current (it asks the
// driver for its limits).
KernelKind choose_kernel(const Rule& rule, std::uint32_t width, std::uint32_t height);

// One grid's GPU objects and the step that runs on them. Every member, the destructor included,
// is called with the offscreen context current (gpu/offscreen.hpp). Grids cross as one byte per
// cell, row by row, row 0 first.
class StepKernel {
  public:
    virtual ~StepKernel() = default;

    virtual void set_grid(const std::uint8_t* cells) = 0;
    virtual void read_grid(std::uint8_t* cells) = 0;
    // Whether this kernel runs rules of this rule's family.
    virtual bool runs(const Rule& rule) const = 0;
    // A rule of the same number of states, of a family it runs.
    virtual void set_rule(const Rule& rule) = 0;
    // Issues the draws of `generations` generations; errors are checked by the caller.
    virtual void step(std::uint64_t generations) = 0;
    // For a grid padded by a ring `depth` deep (engine/bounded_backend.hpp): from now on the
    // kernel keeps the ring on the device, as the runs say: it fills the ring before each
    // generation, or reads each ring cell from its source. False when its layout has no such
    // way, and the caller then fills the ring through the host. A kernel that fills it fills the
    // ring of the grid it holds now once, then steps it along with the cells: grids given to
    // set_grid afterwards come with their ring filled.
    virtual bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
        static_cast<void>(runs), static_cast<void>(depth);
        return false;
    }
    // The packed grid a packed kernel keeps its cells in, for drawing; null for other kernels.
    virtual const PackedGrid* packed_grid() const { return nullptr; }
};

// A kernel that runs count tables only.
class CountTableKernel : public StepKernel {
  public:
    bool runs(const Rule& rule) const override { return std::holds_alternative<RuleTable>(rule); }
    void set_rule(const Rule& rule) override { set_table(std::get<RuleTable>(rule)); }
    // A table of the same number of states.
    virtual void set_table(const RuleTable& rule) = 0;
};

std::unique_ptr<StepKernel> make_step_kernel(KernelKind kind, const Rule& rule, std::uint32_t width,
                                             std::uint32_t height, std::int32_t max_texture_size);

}  // namespace morvanto::gpu
