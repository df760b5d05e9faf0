#include "gpu/packed_two_state_kernel.hpp"

#include <stdexcept>
#include <string>
#include <variant>

#include "gpu/gl.hpp"
#include "gpu/packed_map_source.hpp"
#include "gpu/packed_ring.hpp"
#include "gpu/packed_row_edges.hpp"
#include "gpu/program_cache.hpp"

namespace morvanto::gpu {

namespace {

// Each word of eight neighbour words (left, centre, right of the rows above and below; left and
// right of the own row) holds, at bit i, one neighbour of cell i. Adding them bit-sliced gives
// every cell's count as four bit planes s0..s3 (s3 only for eight). The rule's 18 entries
// (alive, count) are then chosen among with a tree of multiplexers, all 32 cells of a word at
// once: each level halves the candidates by one bit plane. The first level chooses between two
// constants, which takes one AND and one XOR with masks made on the CPU; a count of eight has
// s0 = s1 = s2 = 0 and so first chooses the entry of count 0, which one XOR turns into its own.
const char* const two_state_body = R"glsl(
// Pair p = alive * 4 + count / 2 of entries (count even, count + 1) is (s0 & x) ^ y, where
// (x, y) = pairs[p]; eightFlips[alive] is entry(count 0) ^ entry(count 8). All ones or none.
uniform uvec2 pairs[8];
uniform uint eightFlips[2];

out uvec4 nextCells;

uvec4 mux(uvec4 if0, uvec4 if1, uvec4 select) { return if0 ^ ((if0 ^ if1) & select); }
uvec4 pair(int p, uvec4 s0) { return (s0 & pairs[p].x) ^ pairs[p].y; }

// The neighbours' words of a row: the cells one to the left and one to the right of each cell.
uvec4 lefts(PackedRow row) { return (row.words << 1) | uvec4(row.before, row.words.xyz >> 31); }
uvec4 rights(PackedRow row) { return (row.words >> 1) | (uvec4(row.words.yzw, row.after) << 31); }

// The live cells among (a, b, c) as two bit planes.
void add3(uvec4 a, uvec4 b, uvec4 c, out uvec4 ones, out uvec4 twos)
{
    uvec4 ab = a ^ b;
    ones = ab ^ c;
    twos = (a & b) | (ab & c);
}

// The entries of counts 0..7 for one state (pairs from `first`), chosen by the count's low bits.
uvec4 choose(int first, uvec4 s0, uvec4 s1, uvec4 s2)
{
    uvec4 c01 = pair(first, s0);
    uvec4 c23 = pair(first + 1, s0);
    uvec4 c45 = pair(first + 2, s0);
    uvec4 c67 = pair(first + 3, s0);
    return mux(mux(c01, c23, s1), mux(c45, c67, s1), s2);
}

void main()
{
    PackedRow below = READ_ROW(TexCoords.y - texelSize.y);
    PackedRow middle = READ_ROW(TexCoords.y);
    PackedRow above = READ_ROW(TexCoords.y + texelSize.y);

    uvec4 a0, a1, b0, b1, c0, c1;
    add3(lefts(below), below.words, rights(below), a0, a1);
    add3(lefts(above), above.words, rights(above), c0, c1);
    uvec4 ml = lefts(middle);
    uvec4 mr = rights(middle);
    b0 = ml ^ mr;
    b1 = ml & mr;

    // count = (a1 + b1 + c1) * 2 + a0 + b0 + c0
    uvec4 s0, carry;
    add3(a0, b0, c0, s0, carry);
    uvec4 t, u;
    add3(a1, b1, c1, t, u);
    uvec4 s1 = t ^ carry;
    uvec4 k = t & carry;
    uvec4 s2 = u ^ k;
    uvec4 s3 = u & k;  // eight: then s0 = s1 = s2 = 0

    uvec4 dead = choose(0, s0, s1, s2) ^ (s3 & eightFlips[0]);
    uvec4 alive = choose(4, s0, s1, s2) ^ (s3 & eightFlips[1]);
    uvec4 next = mux(dead, alive, middle.words);
    nextCells = KEEP_CELLS(next);
}
)glsl";

std::string two_state_source(const std::string& row_reader) {
    return std::string("#version 330 core\n#define CELL_BITS 1\nin vec2 TexCoords;\n") +
           packed_row_source + row_reader + two_state_body;
}

PackedLayout two_state_layout(std::uint32_t width, std::uint32_t height) {
    return {1, width, height};
}

}  // namespace

