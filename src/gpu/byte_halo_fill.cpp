#include "gpu/byte_halo_fill.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gpu/gl.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/ring_segments.hpp"
#include "gpu/shader_program.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

constexpr TextureFormat kScratch = {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, false};
constexpr std::uint32_t kScratchRow = 4096;

// Each point carries its ring texel and the grid texel it copies (x < 0: a dead cell). Points
// of size 1 at texel centres cover exactly their texel.
const char* const kVertexSource = R"glsl(#version 330 core
layout (location = 0) in ivec4 cell;
uniform ivec2 target;       // the size of the texture drawn into
uniform int scratchWidth;
uniform bool gather;
flat out ivec2 source;
flat out int slot;
void main()
{
    ivec2 at = gather ? ivec2(gl_VertexID % scratchWidth, gl_VertexID / scratchWidth) : cell.xy;
    source = cell.zw;
    slot = gl_VertexID;
    gl_Position = vec4((vec2(at) + 0.5) / vec2(target) * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";

const char* const kFragmentSource = R"glsl(#version 330 core
flat in ivec2 source;
flat in int slot;
uniform usampler2D cells;
uniform int scratchWidth;
uniform bool gather;
layout (location = 0) out uint state;
void main()
{
    if (gather) {
        state = source.x < 0 ? 0u : texelFetch(cells, source, 0).r;
    } else {
        state = texelFetch(cells, ivec2(slot % scratchWidth, slot / scratchWidth), 0).r;
    }
}
)glsl";

// Makes a vertex array of points of four ints each.
void make_points(const std::vector<std::int32_t>& cells, std::uint32_t& vertex_array,
                 std::uint32_t& buffer) {
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cells.size() * sizeof(std::int32_t)),
                 cells.data(), GL_STATIC_DRAW);
    glVertexAttribIPointer(0, 4, GL_INT, 4 * sizeof(std::int32_t), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Built once for the offscreen context, and kept with it.
const ShaderProgram& halo_program() {
    static const ShaderProgram* program = [] {
        auto* built = new ShaderProgram(kVertexSource, kFragmentSource);
        if (!built->is_linked()) {
            delete built;
            throw std::runtime_error("the GL driver cannot build the halo fill's shaders");
        }
        return built;
    }();
    return *program;
}

}  // namespace

// A ring segment's corners: where it lands (xy) and, in texels, the point of its sources that
// lies under that corner (zw). Both go linearly along the segment, so at each fragment's centre
// the interpolated zw is its own source cell's centre, off by rounding far below half a texel.
// The step's fragment stages read their cell and its neighbours around TexCoords (normalised)
// or at SourceCell (texels).
const char* const ring_step_vertex_source = R"glsl(#version 330 core
layout (location = 0) in vec4 corner;
uniform vec2 ringTarget;
out vec2 TexCoords;
out vec2 SourceCell;
void main()
{
    SourceCell = corner.zw;
    TexCoords = corner.zw / ringTarget;
    gl_Position = vec4(corner.xy / ringTarget * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";

ByteHaloFill::ByteHaloFill(const std::vector<HaloRun>& runs, HaloDepth depth,
                           std::uint32_t padded_width, std::uint32_t padded_height)
    : padded_width_(padded_width),
      padded_height_(padded_height),
      interior_{static_cast<std::int32_t>(depth.x), static_cast<std::int32_t>(depth.y),
                static_cast<std::int32_t>(padded_width - 2 * depth.x),
                static_cast<std::int32_t>(padded_height - 2 * depth.y)} {
    std::vector<std::int32_t> cells;
    const auto dx = static_cast<std::int32_t>(depth.x);
    const auto dy = static_cast<std::int32_t>(depth.y);
    for (const HaloRun& run : runs) {
        for (std::int32_t k = 0; k < run.length; ++k) {
            cells.push_back(run.x + k + dx);
            cells.push_back(run.y + dy);
            cells.push_back(run.dead ? -1 : run.source_x + k * run.step_x + dx);
            cells.push_back(run.dead ? -1 : run.source_y + k * run.step_y + dy);
        }
    }
    points_ = static_cast<std::uint32_t>(cells.size() / 4);
    if (points_ == 0) return;
    scratch_width_ = std::min(points_, kScratchRow);
    scratch_height_ = (points_ + kScratchRow - 1) / kScratchRow;
    static_cast<void>(halo_program());
    make_points(cells, vertex_array_, buffer_);
    make_ring_quads(ring_segments(runs, depth, padded_height - 2 * depth.y));
    scratch_ = make_texture(kScratch, scratch_width_, scratch_height_, nullptr);
    glGenFramebuffers(1, &scratch_framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, scratch_framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scratch_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        release();
        throw std::runtime_error("the GL driver cannot draw into the halo's scratch texture");
    }
}

ByteHaloFill::~ByteHaloFill() { release(); }

void ByteHaloFill::release() {
    if (scratch_framebuffer_ != 0) glDeleteFramebuffers(1, &scratch_framebuffer_);
    if (scratch_ != 0) glDeleteTextures(1, &scratch_);
    if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
    if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
    if (quad_buffer_ != 0) glDeleteBuffers(1, &quad_buffer_);
    if (quad_vertex_array_ != 0) glDeleteVertexArrays(1, &quad_vertex_array_);
    scratch_framebuffer_ = scratch_ = buffer_ = vertex_array_ = 0;
    quad_buffer_ = quad_vertex_array_ = 0;
}

void ByteHaloFill::fill(std::uint32_t texture, std::uint32_t framebuffer) const {
    if (points_ == 0) return;
    const ShaderProgram& program = halo_program();
    program.use();
    program.set_int("cells", 0);
    program.set_int("scratchWidth", static_cast<GLint>(scratch_width_));
    const GLint target = glGetUniformLocation(program.program_id, "target");
    const GLint gather = glGetUniformLocation(program.program_id, "gather");
    glBindVertexArray(vertex_array_);
    glActiveTexture(GL_TEXTURE0);

    glUniform1i(gather, 1);
    glUniform2i(target, static_cast<GLint>(scratch_width_), static_cast<GLint>(scratch_height_));
    glBindFramebuffer(GL_FRAMEBUFFER, scratch_framebuffer_);
    glViewport(0, 0, static_cast<GLsizei>(scratch_width_), static_cast<GLsizei>(scratch_height_));
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(points_));

    glUniform1i(gather, 0);
    glUniform2i(target, static_cast<GLint>(padded_width_), static_cast<GLint>(padded_height_));
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(padded_width_), static_cast<GLsizei>(padded_height_));
    glBindTexture(GL_TEXTURE_2D, scratch_);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(points_));
}

