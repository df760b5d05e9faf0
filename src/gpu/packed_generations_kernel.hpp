#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "gpu/generations_ring.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/step_kernel.hpp"

namespace morvanto::gpu {

// Generations rules of 2 to 256 states as bit planes, 32 cells a word: one fragment computes a
// word of 32 cells of every plane. Plane 0 holds the live cells, planes 1 to 8 a dying cell's
// countdown (states - s for state s >= 2), least significant first. Planes go four to an
// RGBA32UI texel, in one to three textures drawn together (multiple render targets), so a
// generation is one draw whatever the number of states. The live plane's neighbours are counted
// with bitwise adders, the countdown is a bitwise decrement; the rule is uniforms, so one program
// serves every rule with the same number of planes (gpu/generations_shaders.hpp). A padded
// grid's ring is kept on the device, drawn with each generation (gpu/generations_ring.hpp).
class PackedGenerationsKernel : public StepKernel {
  public:
    PackedGenerationsKernel(const GenerationsRule& rule, std::uint32_t width, std::uint32_t height);
    ~PackedGenerationsKernel() override;
    PackedGenerationsKernel(const PackedGenerationsKernel&) = delete;
    PackedGenerationsKernel& operator=(const PackedGenerationsKernel&) = delete;

    void set_grid(const std::uint8_t* cells) override;
    void read_grid(std::uint8_t* cells) override;
    bool runs(const Rule& rule) const override;
    // A Generations rule of the same number of states.
    void set_rule(const Rule& rule) override;
    void step(std::uint64_t generations) override;
    // Rings one cell deep, those of every topology with a rule of range 1.
    bool set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) override;

    static constexpr std::uint32_t kMaxTextures = 3;

  private:
    void set_uniforms(const ShaderProgram& program) const;
    void upload(const std::uint8_t* cells);

    std::uint32_t states_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t planes_;    // 1 + countdown planes
    std::uint32_t textures_;  // per generation: ceil(planes / 4)
    std::uint32_t texels_per_row_;
    std::uint32_t born_ = 0;
    std::uint32_t survives_ = 0;
    const ShaderProgram& program_;
    // [generation parity][texture]
    std::array<std::array<std::uint32_t, kMaxTextures>, 2> planes_textures_{};
    std::array<std::uint32_t, 2> framebuffers_{};
    int current_ = 0;
    std::unique_ptr<GenerationsRing> ring_;
    std::vector<std::uint32_t> words_;  // staging, kept between calls: every texture's words
};

}  // namespace morvanto::gpu
