#include "gpu/tree_kernel.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

constexpr TextureFormat kTree = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false};
constexpr GLint kStateUnit = 0;
constexpr GLint kTreeUnit = 1;
// Rows of the folded tree: wide enough for most trees in one row or a few, and within every
// desktop driver's limit; a tree too tall for it takes rows as wide as the driver allows.
constexpr std::uint32_t kUsualRowWidth = 4096;

struct TreeFold {
    std::uint32_t shift;  // log2 of the row width
    std::uint32_t rows;
};

TreeFold fold_tree(std::uint64_t entries, std::int32_t max_texture_size) {
    const auto limit = static_cast<std::uint32_t>(std::max(max_texture_size, 1));
    std::uint32_t widest = 0;
    while ((2u << widest) <= limit) ++widest;
    std::uint32_t shift = 0;
    while ((1u << shift) < kUsualRowWidth && shift < widest) ++shift;
    auto rows_at = [&](std::uint32_t s) { return (entries + (1u << s) - 1) >> s; };
    if (rows_at(shift) > limit) shift = widest;
    if (rows_at(shift) > limit) {
        throw std::invalid_argument("tree rule: its " + std::to_string(entries) +
                                    " entries do not fit this GL driver's textures (at most " +
                                    std::to_string(limit) + " texels a side)");
    }
    return {shift, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, rows_at(shift)))};
}

// The neighbours lie one texel away in normalised coordinates, read with the repeat wrap, as in
// the count-table shader (faster on llvmpipe than integer fetches with a computed wrap). The
// tree's entries are fetched by address, row = address >> ROW_SHIFT.
std::string tree_fragment_source(std::uint32_t neighbours, std::uint32_t shift) {
    std::string text = "#version 330 core\n#define ROW_SHIFT " + std::to_string(shift) +
                       "u\n#define MOORE " + (neighbours == 8 ? "1" : "0") + "\n";
    text += R"glsl(
in vec2 TexCoords;
layout (location = 0) out uint nextstate;

uniform usampler2D inputStates;
uniform usampler2D tree;
uniform int inputWidth;
uniform int inputHeight;
uniform uint root;

uint down(uint position, uint value)
{
    uint at = position + value;
    return texelFetch(tree, ivec2(int(at & ((1u << ROW_SHIFT) - 1u)), int(at >> ROW_SHIFT)), 0).r;
}

uint cell(vec2 at) { return texture(inputStates, at).r; }

void main()
{
    vec2 texel = 1.0 / vec2(inputWidth, inputHeight);
    // Row 0 is the bottom row: north is one texel up.
    vec2 west = TexCoords - texel;
    vec2 east = TexCoords + texel;
    uint p = root;
#if MOORE
    p = down(p, cell(vec2(west.x, east.y)));   // NW
    p = down(p, cell(vec2(east.x, east.y)));   // NE
    p = down(p, cell(vec2(west.x, west.y)));   // SW
    p = down(p, cell(vec2(east.x, west.y)));   // SE
#endif
    p = down(p, cell(vec2(TexCoords.x, east.y)));  // N
    p = down(p, cell(vec2(west.x, TexCoords.y)));  // W
    p = down(p, cell(vec2(east.x, TexCoords.y)));  // E
    p = down(p, cell(vec2(TexCoords.x, west.y)));  // S
    nextstate = down(p, cell(TexCoords));
}
)glsl";
    return text;
}

}  // namespace

TreeKernel::TreeKernel(const TreeRule& rule, std::uint32_t width, std::uint32_t height,
                       std::int32_t max_texture_size)
    : states_(rule.states), width_(width), height_(height), max_texture_size_(max_texture_size) {
    make_cell_targets(width, height, textures_, framebuffers_);
    try {
        set_rule(rule);
    } catch (...) {
        glDeleteFramebuffers(2, framebuffers_.data());
        glDeleteTextures(2, textures_.data());
        throw;
    }
}

TreeKernel::~TreeKernel() {
    glDeleteFramebuffers(2, framebuffers_.data());
    glDeleteTextures(2, textures_.data());
    if (tree_texture_ != 0) glDeleteTextures(1, &tree_texture_);
}

void TreeKernel::set_grid(const std::uint8_t* cells) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                    static_cast<GLsizei>(height_), GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

void TreeKernel::read_grid(std::uint8_t* cells) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, cells);
}

bool TreeKernel::runs(const Rule& rule) const { return std::holds_alternative<TreeRule>(rule); }

void TreeKernel::set_rule(const Rule& any) {
    const auto& rule = std::get<TreeRule>(any);
    if (rule.states != states_) {
        throw std::invalid_argument("rule: a stepper of " + std::to_string(states_) +
                                    " states cannot take a rule of " + std::to_string(rule.states));
    }
    std::vector<std::uint32_t> flat = flatten_tree(rule);
    const TreeFold fold = fold_tree(flat.size(), max_texture_size_);
    // Everything that can fail comes before the old rule is let go.
    std::string fragment = tree_fragment_source(rule.neighbours, fold.shift);
    auto program = generated_step_program(fragment);
    auto ring = halo_ ? generated_step_program(fragment, ring_step_vertex_source) : nullptr;
    flat.resize(std::size_t{fold.rows} << fold.shift, 0);
    glActiveTexture(GL_TEXTURE0 + kTreeUnit);
    const std::uint32_t texture = make_texture(kTree, 1u << fold.shift, fold.rows, flat.data());
    glActiveTexture(GL_TEXTURE0);
    if (tree_texture_ != 0) glDeleteTextures(1, &tree_texture_);
    tree_texture_ = texture;
    program_ = std::move(program);
    ring_program_ = std::move(ring);
    fragment_source_ = std::move(fragment);
    root_ = tree_root(rule);
}

bool TreeKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    auto ring = generated_step_program(fragment_source_, ring_step_vertex_source);
    halo_ = std::make_unique<ByteHaloFill>(runs, depth, width_, height_);
    ring_program_ = std::move(ring);
    return true;
}

void TreeKernel::set_uniforms(const ShaderProgram& program) const {
    program.use();
    program.set_int("inputStates", kStateUnit);
    program.set_int("tree", kTreeUnit);
    program.set_int("inputWidth", static_cast<GLint>(width_));
    program.set_int("inputHeight", static_cast<GLint>(height_));
    glUniform1ui(glGetUniformLocation(program.program_id, "root"), root_);
}

void TreeKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    if (halo_) {
        halo_->fill_targets_once(textures_, framebuffers_);
        set_uniforms(*ring_program_);
    }
    set_uniforms(*program_);
    glActiveTexture(GL_TEXTURE0 + kTreeUnit);
    glBindTexture(GL_TEXTURE_2D, tree_texture_);
    glBindVertexArray(offscreen_quad());
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glActiveTexture(GL_TEXTURE0 + kStateUnit);
    for (std::uint64_t g = 0; g < generations; ++g) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[1 - current_]);
        glBindTexture(GL_TEXTURE_2D, textures_[current_]);
        if (halo_) {
            halo_->draw_step(*program_, *ring_program_);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        current_ = 1 - current_;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
