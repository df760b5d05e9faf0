#include "gpu/larger_than_life_shaders.hpp"

#include <map>
#include <utility>

namespace morvanto::gpu {

namespace {

using Positions = std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t>;

// In a fixed order, so that a rule always gives the same text.
std::vector<TableRead> nonzero_reads(const Positions& positions) {
    std::vector<TableRead> reads;
    for (const auto& [position, coefficient] : positions) {
        if (coefficient != 0) reads.push_back({position.first, position.second, coefficient});
    }
    return reads;
}

}  // namespace

std::vector<TableRead> count_reads(const LargerThanLifeRule& rule) {
    const std::int32_t r = static_cast<std::int32_t>(rule.range);
    Positions corners;
    for (const CountRectangle& block : rule.rectangles) {
        // The block's columns x + dx_low .. x + dx_high are the plane's columns
        // x + dx_low + r + 1 .. x + dx_high + r + 1: the table at the last one less the table
        // at the one before the first (rows alike). The plane's first column and row are in
        // both or neither, so they cancel: the table needs no column of zeros.
        const std::int32_t right = block.dx_high + r + 1;
        const std::int32_t left = block.dx_low + r;
        const std::int32_t top = block.dy_high + r + 1;
        const std::int32_t bottom = block.dy_low + r;
        const auto weight = static_cast<std::uint32_t>(block.weight);
        corners[{right, top}] += weight;
        corners[{left, top}] -= weight;
        corners[{right, bottom}] -= weight;
        corners[{left, bottom}] += weight;
    }
    return nonzero_reads(corners);
}

std::vector<TableRead> row_sum_reads(const LargerThanLifeRule& rule) {
    const std::int32_t r = static_cast<std::int32_t>(rule.range);
    Positions ends;
    for (const CountRectangle& block : rule.rectangles) {
        const auto weight = static_cast<std::uint32_t>(block.weight);
        for (std::int32_t dy = block.dy_low; dy <= block.dy_high; ++dy) {
            ends[{block.dx_high + r + 1, dy + r + 1}] += weight;
            ends[{block.dx_low + r, dy + r + 1}] -= weight;
        }
    }
    return nonzero_reads(ends);
}

namespace {

// bitCount is GLSL 4.00; this is the same count in 3.30.
const char* const count_ones = R"glsl(
uint count_ones(uint v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}
)glsl";

}  // namespace

std::string pack_fragment_source() {
    std::string s = R"glsl(#version 330 core
uniform usampler2D states;
uniform ivec2 gridSize;
uniform ivec2 shift;
uniform int planeWidth;
layout(location = 0) out uint word;
layout(location = 1) out uint ones;
)glsl";
    s += count_ones;
    s += R"glsl(
void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    int first = at.x * 32;
    // The plane's position plus shift is never negative, so % wraps as on the torus.
    int row = (at.y + shift.y) % gridSize.y;
    int column = (first + shift.x) % gridSize.x;
    uint bits = 0u;
    for (int b = 0; b < 32; ++b) {
        uint state = texelFetch(states, ivec2(column, row), 0).x;
        bits |= state == 1u && first + b < planeWidth ? 1u << uint(b) : 0u;
        column = column + 1 == gridSize.x ? 0 : column + 1;
    }
    word = bits;
    ones = count_ones(bits);
}
)glsl";
    return s;
}

std::string row_sums_fragment_source() {
    std::string s = R"glsl(#version 330 core
uniform usampler2D words;
uniform usampler2D wordSums;
layout(location = 0) out uint total;
)glsl";
    s += count_ones;
    s += R"glsl(
void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    int q = at.x >> 5;
    uint b = uint(at.x & 31);
    uint before = texelFetch(wordSums, ivec2(max(q - 1, 0), at.y), 0).x;
    // Bits 0 .. b of the own word; at b = 31 the shift leaves 0 and the mask is every bit.
    uint own = texelFetch(words, ivec2(q, at.y), 0).x & ((2u << b) - 1u);
    total = (q > 0 ? before : 0u) + count_ones(own);
}
)glsl";
    return s;
}

std::string block_sums_fragment_source() {
    return "#version 330 core\n#define BLOCK " + std::to_string(kColumnBlock) + R"glsl(
uniform usampler2D sums;
uniform int planeHeight;
layout(location = 0) out uint total;

void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    uint sum = 0u;
    for (int k = 0; k < BLOCK; ++k) {
        // The last block may end past the plane: it reads the last row again instead, which
        // does no harm, as a cell only ever takes the sum of the blocks before its own.
        int row = min(at.y * BLOCK + k, planeHeight - 1);
        sum += texelFetch(sums, ivec2(at.x, row), 0).x;
    }
    total = sum;
}
)glsl";
}

