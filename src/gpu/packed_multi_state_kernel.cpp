#include "gpu/packed_multi_state_kernel.hpp"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gl.hpp"
#include "gpu/packed_ring.hpp"
#include "gpu/packed_row_edges.hpp"
#include "gpu/program_cache.hpp"
#include "rules/binomial.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

constexpr std::uint32_t kEntriesPerWord = 8;  // four-bit rule entries
constexpr GLint kCellUnit = 0;
constexpr GLint kRuleUnit = 1;

// The counts of a cell's neighbours by state, four bits a state (states 0-7 in `low`, 8-13 in
// `high`), for four cells at once: one per word of the texel. A column's counts are the sum of
// its three cells' one-hot fields, a cell's the sum of three columns less itself; every field
// stays below 16, as a column triple holds nine cells. The neighbourhood index comes from the
// counts as in the one-cell kernel: one multiply gives every prefix sum of the counts, and each
// term of the index is a binomial coefficient chosen by one of them.
const char* const multi_state_body = R"glsl(
uniform usamplerBuffer rule;  // eight four-bit entries a texel
uint rule_word(uint w) { return texelFetch(rule, int(w)).r; }

out uvec4 nextCells;

#if NUM_STATES > 8
#define HIGH_STATES
#endif

struct Counts {
    uvec4 low;
#ifdef HIGH_STATES
    uvec4 high;
#endif
};

Counts one_hot(uvec4 states)
{
    Counts c;
#ifdef HIGH_STATES
    uvec4 field = uvec4(1u) << ((states & 7u) << 2);
    uvec4 high = states >> 3;
    c.low = field * (1u - high);
    c.high = field * high;
#else
    c.low = uvec4(1u) << (states << 2);
#endif
    return c;
}

Counts add(Counts a, Counts b)
{
    a.low += b.low;
#ifdef HIGH_STATES
    a.high += b.high;
#endif
    return a;
}

Counts sub(Counts a, Counts b)
{
    a.low -= b.low;
#ifdef HIGH_STATES
    a.high -= b.high;
#endif
    return a;
}

// Cell i of the four words: x, y, z, w as the word's cell i, x from words.x and so on.
uvec4 cells_at(uvec4 words, int i) { return (words >> uint(4 * i)) & 15u; }

// Entry r of the nine values (a.x ... a.w, b.x ... b.w, last), by selection: an indexed read
// costs a separate load for every pixel.
int pick(int r, ivec4 a, ivec4 b, int last)
{
    ivec4 four = (r & 4) != 0 ? b : a;
    ivec2 two = (r & 2) != 0 ? four.zw : four.xy;
    int one = (r & 1) != 0 ? two.y : two.x;
    return r == 8 ? last : one;
}

int neighbourhood_index(uint low, uint high)
{
    uint upto_low = low * 0x11111111u;
#ifdef HIGH_STATES
    uint upto_high = high * 0x11111111u + (upto_low >> 28) * 0x11111111u;
#endif
    int in_state_0 = int(low & 15u);
    int index = INDEX_BASE - in_state_0;
    REMAINDER_TERMS
    return index;
}

// The next state of one cell in state `state` with these counts.
uint next_state(uint state, uint low, uint high)
{
    uint entry = state * uint(MAX_INDEX) + uint(neighbourhood_index(low, high));
    return (rule_word(entry >> 3) >> ((entry & 7u) << 2)) & 15u;
}

Counts column(PackedRow below, PackedRow middle, PackedRow above, int i)
{
    return add(add(one_hot(cells_at(below.words, i)), one_hot(cells_at(middle.words, i))),
               one_hot(cells_at(above.words, i)));
}

// The column just outside the texel on one side: component x of the result.
Counts outer_column(uint below, uint middle, uint above)
{
    return add(add(one_hot(uvec4(below)), one_hot(uvec4(middle))), one_hot(uvec4(above)));
}

// The counts' vectors moved one word along: the column before cell 0 of each word is cell 7 of
// the word before, and the column after cell 7 is cell 0 of the word after.
Counts before_words(Counts last_cells, Counts outer)
{
    Counts c;
    c.low = uvec4(outer.low.x, last_cells.low.xyz);
#ifdef HIGH_STATES
    c.high = uvec4(outer.high.x, last_cells.high.xyz);
#endif
    return c;
}

Counts after_words(Counts first_cells, Counts outer)
{
    Counts c;
    c.low = uvec4(first_cells.low.yzw, outer.low.x);
#ifdef HIGH_STATES
    c.high = uvec4(first_cells.high.yzw, outer.high.x);
#endif
    return c;
}

