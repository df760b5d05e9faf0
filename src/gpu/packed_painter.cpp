#include "gpu/packed_painter.hpp"

#include <array>
#include <stdexcept>

#include "gpu/gl.hpp"
#include "gpu/palette.hpp"
#include "gpu/shader_sources.hpp"
#include "gpu/textures.hpp"

namespace morvanto::gpu {

namespace {

const char* const painter_fragment_source = R"glsl(#version 330 core
out vec4 colour;

uniform usampler2D cells;
uniform int cellBits;         // 1 or 4
uniform ivec2 gridSize;       // cells
uniform ivec2 viewportOrigin; // window pixels
uniform float zoom;           // pixels per cell
uniform vec2 pan;             // the cell at the viewport's lower left corner
uniform vec3 palette[14];

void main()
{
    // Pixel centres, so a zoom of 1 maps each pixel onto exactly one cell.
    vec2 pixel = floor(gl_FragCoord.xy) - vec2(viewportOrigin);
    ivec2 cell = ivec2(floor(pan + (pixel + 0.5) / zoom));
    // The grid is a torus. GLSL 3.30 leaves / and % of negative numbers undefined, so a
    // negative position first moves up by whole grids.
    ivec2 below = max(-cell, ivec2(0));
    cell += gridSize * ((below + gridSize - 1) / gridSize);
    cell %= gridSize;

    int cellsPerWord = 32 / cellBits;
    int word = cell.x / cellsPerWord;
    uvec4 texel = texelFetch(cells, ivec2(word >> 2, cell.y), 0);
    uint bits = texel[word & 3] >> uint((cell.x % cellsPerWord) * cellBits);
    uint state = bits & ((1u << uint(cellBits)) - 1u);
    colour = vec4(palette[min(state, 13u)], 1.0);
}
)glsl";

}  // namespace

PackedGridPainter::PackedGridPainter()
    : program_(vertex_shader_source, painter_fragment_source), quad_(make_quad()) {
    if (!program_.is_linked()) {
        throw std::runtime_error("the GL driver could not build the packed grid painter");
    }
    std::array<float, state_palette.size()> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = state_palette[i] / 255.0f;
    program_.use();
    glUniform3fv(glGetUniformLocation(program_.program_id, "palette"), 14, colours.data());
    program_.set_int("cells", 0);
}

PackedGridPainter::~PackedGridPainter() {
    GLint buffer = 0;
    glBindVertexArray(quad_);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    glBindVertexArray(0);
    const auto name = static_cast<GLuint>(buffer);
    glDeleteBuffers(1, &name);
    glDeleteVertexArrays(1, &quad_);
}

void PackedGridPainter::draw(std::uint32_t texture, const PackedLayout& layout,
                             const ViewTransform& view) const {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLuint id = program_.program_id;
    program_.use();
    program_.set_int("cellBits", static_cast<GLint>(layout.bits_per_cell));
    glUniform2i(glGetUniformLocation(id, "gridSize"), static_cast<GLint>(layout.width),
                static_cast<GLint>(layout.height));
    glUniform2i(glGetUniformLocation(id, "viewportOrigin"), viewport[0], viewport[1]);
    glUniform1f(glGetUniformLocation(id, "zoom"), view.zoom);
    glUniform2f(glGetUniformLocation(id, "pan"), view.pan_x, view.pan_y);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(quad_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

}  // namespace morvanto::gpu