PackedTwoStateKernel::PackedTwoStateKernel(const Rule& rule, std::uint32_t width,
                                           std::uint32_t height)
    : grid_(two_state_layout(width, height)),
      count_program_(step_program(KernelKind::packed_two_state, 2,
                                  [] { return two_state_source(packed_torus_reader); })) {
    set_rule(rule);
}

void PackedTwoStateKernel::set_grid(const std::uint8_t* cells) { grid_.set_cells(cells); }

void PackedTwoStateKernel::read_grid(std::uint8_t* cells) { grid_.read_cells(cells); }

bool PackedTwoStateKernel::runs(const Rule& rule) const {
    if (const auto* table = std::get_if<RuleTable>(&rule)) return table->states == 2;
    return std::holds_alternative<TwoStateMap>(rule);
}

void PackedTwoStateKernel::set_rule(const Rule& any_rule) {
    if (const auto* map = std::get_if<TwoStateMap>(&any_rule)) {
        map_program_ = generated_step_program(packed_map_source(*map, packed_torus_reader));
        map_ = *map;
        make_ring_programs();
        return;
    }
    const auto& rule = std::get<RuleTable>(any_rule);
    if (rule.states != 2) {
        throw std::invalid_argument("rule: a two-state stepper cannot take a rule of " +
                                    std::to_string(rule.states) + " states");
    }
    // With two states the neighbourhood index is the live count: entry alive * 9 + count.
    const auto entry = [&rule](std::uint32_t alive, std::uint32_t count) -> std::uint32_t {
        return (rule.next[alive * 9 + count] & 1u) != 0 ? ~0u : 0u;
    };
    for (std::uint32_t alive = 0; alive < 2; ++alive) {
        for (std::uint32_t count = 0; count < 8; count += 2) {
            const std::uint32_t even = entry(alive, count), odd = entry(alive, count + 1);
            pairs_[alive * 4 + count / 2] = {even ^ odd, even};
        }
        eight_flips_[alive] = entry(alive, 0) ^ entry(alive, 8);
    }
    map_program_.reset();
    map_.reset();
    make_ring_programs();
}

void PackedTwoStateKernel::make_ring_programs() {
    if (!ring_) {
        ring_programs_ = {};
    } else if (map_) {
        ring_programs_ = ring_->programs(
            [this](const std::string& reader) { return packed_map_source(*map_, reader); });
    } else {
        ring_programs_ = ring_->programs(two_state_source);
    }
}

bool PackedTwoStateKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    ring_ = PackedRing::make(runs, depth, grid_.layout());
    make_ring_programs();
    return ring_.has_value();
}

void PackedTwoStateKernel::set_rule_uniforms(const ShaderProgram& program) const {
    program.use();
    program.set_int("cells", 0);
    if (map_) return;
    glUniform2uiv(glGetUniformLocation(program.program_id, "pairs"), 8, pairs_[0].data());
    glUniform1uiv(glGetUniformLocation(program.program_id, "eightFlips"), 2, eight_flips_.data());
}

void PackedTwoStateKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    const ShaderProgram& torus_program = map_program_ ? *map_program_ : count_program_;
    if (ring_) {
        ring_programs_.for_each([this](const ShaderProgram& p) { set_rule_uniforms(p); });
        ring_->set_uniforms(ring_programs_);
    } else {
        set_rule_uniforms(torus_program);
        set_row_edge_uniforms(torus_program, grid_.layout());
    }
    glBindVertexArray(offscreen_quad());
    glActiveTexture(GL_TEXTURE0);
    for (std::uint64_t g = 0; g < generations; ++g) {
        grid_.bind_next_target();
        glBindTexture(GL_TEXTURE_2D, grid_.current_texture());
        if (ring_) {
            ring_->draw_generation(ring_programs_);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        grid_.swap();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
