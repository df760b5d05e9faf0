#include "gpu/cell_texel_kernel.hpp"

#include <stdexcept>

#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/shader_sources.hpp"
#include "gpu/textures.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

constexpr GLint kStateUnit = 0;
constexpr GLint kRuleUnit = 1;

// With two states the neighbourhood index is the number of live neighbours: bit p of the mask
// is rule entry p, 18 entries in all.
std::uint32_t two_state_mask(const RuleTable& rule) {
    std::uint32_t mask = 0;
    for (std::size_t p = 0; p < rule.next.size(); ++p) mask |= (rule.next[p] & 1u) << p;
    return mask;
}

}  // namespace

CellTexelKernel::CellTexelKernel(const RuleTable& rule, std::uint32_t width, std::uint32_t height,
                                 std::int32_t max_texture_size)
    : states_(rule.states),
      width_(width),
      height_(height),
      rule_shape_(fold_rule_table(rule.next.size(), max_texture_size)),
      program_(step_program(KernelKind::cell_per_texel, rule.states,
                            [&] { return stepper_fragment_source(rule.states, rule_shape_); })) {
    make_cell_targets(width, height, textures_, framebuffers_);
    set_table(rule);
}

CellTexelKernel::~CellTexelKernel() {
    glDeleteFramebuffers(2, framebuffers_.data());
    glDeleteTextures(2, textures_.data());
    if (rule_texture_ != 0) glDeleteTextures(1, &rule_texture_);
}

void CellTexelKernel::set_grid(const std::uint8_t* cells) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                    static_cast<GLsizei>(height_), GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

void CellTexelKernel::read_grid(std::uint8_t* cells) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

void CellTexelKernel::set_table(const RuleTable& rule) {
    if (rule.states != states_) {
        throw std::invalid_argument("rule: a stepper of " + std::to_string(states_) +
                                    " states cannot take a rule of " + std::to_string(rule.states));
    }
    if (states_ == 2) {
        rule_bits_ = two_state_mask(rule);
        return;
    }
    if (rule_texture_ != 0) glDeleteTextures(1, &rule_texture_);
    rule_texture_ = make_rule_texture(rule.next.data(), rule.next.size(), rule_shape_);
}

bool CellTexelKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    auto ring = generated_step_program(stepper_fragment_source(states_, rule_shape_),
                                       ring_step_vertex_source);
    halo_ = std::make_unique<ByteHaloFill>(runs, depth, width_, height_);
    ring_program_ = std::move(ring);
    return true;
}

void CellTexelKernel::set_uniforms(const ShaderProgram& program) const {
    // The step program is shared by every stepper of this many states, so this grid's values
    // are set on every call.
    program.use();
    program.set_int("inputStates", kStateUnit);
    program.set_int("rule", kRuleUnit);
    program.set_int("inputWidth", static_cast<GLint>(width_));
    program.set_int("inputHeight", static_cast<GLint>(height_));
    if (states_ == 2) {
        glUniform1ui(glGetUniformLocation(program.program_id, "ruleBits"), rule_bits_);
    }
}

void CellTexelKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    if (halo_) {
        halo_->fill_targets_once(textures_, framebuffers_);
        set_uniforms(*ring_program_);
    }
    set_uniforms(program_);
    if (states_ != 2) {
        glActiveTexture(GL_TEXTURE0 + kRuleUnit);
        glBindTexture(GL_TEXTURE_2D, rule_texture_);
    }
    glBindVertexArray(offscreen_quad());
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glActiveTexture(GL_TEXTURE0 + kStateUnit);
    for (std::uint64_t g = 0; g < generations; ++g) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[1 - current_]);
        glBindTexture(GL_TEXTURE_2D, textures_[current_]);
        if (halo_) {
            halo_->draw_step(program_, *ring_program_);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        current_ = 1 - current_;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
