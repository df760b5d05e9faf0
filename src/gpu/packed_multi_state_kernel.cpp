#include "gpu/packed_multi_state_kernel.hpp"

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/gl.hpp"
#include "gpu/packed_row_edges.hpp"
#include "gpu/program_cache.hpp"
#include "gpu/rule_texture.hpp"
#include "gpu/textures.hpp"
#include "rules/binomial.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

namespace {

constexpr std::uint32_t kEntriesPerWord = 8;  // four-bit rule entries
constexpr std::uint32_t kLargestBlockRule = 8;
constexpr GLint kCellUnit = 0;
constexpr GLint kRuleUnit = 1;
constexpr GLuint kRuleBinding = 0;

// The counts of a cell's neighbours by state, four bits a state (states 0-7 in `low`, 8-13 in
// `high`), for four cells at once: one per word of the texel. A column's counts are the sum of
// its three cells' one-hot fields, a cell's the sum of three columns less itself; every field
// stays below 16, as a column triple holds nine cells. The neighbourhood index comes from the
// counts as in the one-cell kernel: one multiply gives every prefix sum of the counts, and each
// term of the index is a binomial coefficient chosen by one of them.
const char* const multi_state_body = R"glsl(
#ifdef RULE_VECTORS
layout(std140) uniform RuleBlock { uvec4 ruleWords[RULE_VECTORS]; };
uint rule_word(uint w) { return ruleWords[w >> 2][w & 3u]; }
#else
uniform usampler2D rule;
uint rule_word(uint w)
{
    return texelFetch(rule, ivec2(int(w & (RULE_ROW_WIDTH - 1u)), int(w >> RULE_ROW_SHIFT)), 0).r;
}
#endif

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
    PackedRow below = read_row(TexCoords.y - texelSize.y);
    PackedRow middle = read_row(TexCoords.y);
    PackedRow above = read_row(TexCoords.y + texelSize.y);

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
    nextCells = is_last_texel() ? next & lastTexelBits : next;
}
)glsl";

int log2_of(std::uint32_t power_of_two) {
    int shift = 0;
    while ((1u << shift) < power_of_two) ++shift;
    return shift;
}

// One statement per state i = 1 ... S - 2 subtracting C(r(i) + S - i - 1, S - i), where
// r(i) = 8 - c1 - ... - ci; the coefficients of two are arithmetic, the others chosen from
// their nine possible values.
std::string remainder_terms(std::int32_t states) {
    std::ostringstream text;
    for (std::int32_t i = 1; i <= states - 2; ++i) {
        const std::int32_t k = states - i;
        const char* upto = i < 8 ? "upto_low" : "upto_high";
        text << "{ int r = 8 + in_state_0 - int((" << upto << " >> " << 4 * (i % 8)
             << "u) & 15u); ";
        if (k == 2) {
            text << "index -= (r * (r + 1)) >> 1; } ";
            continue;
        }
        std::array<std::int32_t, 9> terms{};
        for (std::int32_t r = 0; r <= 8; ++r) terms[r] = binomial_coefficient(r + k - 1, k);
        text << "index -= pick(r, ivec4(" << terms[0] << ", " << terms[1] << ", " << terms[2]
             << ", " << terms[3] << "), ivec4(" << terms[4] << ", " << terms[5] << ", "
             << terms[6] << ", " << terms[7] << "), " << terms[8] << "); } ";
    }
    return text.str();
}

std::uint32_t rule_words(std::uint32_t states) {
    const std::uint64_t entries = rule_table_entries(states);
    return static_cast<std::uint32_t>((entries + kEntriesPerWord - 1) / kEntriesPerWord);
}

std::uint32_t rule_vectors(std::uint32_t states) { return (rule_words(states) + 3) / 4; }

// Whether the rule goes in a uniform block: small enough rules do, when the driver's blocks
// hold them (GL 3.3 promises 16 KiB, a rule of 8 states needs 25 KiB).
bool rule_fits_block(std::uint32_t states) {
    if (states > kLargestBlockRule) return false;
    GLint block_size = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &block_size);
    return static_cast<std::uint64_t>(rule_vectors(states)) * 16 <=
           static_cast<std::uint64_t>(block_size);
}

