#include "gpu/packed_generations_kernel.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gpu/generations_shaders.hpp"
#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

constexpr TextureFormat kPlaneWords = {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, true};
constexpr std::uint32_t kCellsPerWord = 32;
constexpr std::uint32_t kPlanesPerTexel = 4;
constexpr std::uint32_t kMaxPlanes = 9;

std::uint32_t planes_for(std::uint32_t states) {
    std::uint32_t planes = 1;
    while (((states - 2) >> (planes - 1)) != 0) ++planes;
    return planes;
}

// Cells cross between bytes and bit planes eight at a time, as the eight bytes of a 64-bit word
// (byte i the cell at bit i of the plane's byte).
constexpr std::uint64_t kLowBits = 0x0101010101010101ull;

// Bit 0 of each byte, gathered into bits 0..7: the products of distinct bits never overlap.
std::uint8_t gather_bits(std::uint64_t bytes) {
    return static_cast<std::uint8_t>(((bytes & kLowBits) * 0x0102040810204080ull) >> 56);
}

// Bits 0..7 of b spread to bit 0 of bytes 0..7.
struct SpreadTable {
    std::uint64_t bytes[256];
    constexpr SpreadTable() : bytes() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            for (std::uint32_t i = 0; i < 8; ++i) {
                bytes[b] |= static_cast<std::uint64_t>((b >> i) & 1u) << (8 * i);
            }
        }
    }
};
constexpr SpreadTable kSpread;

std::uint64_t load_bytes(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);  // little-endian: byte i is cell i
    return word;
}

}  // namespace

PackedGenerationsKernel::PackedGenerationsKernel(const GenerationsRule& rule, std::uint32_t width,
                                                 std::uint32_t height)
    : states_(rule.states),
      width_(width),
      height_(height),
      planes_(planes_for(rule.states)),
      textures_((planes_ + kPlanesPerTexel - 1) / kPlanesPerTexel),
      texels_per_row_((width + kCellsPerWord - 1) / kCellsPerWord),
      program_(step_program(KernelKind::packed_generations, planes_,
                            [this] { return generations_step_source(planes_); })),
      words_(std::size_t{texels_per_row_} * kPlanesPerTexel * height * textures_) {
    glGenFramebuffers(2, framebuffers_.data());
    bool complete = true;
    for (int g = 0; g < 2; ++g) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[g]);
        for (std::uint32_t t = 0; t < textures_; ++t) {
            planes_textures_[g][t] = make_texture(kPlaneWords, texels_per_row_, height, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + t, GL_TEXTURE_2D,
                                   planes_textures_[g][t], 0);
        }
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        // The destructor does not run for a half-made object.
        glDeleteFramebuffers(2, framebuffers_.data());
        for (auto& textures : planes_textures_) glDeleteTextures(textures_, textures.data());
        throw std::runtime_error("the GL driver cannot draw into a " + std::to_string(width) +
                                 " x " + std::to_string(height) +
                                 " Generations grid (incomplete framebuffer; out of memory?)");
    }
    set_rule(rule);
    const std::vector<std::uint8_t> empty(std::size_t{width} * height, 0);
    upload(empty.data());
}

PackedGenerationsKernel::~PackedGenerationsKernel() {
    glDeleteFramebuffers(2, framebuffers_.data());
    for (auto& textures : planes_textures_) glDeleteTextures(textures_, textures.data());
}

void PackedGenerationsKernel::set_grid(const std::uint8_t* cells) { upload(cells); }

