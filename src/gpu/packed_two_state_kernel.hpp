#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/packed_grid.hpp"
#include "gpu/packed_ring.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Two-state rules with 32 cells a word, 128 to an RGBA32UI texel: one fragment computes 128
// cells with bitwise operations, every bit position of a word being one cell. Any birth/survival
// rule, as data (the rule's 18 entries as uniforms), so one program serves them all; and any
// two-state map, written into a program of its own (gpu/packed_map_source.hpp).
class PackedTwoStateKernel : public StepKernel {
  public:
    PackedTwoStateKernel(const Rule& rule, std::uint32_t width, std::uint32_t height);

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    bool runs(const Rule& rule) const override;
    void set_rule(const Rule& rule) override;
    void step(std::uint64_t generations) override;
    // On every ring of depth one whose rows and columns packed_ring.hpp reads.
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;
    const PackedGrid* packed_grid() const override { return &grid_; }

  private:
    void make_ring_programs();
    void set_rule_uniforms(const ShaderProgram& program) const;

    PackedGrid grid_;
    const ShaderProgram& count_program_;
    // The map's program while the rule is a map, empty while it is a count table.
    std::shared_ptr<const ShaderProgram> map_program_;
    std::optional<TwoStateMap> map_;
    // On a bounded grid: its ring, and the rule's programs that read it.
    std::optional<PackedRing> ring_;
    PackedRing::Programs ring_programs_;
    // The rule as the shader's masks (see its comment): pairs of entries, and what a count of
    // eight changes from a count of 0, for dead and for live cells.
    std::array<std::array<std::uint32_t, 2>, 8> pairs_{};
    std::array<std::uint32_t, 2> eight_flips_{};
};

}  // namespace morvanto::gpu