void ByteHaloFill::fill_targets_once(const std::array<std::uint32_t, 2>& textures,
                                     const std::array<std::uint32_t, 2>& framebuffers) {
    if (targets_filled_) return;
    fill(textures[0], framebuffers[0]);
    fill(textures[1], framebuffers[1]);
    targets_filled_ = true;
}

void ByteHaloFill::draw_step(const ShaderProgram& step, const ShaderProgram& ring_program) const {
    glScissor(interior_.x, interior_.y, interior_.width, interior_.height);
    glEnable(GL_SCISSOR_TEST);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_SCISSOR_TEST);
    draw_ring_step(ring_program);
    step.use();
    glBindVertexArray(offscreen_quad());
}

void ByteHaloFill::draw_ring_step(const ShaderProgram& ring_program) const {
    if (quad_vertices_ == 0) return;
    ring_program.use();
    glUniform2f(glGetUniformLocation(ring_program.program_id, "ringTarget"),
                static_cast<GLfloat>(padded_width_), static_cast<GLfloat>(padded_height_));
    glBindVertexArray(quad_vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(quad_vertices_));
}

// Two triangles a segment. Every corner's coordinates are whole or half texels, exact in floats.
void ByteHaloFill::make_ring_quads(const std::vector<RingSegment>& segments) {
    std::vector<float> corners;
    corners.reserve(segments.size() * 6 * 4);
    for (const RingSegment& s : segments) {
        const auto corner = [&](std::int32_t along, std::int32_t aside) {
            const float x = static_cast<float>(s.upwards ? s.x + aside : s.x + along);
            const float y = static_cast<float>(s.upwards ? s.y + along : s.y + aside);
            // The source under the corner, half a step before the first cell's centre or after
            // the last one's.
            const float at = static_cast<float>(along) - 0.5f;
            corners.insert(corners.end(),
                           {x, y, static_cast<float>(s.source_x) + 0.5f + at * s.step_x,
                            static_cast<float>(s.source_y) + 0.5f + at * s.step_y});
        };
        corner(0, 0);
        corner(s.length, 0);
        corner(0, 1);
        corner(0, 1);
        corner(s.length, 0);
        corner(s.length, 1);
    }
    quad_vertices_ = static_cast<std::uint32_t>(corners.size() / 4);
    if (quad_vertices_ == 0) return;
    glGenVertexArrays(1, &quad_vertex_array_);
    glBindVertexArray(quad_vertex_array_);
    glGenBuffers(1, &quad_buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(corners.size() * sizeof(float)),
                 corners.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace morvanto::gpu