void PackedGenerationsKernel::upload(const std::uint8_t* cells) {
    const std::size_t texture_words = std::size_t{texels_per_row_} * kPlanesPerTexel * height_;
    const std::size_t row_cells = std::size_t{texels_per_row_} * kCellsPerWord;
    // A row's live bits (plane 0) and countdowns states - s (planes 1..), a byte a cell, in
    // loops the compiler makes vector code of; the cells past the row stay 0.
    std::vector<std::uint8_t> live(row_cells, 0);
    std::vector<std::uint8_t> countdown(row_cells, 0);
    const auto top = static_cast<std::uint8_t>(states_);  // 256 wraps to 0, as it should
    const std::uint32_t width = width_;
    for (std::uint32_t y = 0; y < height_; ++y) {
        const std::uint8_t* row = cells + std::size_t{y} * width;
        std::uint8_t* alive = live.data();
        std::uint8_t* counts = countdown.data();
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t s = row[x];
            const auto dying = static_cast<std::uint8_t>(-static_cast<int>(s >= 2));
            alive[x] = static_cast<std::uint8_t>(s == 1);
            counts[x] = static_cast<std::uint8_t>((top - s) & dying);
        }
        for (std::uint32_t w = 0; w < texels_per_row_; ++w) {
            std::uint32_t planes[kMaxPlanes] = {};
            for (std::uint32_t byte = 0; byte < 4; ++byte) {
                const std::size_t x = std::size_t{w} * kCellsPerWord + 8 * byte;
                const std::uint32_t shift = 8 * byte;
                planes[0] |= std::uint32_t{gather_bits(load_bytes(live.data() + x))} << shift;
                const std::uint64_t counts = load_bytes(countdown.data() + x);
                for (std::uint32_t p = 1; p < planes_; ++p) {
                    planes[p] |= std::uint32_t{gather_bits(counts >> (p - 1))} << shift;
                }
            }
            const std::size_t texel = (std::size_t{y} * texels_per_row_ + w) * kPlanesPerTexel;
            for (std::uint32_t p = 0; p < textures_ * kPlanesPerTexel; ++p) {
                words_[p / kPlanesPerTexel * texture_words + texel + p % kPlanesPerTexel] =
                    p < planes_ ? planes[p] : 0u;
            }
        }
    }
    current_ = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (std::uint32_t t = 0; t < textures_; ++t) {
        glBindTexture(GL_TEXTURE_2D, planes_textures_[current_][t]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(texels_per_row_),
                        static_cast<GLsizei>(height_), GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                        words_.data() + t * texture_words);
    }
}

void PackedGenerationsKernel::read_grid(std::uint8_t* cells) {
    const std::size_t texture_words = std::size_t{texels_per_row_} * kPlanesPerTexel * height_;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (std::uint32_t t = 0; t < textures_; ++t) {
        glBindTexture(GL_TEXTURE_2D, planes_textures_[current_][t]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                      words_.data() + t * texture_words);
    }
    const std::size_t row_cells = std::size_t{texels_per_row_} * kCellsPerWord;
    std::vector<std::uint8_t> live(row_cells);
    std::vector<std::uint8_t> countdown(row_cells);
    const std::uint32_t width = width_;
    const auto top = static_cast<std::uint8_t>(states_);
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t w = 0; w < texels_per_row_; ++w) {
            const std::size_t texel = (std::size_t{y} * texels_per_row_ + w) * kPlanesPerTexel;
            std::uint32_t planes[kMaxPlanes] = {};
            for (std::uint32_t p = 0; p < planes_; ++p) {
                planes[p] =
                    words_[p / kPlanesPerTexel * texture_words + texel + p % kPlanesPerTexel];
            }
            for (std::uint32_t byte = 0; byte < 4; ++byte) {
                const std::uint32_t shift = 8 * byte;
                const std::uint64_t alive = kSpread.bytes[(planes[0] >> shift) & 0xffu];
                std::uint64_t counts = 0;
                for (std::uint32_t p = 1; p < planes_; ++p) {
                    counts |= kSpread.bytes[(planes[p] >> shift) & 0xffu] << (p - 1);
                }
                const std::size_t x = std::size_t{w} * kCellsPerWord + shift;
                std::memcpy(live.data() + x, &alive, 8);
                std::memcpy(countdown.data() + x, &counts, 8);
            }
        }
        // A live cell's countdown is 0; a countdown c is the state states - c. Without
        // branches, so that the loop is vector code.
        std::uint8_t* row = cells + std::size_t{y} * width;
        const std::uint8_t* alive = live.data();
        const std::uint8_t* counts = countdown.data();
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t c = counts[x];
            const auto counting = static_cast<std::uint8_t>(-static_cast<int>(c != 0));
            row[x] = static_cast<std::uint8_t>(alive[x] | ((top - c) & counting));
        }
    }
}