std::string multi_state_source(std::uint32_t states, bool rule_in_block,
                               std::uint32_t rule_row_width) {
    const auto s = static_cast<std::int32_t>(states);
    std::ostringstream text;
    text << "#version 330 core\n"
         << "#define CELL_BITS 4\n"
         << "#define NUM_STATES " << s << "\n"
         << "#define MAX_INDEX " << max_index(states) << "\n"
         << "#define INDEX_BASE " << binomial_coefficient(s + 7, s - 1) - 1 << "\n";
    if (rule_in_block) {
        text << "#define RULE_VECTORS " << rule_vectors(states) << "\n";
    } else {
        text << "#define RULE_ROW_WIDTH " << rule_row_width << "u\n"
             << "#define RULE_ROW_SHIFT " << log2_of(rule_row_width) << "u\n";
    }
    text << "#define REMAINDER_TERMS " << remainder_terms(s) << "\n";
    text << "in vec2 TexCoords;\n" << packed_row_source << multi_state_body;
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

PackedMultiStateKernel::PackedMultiStateKernel(const RuleTable& rule, std::uint32_t width,
                                               std::uint32_t height,
                                               std::int32_t max_texture_size)
    : states_(rule.states),
      rule_in_block_(rule_fits_block(rule.states)),
      rule_row_width_(fold_rule_table(rule_words(rule.states), max_texture_size).width),
      grid_(PackedLayout{4, width, height}),
      program_(step_program(KernelKind::packed_multi_state, rule.states, [&] {
          return multi_state_source(states_, rule_in_block_, rule_row_width_);
      })) {
    if (rule_in_block_) {
        const GLuint block = glGetUniformBlockIndex(program_.program_id, "RuleBlock");
        glUniformBlockBinding(program_.program_id, block, kRuleBinding);
    }
    set_rule(rule);
}

PackedMultiStateKernel::~PackedMultiStateKernel() {
    if (rule_object_ == 0) return;
    if (rule_in_block_) {
        glDeleteBuffers(1, &rule_object_);
    } else {
        glDeleteTextures(1, &rule_object_);
    }
}

void PackedMultiStateKernel::set_grid(const std::uint8_t* cells) { grid_.set_cells(cells); }

void PackedMultiStateKernel::read_grid(std::uint8_t* cells) { grid_.read_cells(cells); }

void PackedMultiStateKernel::set_rule(const RuleTable& rule) {
    if (rule.states != states_) {
        throw std::invalid_argument("rule: a stepper of " + std::to_string(states_) +
                                    " states cannot take a rule of " + std::to_string(rule.states));
    }
    if (rule_in_block_) {
        const auto words = packed_rule(rule, std::size_t{rule_vectors(states_)} * 4);
        if (rule_object_ == 0) glGenBuffers(1, &rule_object_);
        glBindBuffer(GL_UNIFORM_BUFFER, rule_object_);
        glBufferData(GL_UNIFORM_BUFFER,
                     static_cast<GLsizeiptr>(words.size() * sizeof(std::uint32_t)), words.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        return;
    }
    const std::uint32_t height = (rule_words(states_) + rule_row_width_ - 1) / rule_row_width_;
    const auto words = packed_rule(rule, std::size_t{rule_row_width_} * height);
    if (rule_object_ != 0) glDeleteTextures(1, &rule_object_);
    constexpr TextureFormat kRuleWords = {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    rule_object_ = make_texture(kRuleWords, rule_row_width_, height, words.data());
}

void PackedMultiStateKernel::step(std::uint64_t generations) {
    if (generations == 0) return;
    program_.use();
    program_.set_int("cells", kCellUnit);
    set_row_edge_uniforms(program_, grid_.layout());
    if (rule_in_block_) {
        glBindBufferBase(GL_UNIFORM_BUFFER, kRuleBinding, rule_object_);
    } else {
        program_.set_int("rule", kRuleUnit);
        glActiveTexture(GL_TEXTURE0 + kRuleUnit);
        glBindTexture(GL_TEXTURE_2D, rule_object_);
    }
    glBindVertexArray(offscreen_quad());
    glActiveTexture(GL_TEXTURE0 + kCellUnit);
    for (std::uint64_t g = 0; g < generations; ++g) {
        grid_.bind_next_target();
        glBindTexture(GL_TEXTURE_2D, grid_.current_texture());
        glDrawArrays(GL_TRIANGLES, 0, 6);
        grid_.swap();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace morvanto::gpu
