#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/byte_halo_fill.hpp"
#include "gpu/rule_texture.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// One cell per R8UI texel, generations ping-ponged between two textures, each the only colour
// attachment of its framebuffer. The step program is the window's step shader without its
// colours, the rule read from data: a uniform bit mask for two states, a folded rule texture for
// more.
class CellTexelKernel : public CountTableKernel {
  public:
    CellTexelKernel(const RuleTable& rule, std::uint32_t width, std::uint32_t height,
                    std::int32_t max_texture_size);
    ~CellTexelKernel() override;
    CellTexelKernel(const CellTexelKernel&) = delete;
    CellTexelKernel& operator=(const CellTexelKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    void set_table(const RuleTable& rule) override;
    void step(std::uint64_t generations) override;
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;

  private:
    void set_uniforms(const ShaderProgram& program) const;

    std::uint32_t states_;
    std::uint32_t width_;
    std::uint32_t height_;
    RuleTextureShape rule_shape_;
    const ShaderProgram& program_;
    std::uint32_t rule_bits_ = 0;     // two states
    std::uint32_t rule_texture_ = 0;  // more states
    std::array<std::uint32_t, 2> textures_{};
    std::array<std::uint32_t, 2> framebuffers_{};
    std::unique_ptr<ByteHaloFill> halo_;                 // null on the torus
    std::shared_ptr<const ShaderProgram> ring_program_;  // with halo_
    int current_ = 0;                                    // texture holding the current generation
};

}  // namespace morvanto::gpu
