#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gpu/packed_grid.hpp"
#include "gpu/packed_ring.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Rules of 3 to 14 states with cells of four bits, eight a word, 32 to an RGBA32UI texel: one
// fragment computes 32 cells, whose neighbour counts share the column sums of the three rows it
// reads. The rule is data, eight four-bit entries a texel of a buffer texture, so one program
// serves every rule of a number of states. (A uniform block, tried for up to 8 states, was no
// faster on llvmpipe, and on GPUs a block indexed differently by every cell is read serially.)

class PackedMultiStateKernel : public CountTableKernel {
  public:
    PackedMultiStateKernel(const RuleTable& rule, std::uint32_t width, std::uint32_t height);
    ~PackedMultiStateKernel() override;
    PackedMultiStateKernel(const PackedMultiStateKernel&) = delete;
    PackedMultiStateKernel& operator=(const PackedMultiStateKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    void set_table(const RuleTable& rule) override;
    void step(std::uint64_t generations) override;
    // On every ring of depth one whose rows and columns packed_ring.hpp reads.
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;
    const PackedGrid* packed_grid() const override { return &grid_; }

  private:
    std::uint32_t states_;
    PackedGrid grid_;
    const ShaderProgram& program_;
    // On a bounded grid: its ring, and the program that reads it.
    std::optional<PackedRing> ring_;
    PackedRing::Programs ring_programs_;
    std::uint32_t rule_buffer_ = 0;
    std::uint32_t rule_texture_ = 0;  // the buffer texture over rule_buffer_
};

// Whether the driver's buffer textures hold a rule of `states` states (GL 3.3 promises 65536
// texels; 14 states need 356,000). Call with the context current.
bool packed_rule_fits(std::uint32_t states);

}  // namespace morvanto::gpu