std::string column_sums_fragment_source() {
    return "#version 330 core\n#define BLOCK " + std::to_string(kColumnBlock) + R"glsl(
uniform usampler2D rowSums;
uniform usampler2D blockSums;
layout(location = 0) out uint total;

void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    int block = at.y / BLOCK;
    uint before = texelFetch(blockSums, ivec2(at.x, max(block - 1, 0)), 0).x;
    uint sum = block > 0 ? before : 0u;
    for (int k = 0; k < BLOCK; ++k) {
        int row = block * BLOCK + k;
        uint value = texelFetch(rowSums, ivec2(at.x, min(row, at.y)), 0).x;
        sum += row <= at.y ? value : 0u;
    }
    total = sum;
}
)glsl";
}

std::string prefix_fragment_source(int radix) {
    std::string s = R"glsl(#version 330 core
uniform usampler2D sums;
uniform ivec2 stride;
layout(location = 0) out uint total;

void main()
{
    ivec2 here = ivec2(gl_FragCoord.xy);
    uint sum = texelFetch(sums, here, 0).x;
    ivec2 at;
)glsl";
    for (int k = 1; k < radix; ++k) {
        // Before the table's first row or column there is nothing: read a texel that exists
        // and leave it out.
        s += "    at = here - " + std::to_string(k) + " * stride;\n";
        s += "    sum += at.x >= 0 && at.y >= 0 ? texelFetch(sums, max(at, ivec2(0)), 0).x : 0u;\n";
    }
    return s + "    total = sum;\n}\n";
}

std::string short_prefix_fragment_source() {
    return R"glsl(#version 330 core
uniform usampler2D sums;
uniform ivec2 axis;
layout(location = 0) out uint total;

void main()
{
    ivec2 here = ivec2(gl_FragCoord.xy);
    uint sum = 0u;
    for (int k = here.x * axis.x + here.y * axis.y; k >= 0; --k) {
        sum += texelFetch(sums, here - k * axis, 0).x;
    }
    total = sum;
}
)glsl";
}

namespace {

std::string uint_literal(std::uint32_t value) { return std::to_string(value) + "u"; }

std::string compiled_count(const std::vector<TableRead>& reads) {
    std::string s = "    uint count = 0u;\n";
    for (const TableRead& read : reads) {
        const std::string fetch = "texelFetch(sums, here + ivec2(" + std::to_string(read.dx) +
                                  ", " + std::to_string(read.dy) + "), 0).x";
        if (read.coefficient == 1u) {
            s += "    count += " + fetch + ";\n";
        } else if (read.coefficient == ~0u) {
            s += "    count -= " + fetch + ";\n";
        } else {
            s += "    count += " + uint_literal(read.coefficient) + " * " + fetch + ";\n";
        }
    }
    return s;
}

std::string looped_count() {
    return "    uint count = 0u;\n"
           "    for (int i = 0; i < readCount; ++i) {\n"
           "        ivec4 read = texelFetch(reads, ivec2(i % " +
           std::to_string(kReadsPerRow) + ", i / " + std::to_string(kReadsPerRow) +
           "), 0);\n"
           "        count += uint(read.z) * texelFetch(sums, here + read.xy, 0).x;\n"
           "    }\n";
}

}  // namespace

std::string next_state_fragment_source(const LargerThanLifeRule& rule,
                                       const std::vector<TableRead>& reads, bool reads_in_texture,
                                       bool at_source_cell) {
    const auto last_entry = static_cast<std::uint32_t>(rule.highest_count - rule.lowest_count);
    std::string s = R"glsl(#version 330 core
uniform usampler2D states;
uniform usampler2D sums;
uniform usampler2D countSets;
uniform isampler2D reads;
uniform int readCount;
layout(location = 0) out uint nextState;
)glsl";
    s += at_source_cell ? "in vec2 SourceCell;\n" : "";
    s += "\nvoid main()\n{\n";
    s += at_source_cell ? "    ivec2 here = ivec2(floor(SourceCell));\n"
                        : "    ivec2 here = ivec2(gl_FragCoord.xy);\n";
    s += reads_in_texture ? looped_count() : compiled_count(reads);
    s += "    uint entry = min(count - " +
         uint_literal(static_cast<std::uint32_t>(rule.lowest_count)) + ", " +
         uint_literal(last_entry) + ");\n";
    s += "    uint word = entry / " + uint_literal(kCountsPerSetWord) + ";\n";
    s += "    uint sets = texelFetch(countSets, ivec2(int(word % " + uint_literal(kSetWordsPerRow) +
         "), int(word / " + uint_literal(kSetWordsPerRow) + ")), 0).x >> (entry % " +
         uint_literal(kCountsPerSetWord) + " * 2u);\n";
    const std::uint32_t dying = rule.states > 2 ? 2 : 0;
    s += "    uint state = texelFetch(states, here, 0).x;\n";
    s += "    uint decayed = state + 1u < " + uint_literal(rule.states) + " ? state + 1u : 0u;\n";
    s += "    uint stays = (sets & 2u) != 0u ? 1u : " + uint_literal(dying) + ";\n";
    s += "    nextState = state == 0u ? sets & 1u : state == 1u ? stays : decayed;\n}\n";
    return s;
}

}  // namespace morvanto::gpu
