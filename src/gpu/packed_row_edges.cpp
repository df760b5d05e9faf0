#include "gpu/packed_row_edges.hpp"

#include <array>

#include "gpu/gl.hpp"

namespace morvanto::gpu {

const char* const packed_row_source = R"glsl(
uniform usampler2D cells;
uniform vec2 texelSize;       // 1 / (texels a row, rows)
uniform int lastTexel;        // of a row
uniform uvec4 lastWordMask;   // all ones in the component holding the row's last cell
uniform uint lastCellShift;   // the bit where the row's last cell starts
uniform uvec4 wrapInMask;     // all ones in the component that takes a copy of the first cell
uniform uint wrapInShift;     // the bit where it lands
uniform uvec4 lastTexelBits;  // the bits of a row's last texel that hold cells

const uint CELL_MASK = (1u << CELL_BITS) - 1u;

struct PackedRow {
    uvec4 words;
    uint before;  // the cell left of words.x's first cell, in the low bits
    uint after;   // the cell right of words.w's last cell, in the low bits
};

bool is_first_texel() { return gl_FragCoord.x < 1.0; }
bool is_last_texel() { return int(gl_FragCoord.x) == lastTexel; }

// The repeat wrap of the sampler finds the neighbouring texels across the grid's edges; reads
// by normalised coordinates cost llvmpipe less than texelFetch with a computed wrap.
PackedRow read_row(float y)
{
    uvec4 left = texture(cells, vec2(TexCoords.x - texelSize.x, y));
    uvec4 own = texture(cells, vec2(TexCoords.x, y));
    uvec4 right = texture(cells, vec2(TexCoords.x + texelSize.x, y));

    // In the first texel the left one is the row's last: its last cell is the one before.
    uvec4 lastWord = left & lastWordMask;
    uint rowLast = ((lastWord.x | lastWord.y | lastWord.z | lastWord.w) >> lastCellShift) & CELL_MASK;
    uint rowFirst = right.x & CELL_MASK;  // in the last texel the right one is the row's first

    PackedRow row;
    row.before = is_first_texel() ? rowLast : left.w >> (32u - uint(CELL_BITS));
    row.after = rowFirst;
    row.words = is_last_texel() ? own | ((uvec4(rowFirst) << wrapInShift) & wrapInMask) : own;
    return row;
}
)glsl";

namespace {

GLint location(const ShaderProgram& program, const char* name) {
    return glGetUniformLocation(program.program_id, name);
}

// All ones in component `c` (none when c is 4 or more).
std::array<GLuint, 4> component_mask(std::uint32_t c) {
    std::array<GLuint, 4> mask{};
    if (c < 4) mask[c] = ~0u;
    return mask;
}

}  // namespace

void set_row_edge_uniforms(const ShaderProgram& program, const PackedLayout& layout) {
    const std::uint32_t last_word = layout.last_word_component();
    const std::uint32_t last_shift = layout.last_cell_shift();
    // The bit just past the row's last cell, counted from the last texel's first bit.
    const std::uint32_t wrap_in = last_word * 32 + last_shift + layout.bits_per_cell;

    std::array<GLuint, 4> cell_bits{};
    for (std::uint32_t c = 0; c < 4; ++c) {
        if (c < last_word) cell_bits[c] = ~0u;
        if (c == last_word) {
            const std::uint32_t used = last_shift + layout.bits_per_cell;
            cell_bits[c] = used == 32 ? ~0u : (1u << used) - 1;
        }
    }
    const auto last_word_mask = component_mask(last_word);
    const auto wrap_in_mask = component_mask(wrap_in / 32);

    glUniform2f(location(program, "texelSize"), 1.0f / static_cast<float>(layout.texels_per_row()),
                1.0f / static_cast<float>(layout.height));
    glUniform1i(location(program, "lastTexel"), static_cast<GLint>(layout.texels_per_row() - 1));
    glUniform4uiv(location(program, "lastWordMask"), 1, last_word_mask.data());
    glUniform1ui(location(program, "lastCellShift"), last_shift);
    glUniform4uiv(location(program, "wrapInMask"), 1, wrap_in_mask.data());
    glUniform1ui(location(program, "wrapInShift"), wrap_in % 32);
    glUniform4uiv(location(program, "lastTexelBits"), 1, cell_bits.data());
}

}  // namespace morvanto::gpu
