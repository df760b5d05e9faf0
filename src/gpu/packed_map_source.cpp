#include "gpu/packed_map_source.hpp"

#include <cstddef>
#include <string>

#include "gpu/packed_row_edges.hpp"
#include "rules/decision_diagram.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

// The rows of the texel's cells and their shifted copies. Bit i of a word is the cell in column
// 32 * word + i of the texel, so a shift left brings each cell its west neighbour.
const char* const block_words_source = R"glsl(
out uvec4 nextCells;

uvec4 wests(PackedRow row) { return (row.words << 1) | uvec4(row.before, row.words.xyz >> 31); }
uvec4 easts(PackedRow row) { return (row.words >> 1) | (uvec4(row.words.yzw, row.after) << 31); }

void main()
{
    PackedRow south = READ_ROW(TexCoords.y - texelSize.y);
    PackedRow middle = READ_ROW(TexCoords.y);
    PackedRow north = READ_ROW(TexCoords.y + texelSize.y);
)glsl";

std::string block_word(const Offset& offset) {
    const std::string row = offset.dy > 0 ? "north" : (offset.dy == 0 ? "middle" : "south");
    if (offset.dx < 0) return "wests(" + row + ")";
    if (offset.dx > 0) return "easts(" + row + ")";
    return row + ".words";
}

std::string node_name(std::uint32_t node) {
    if (node == DecisionDiagram::kFalse) return "uvec4(0u)";
    if (node == DecisionDiagram::kTrue) return "uvec4(~0u)";
    return "n" + std::to_string(node);
}

// One test as the fewest operations: a branch to a constant needs no multiplexer.
std::string test_expression(const DecisionDiagram::Test& test) {
    const std::string bit = "b" + std::to_string(test.bit);
    const std::string clear = node_name(test.when_clear), set = node_name(test.when_set);
    using D = DecisionDiagram;
    if (test.when_clear == D::kFalse && test.when_set == D::kTrue) return bit;
    if (test.when_clear == D::kTrue && test.when_set == D::kFalse) return "~" + bit;
    if (test.when_clear == D::kFalse) return bit + " & " + set;
    if (test.when_set == D::kFalse) return "~" + bit + " & " + clear;
    if (test.when_clear == D::kTrue) return "~" + bit + " | " + set;
    if (test.when_set == D::kTrue) return bit + " | " + clear;
    return clear + " ^ ((" + clear + " ^ " + set + ") & " + bit + ")";
}

}  // namespace

std::string packed_map_source(const TwoStateMap& map, const std::string& row_reader) {
    const DecisionDiagram diagram = decision_diagram(map);
    std::string source =
        std::string("#version 330 core\n#define CELL_BITS 1\nin vec2 TexCoords;\n") +
        packed_row_source + row_reader + block_words_source;
    const std::size_t bits = kMooreBlock.size();
    for (std::size_t k = 0; k < bits; ++k) {
        source += "    uvec4 b" + std::to_string(bits - 1 - k) + " = " +
                  block_word(kMooreBlock[k]) + ";\n";
    }
    for (std::size_t i = 0; i < diagram.tests.size(); ++i) {
        source += "    uvec4 " + node_name(static_cast<std::uint32_t>(i + 2)) + " = " +
                  test_expression(diagram.tests[i]) + ";\n";
    }
    source += "    uvec4 next = " + node_name(diagram.root) + ";\n";
    source += "    nextCells = KEEP_CELLS(next);\n}\n";
    return source;
}

}  // namespace morvanto::gpu
