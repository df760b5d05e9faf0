#pragma once

#include <cstdint>

#include "gpu/packed_grid.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Rules of 3 to 14 states with cells of four bits, eight a word, 32 to an RGBA32UI texel: one
// fragment computes 32 cells, whose neighbour counts share the column sums of the three rows it
// reads. The rule is data, four bits an entry: in a uniform block when it is small enough (up to
// 8 states), otherwise in an integer texture; one program serves every rule of a number of
// states.
class PackedMultiStateKernel : public StepKernel {
  public:
    PackedMultiStateKernel(const RuleTable& rule, std::uint32_t width, std::uint32_t height,
                           std::int32_t max_texture_size);
    ~PackedMultiStateKernel() override;
    PackedMultiStateKernel(const PackedMultiStateKernel&) = delete;
    PackedMultiStateKernel& operator=(const PackedMultiStateKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    void set_rule(const RuleTable& rule) override;
    void step(std::uint64_t generations) override;

  private:
    std::uint32_t states_;
    bool rule_in_block_;
    std::uint32_t rule_row_width_;  // of the rule texture, when there is one
    PackedGrid grid_;
    const ShaderProgram& program_;
    std::uint32_t rule_object_ = 0;  // the uniform buffer or the texture
};

}  // namespace morvanto::gpu