void main()
{
    PackedRow below = READ_ROW(TexCoords.y - texelSize.y);
    PackedRow middle = READ_ROW(TexCoords.y);
    PackedRow above = READ_ROW(TexCoords.y + texelSize.y);

    Counts columns[8];
    for (int i = 0; i < 8; i++) columns[i] = column(below, middle, above, i);
    Counts before = before_words(columns[7], outer_column(below.before, middle.before, above.before));
    Counts after = after_words(columns[0], outer_column(below.after, middle.after, above.after));

    uvec4 next = uvec4(0u);
    for (int i = 0; i < 8; i++) {
        uvec4 own = cells_at(middle.words, i);
        Counts left = i == 0 ? before : columns[i - 1];
        Counts right = i == 7 ? after : columns[i + 1];
        Counts counts = sub(add(add(left, columns[i]), right), one_hot(own));
        for (int w = 0; w < 4; w++) {
#ifdef HIGH_STATES
            uint high = counts.high[w];
#else
            uint high = 0u;
#endif
            next[w] |= next_state(own[w], counts.low[w], high) << uint(4 * i);
        }
    }
    nextCells = KEEP_CELLS(next);
}
)glsl";

// The terms subtracted from INDEX_BASE - c0: one for each state i = 1 ... S - 2, the coefficient
// C(r(i) + S - i - 1, S - i) where r(i) = 8 - c1 - ... - ci.
//
// Up to kLargestPickedRule states each coefficient is chosen from its nine possible values by
// selection (arithmetic for the last, r(r + 1) / 2). Beyond, the r(i) come all at once as four-
// bit fields, 8 - (prefix sums of c1, c2, ...) from one multiply and one subtraction, and two
// neighbouring fields index a constant table of the two terms' sum: half as many reads as terms.
// (Measured on llvmpipe: selections and one read a term cost the same at 10 states; reads were
// faster at 12 and 14, pairs faster again.)
constexpr std::int32_t kLargestPickedRule = 10;

std::int32_t term(std::int32_t states, std::int32_t i, std::int32_t r) {
    const std::int32_t k = states - i;
    return binomial_coefficient(r + k - 1, k);
}

std::string picked_terms(std::int32_t states) {
    std::ostringstream text;
    for (std::int32_t i = 1; i <= states - 2; ++i) {
        const char* upto = i < 8 ? "upto_low" : "upto_high";
        text << "{ int r = 8 + in_state_0 - int((" << upto << " >> " << 4 * (i % 8)
             << "u) & 15u); ";
        if (states - i == 2) {
            text << "index -= (r * (r + 1)) >> 1; } ";
            continue;
        }
        text << "index -= pick(r";
        for (std::int32_t r = 0; r <= 8; ++r) {
            text << (r == 0   ? ", ivec4("
                     : r == 4 ? "), ivec4("
                     : r == 8 ? "), "
                              : ", ")
                 << term(states, i, r);
        }
        text << "); } ";
    }
    return text.str();
}

// r(i) of field i % 8 of rest_low (i < 8) or rest_high, as GLSL.
std::string field(std::int32_t i, int bits_wide) {
    const char* word = i < 8 ? "rest_low" : "rest_high";
    std::ostringstream text;
    text << "((" << word << " >> " << 4 * (i % 8) << "u) & " << ((1 << bits_wide) - 1) << "u)";
    return text.str();
}

std::string paired_terms(std::int32_t states) {
    std::ostringstream text;
    // Prefix sums of c1, c2, ... (state 0's field left out, so no field exceeds 8).
    text << "uint sums_low = (low & ~15u) * 0x11111111u; "
         << "uint rest_low = 0x88888888u - sums_low; ";
    if (states > 8) {
        text << "uint rest_high = 0x88888888u - (high * 0x11111111u + (sums_low >> 28) * "
                "0x11111111u); ";
    }
    for (std::int32_t i = 1, group = 0; i <= states - 2; i += 2, ++group) {
        std::string key;
        if (i + 1 > states - 2) {
            key = field(i, 4);
        } else if (i == 7) {
            key = "((rest_low >> 28) | ((rest_high & 15u) << 4))";
        } else {
            key = field(i, 8);
        }
        text << "index -= PAIRS[" << 256 * group << "u + " << key << "]; ";
    }
    return text.str();
}

// PAIRS[256 * g + a + 16 * b]: the terms of states 2g + 1 (r = a) and 2g + 2 (r = b) added.
std::string pairs_table(std::int32_t states) {
    if (states <= kLargestPickedRule) return "";
    const std::int32_t groups = (states - 2 + 1) / 2;
    std::ostringstream text;
    text << "const int PAIRS[" << 256 * groups << "] = int[](";
    for (std::int32_t g = 0; g < groups; ++g) {
        const std::int32_t i = 2 * g + 1;
        for (std::int32_t key = 0; key < 256; ++key) {
            const std::int32_t a = key & 15, b = key >> 4;
            std::int32_t sum = 0;
            if (a <= 8 && b <= 8) {
                sum = term(states, i, a) + (i + 1 <= states - 2 ? term(states, i + 1, b) : 0);
            }
            text << (g > 0 || key > 0 ? "," : "") << sum;
        }
    }
    text << ");\n";
    return text.str();
}

