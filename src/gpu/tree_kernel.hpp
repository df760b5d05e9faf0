#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/byte_halo_fill.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Decision-tree rules: one cell per R8UI texel, generations ping-ponged between two textures as
// in CellTexelKernel, and the flattened tree (rules/rule_tree.hpp) in an R32UI texture folded
// into rows of a power-of-two width. Each cell walks the tree with one texel fetch per variable,
// each fetch's address the previous one's result.
class TreeKernel : public StepKernel {
  public:
    // Throws std::invalid_argument when the folded tree is taller than the driver's textures,
    // std::runtime_error when the driver cannot make the grid's framebuffers.
    TreeKernel(const TreeRule& rule, std::uint32_t width, std::uint32_t height,
               std::int32_t max_texture_size);
    ~TreeKernel() override;
    TreeKernel(const TreeKernel&) = delete;
    TreeKernel& operator=(const TreeKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    bool runs(const Rule& rule) const override;
    void set_rule(const Rule& rule) override;
    void step(std::uint64_t generations) override;
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;

  private:
    void set_uniforms(const ShaderProgram& program) const;

    std::uint32_t states_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::int32_t max_texture_size_;
    std::uint32_t root_ = 0;
    std::shared_ptr<const ShaderProgram> program_;
    std::string fragment_source_;  // program_'s
    std::uint32_t tree_texture_ = 0;
    std::array<std::uint32_t, 2> textures_{};
    std::array<std::uint32_t, 2> framebuffers_{};
    std::unique_ptr<ByteHaloFill> halo_;                 // null on the torus
    std::shared_ptr<const ShaderProgram> ring_program_;  // with halo_
    int current_ = 0;                                    // texture holding the current generation
};

}  // namespace morvanto::gpu