bool PackedGenerationsKernel::runs(const Rule& rule) const {
    return std::holds_alternative<GenerationsRule>(rule);
}

void PackedGenerationsKernel::set_rule(const Rule& rule) {
    const auto* generations = std::get_if<GenerationsRule>(&rule);
    if (generations == nullptr || generations->states != states_) {
        throw std::invalid_argument("rule: this grid takes Generations rules of " +
                                    std::to_string(states_) + " states");
    }
    born_ = generations->birth;
    survives_ = generations->survival;
}

bool PackedGenerationsKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    if (depth.x > 1 || depth.y > 1) return false;
    // The grid may hold any ring so far (one the torus's step wrote): it is filled once here,
    // and from then on comes filled with every grid sent.
    std::vector<std::uint8_t> cells(std::size_t{width_} * height_);
    read_grid(cells.data());
    ring_ = std::make_unique<GenerationsRing>(runs, depth, width_, height_, planes_);
    ring_->fill(cells.data());
    upload(cells.data());
    return true;
}

void PackedGenerationsKernel::set_uniforms(const ShaderProgram& program) const {
    const auto uniform = [&program](const char* name) {
        return glGetUniformLocation(program.program_id, name);
    };
    for (std::uint32_t t = 0; t < textures_; ++t) {
        program.set_int("planes" + std::to_string(t), static_cast<std::int32_t>(t));
    }
    const std::uint32_t tail = width_ % kCellsPerWord;
    const std::uint32_t last_word_bits = tail == 0 ? ~0u : (1u << tail) - 1;
    const HaloDepth depth = ring_ ? ring_->depth() : HaloDepth{0, 0};
    // The ring's cells, written 0 by the step: the first and last column, the first and last row.
    const std::uint32_t last_column = 1u << ((width_ - 1) % kCellsPerWord);
    glUniform2f(uniform("texelSize"), 1.0f / static_cast<float>(texels_per_row_),
                1.0f / static_cast<float>(height_));
    glUniform1i(uniform("lastTexel"), static_cast<GLint>(texels_per_row_ - 1));
    glUniform1ui(uniform("lastCellShift"), (width_ - 1) % kCellsPerWord);
    glUniform1ui(uniform("wrapInShift"), tail);
    glUniform1ui(uniform("born"), born_);
    glUniform1ui(uniform("survives"), survives_);
    glUniform1ui(uniform("firstCountdown"), states_ - 2);
    glUniform1ui(uniform("firstKeep"), depth.x > 0 ? ~1u : ~0u);
    glUniform1ui(uniform("lastKeep"), last_word_bits & (depth.x > 0 ? ~last_column : ~0u));
    glUniform1i(uniform("ringRows"), depth.y > 0 ? 1 : 0);
    glUniform1i(uniform("lastRow"), static_cast<GLint>(height_ - 1));
}

void PackedGenerationsKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    if (ring_) ring_->prepare([this](const ShaderProgram& program) { set_uniforms(program); });
    program_.use();
    set_uniforms(program_);
    const GLenum buffers[kMaxTextures] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                          GL_COLOR_ATTACHMENT2};
    glBindVertexArray(offscreen_quad());
    for (std::uint64_t g = 0; g < generations; ++g) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[1 - current_]);
        // Draw buffers belong to the bound framebuffer, so they are set after binding it.
        glDrawBuffers(static_cast<GLsizei>(textures_), buffers);
        glViewport(0, 0, static_cast<GLsizei>(texels_per_row_), static_cast<GLsizei>(height_));
        for (std::uint32_t t = 0; t < textures_; ++t) {
            glActiveTexture(GL_TEXTURE0 + t);
            glBindTexture(GL_TEXTURE_2D, planes_textures_[current_][t]);
        }
        glDrawArrays(GL_TRIANGLES, 0, 6);
        if (ring_) {
            ring_->draw();
            program_.use();
            glBindVertexArray(offscreen_quad());
        }
        current_ = 1 - current_;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