std::string remainder_terms(std::int32_t states) {
    return states <= kLargestPickedRule ? picked_terms(states) : paired_terms(states);
}

std::uint32_t rule_words(std::uint32_t states) {
    const std::uint64_t entries = rule_table_entries(states);
    return static_cast<std::uint32_t>((entries + kEntriesPerWord - 1) / kEntriesPerWord);
}

std::string multi_state_source(std::uint32_t states, const std::string& row_reader) {
    const auto s = static_cast<std::int32_t>(states);
    std::ostringstream text;
    text << "#version 330 core\n"
         << "#define CELL_BITS 4\n"
         << "#define NUM_STATES " << s << "\n"
         << "#define MAX_INDEX " << max_index(states) << "\n"
         << "#define INDEX_BASE " << binomial_coefficient(s + 7, s - 1) - 1 << "\n"
         << "#define REMAINDER_TERMS " << remainder_terms(s) << "\n"
         << pairs_table(s) << "in vec2 TexCoords;\n"
         << packed_row_source << row_reader << multi_state_body;
    return text.str();
}

// Four bits an entry, entry e at bits 4 * (e mod 8) of word e / 8.
std::vector<std::uint32_t> packed_rule(const RuleTable& rule, std::size_t words) {
    std::vector<std::uint32_t> packed(words, 0);
    for (std::size_t e = 0; e < rule.next.size(); ++e) {
        packed[e / kEntriesPerWord] |= (rule.next[e] & 15u) << (4 * (e % kEntriesPerWord));
    }
    return packed;
}

}  // namespace

bool packed_rule_fits(std::uint32_t states) {
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    return rule_words(states) <= static_cast<std::uint32_t>(texels);
}

PackedMultiStateKernel::PackedMultiStateKernel(const RuleTable& rule, std::uint32_t width,
                                               std::uint32_t height)
    : states_(rule.states),
      grid_(PackedLayout{4, width, height}),
      program_(step_program(KernelKind::packed_multi_state, rule.states,
                            [&] { return multi_state_source(states_, packed_torus_reader); })) {
    glGenBuffers(1, &rule_buffer_);
    set_table(rule);  // gives the buffer its store, which the texture needs
    glGenTextures(1, &rule_texture_);
    glBindTexture(GL_TEXTURE_BUFFER, rule_texture_);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, rule_buffer_);
}

PackedMultiStateKernel::~PackedMultiStateKernel() {
    glDeleteTextures(1, &rule_texture_);
    glDeleteBuffers(1, &rule_buffer_);
}

void PackedMultiStateKernel::set_grid(const std::uint8_t* cells) { grid_.set_cells(cells); }

void PackedMultiStateKernel::read_grid(std::uint8_t* cells) { grid_.read_cells(cells); }

void PackedMultiStateKernel::set_table(const RuleTable& rule) {
    if (rule.states != states_) {
        throw std::invalid_argument("rule: a stepper of " + std::to_string(states_) +
                                    " states cannot take a rule of " + std::to_string(rule.states));
    }
    const auto words = packed_rule(rule, rule_words(states_));
    glBindBuffer(GL_TEXTURE_BUFFER, rule_buffer_);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(words.size() * sizeof(std::uint32_t)),
                 words.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

bool PackedMultiStateKernel::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    ring_ = PackedRing::make(runs, depth, grid_.layout());
    ring_programs_ = {};
    if (ring_) {
        ring_programs_ = ring_->programs(
            [this](const std::string& reader) { return multi_state_source(states_, reader); });
    }
    return ring_.has_value();
}

void PackedMultiStateKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    const auto set_units = [](const ShaderProgram& program) {
        program.use();
        program.set_int("cells", kCellUnit);
        program.set_int("rule", kRuleUnit);
    };
    if (ring_) {
        ring_programs_.for_each(set_units);
        ring_->set_uniforms(ring_programs_);
    } else {
        set_units(program_);
        set_row_edge_uniforms(program_, grid_.layout());
    }
    glActiveTexture(GL_TEXTURE0 + kRuleUnit);
    glBindTexture(GL_TEXTURE_BUFFER, rule_texture_);
    glBindVertexArray(offscreen_quad());
    glActiveTexture(GL_TEXTURE0 + kCellUnit);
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
