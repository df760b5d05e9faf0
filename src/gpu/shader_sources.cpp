#include "gpu/shader_sources.hpp"

#include <array>
#include <sstream>

#include "gpu/palette.hpp"
#include "rules/binomial.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::gpu {

const char* const vertex_shader_source = R"glsl(#version 330 core
layout (location = 0) in vec2 aPos;
layout (location = 1) in vec2 aTexCoords;

out vec2 TexCoords;

void main()
{
    TexCoords = aTexCoords;
    gl_Position = vec4(aPos.x, aPos.y, 0.0, 1.0);
}
)glsl";

const char* const display_fragment_source = R"glsl(#version 330 core
in vec2 TexCoords;
out vec4 FragColor;

uniform sampler2D screenTexture;

void main()
{
    FragColor = vec4(texture(screenTexture, TexCoords).rgb, 1.0);
}
)glsl";

namespace {

// The neighbourhood index ranks a cell's neighbour counts (c0, c1, ..., c(S-1)) in lexicographic
// order of (c1, ..., c(S-1)). Summing, state by state, the count lists that agree before state i
// and hold fewer neighbours in it, and folding the sum with Pascal's rule, gives
//
//     index = C(S + 7, S - 1) - 1 - c0 - sum over i = 1 ... S - 2 of C(r(i) + S - i - 1, S - i)
//
// where r(i) = 8 - c1 - ... - ci counts the neighbours in state 0 or above state i. The shader
// gets every r(i) from one set of packed counts, and each coefficient by choosing among its nine
// possible values (r = 0 ... 8), which are compiled into the text for the run's number of states.
const char* const step_fragment_body = R"glsl(
in vec2 TexCoords;

#ifdef WRITE_COLOURS
layout (location = 0) out vec3 col;
layout (location = 1) out uint nextstate;
#else
layout (location = 0) out uint nextstate;
#endif

// The number of states, the binomial coefficients the index needs and the state colours are
// compiled into this text, so numStates, uBinomial and colorMap are set but not read; a window's
// two-state rule is compiled in too, which leaves rule unread (a stepper's arrives as the
// ruleBits uniform instead, so one program serves every two-state rule). A read from a texture costs llvmpipe far
// more than a few comparisons, and every one saved counts once per cell and generation.
uniform usampler2D uBinomial;
uniform usampler2D inputStates;
uniform usampler2D rule;
uniform sampler2D colorMap;
uniform int numStates;
uniform int inputWidth;
uniform int inputHeight;

// Entry r of the nine values (a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w, last), by selection
// rather than an indexed read, which costs a separate load for every pixel.
int pick(int r, ivec4 a, ivec4 b, int last)
{
    ivec4 four = (r & 4) != 0 ? b : a;
    ivec2 two = (r & 2) != 0 ? four.zw : four.xy;
    int one = (r & 1) != 0 ? two.y : two.x;
    return r == 8 ? last : one;
}

// The neighbours' state counts, four bits a state: states 0 to 7 in x, 8 to 13 in y.
uvec2 packed_counts(uint neighbour[8])
{
    uvec2 counts = uvec2(0u);
    for (int n = 0; n < 8; n++) {
        uint s = neighbour[n];
#if NUM_STATES > 8
        if (s >= 8u) { counts.y += 1u << (4u * (s - 8u)); continue; }
#endif
        counts.x += 1u << (4u * s);
    }
    return counts;
}

int neighbourhood_index(uint neighbour[8])
{
#if NUM_STATES == 1
    return 0;
#elif NUM_STATES == 2
    // The general formula below reduces to the number of neighbours in state 1.
    return int(neighbour[0] + neighbour[1] + neighbour[2] + neighbour[3] + neighbour[4] +
               neighbour[5] + neighbour[6] + neighbour[7]);
#else
    uvec2 counts = packed_counts(neighbour);
    // Multiplying by 0x11111111 sums the four-bit fields below each one: field k then holds the
    // neighbours in states 0 to k (in states 0 to 8 + k for the high word). No field overflows,
    // as all eight neighbours together fit in four bits.
    uint upto_low = counts.x * 0x11111111u;
    uint upto_high = counts.y * 0x11111111u + (upto_low >> 28) * 0x11111111u;
    int in_state_0 = int(counts.x & 15u);
    int index = INDEX_BASE - in_state_0;
    REMAINDER_TERMS
    return index;
#endif
}

void main()
{
#ifdef TILED
    // Tiles of tileWidth x tileHeight cells, each its own torus: a neighbour is found in the
    // cell's own tile, wrapping round the tile's edges, so tiles never see each other's cells.
    // gl_FragCoord holds texel centres, x + 0.5, never a multiple of a tile side, so the float
    // quotient floors to the right tile. (llvmpipe computes integer quotients and remainders one
    // lane at a time: with them the step of small tiles took 1.7 times as long.) The wrap is
    // compare-and-select.
    ivec2 cell = ivec2(gl_FragCoord.xy);
    ivec2 tile = ivec2(tileWidth, tileHeight);
    ivec2 origin = ivec2(floor(gl_FragCoord.xy / vec2(tile))) * tile;
    ivec2 last = origin + tile - 1;
    ivec2 before = cell - 1;
    ivec2 after = cell + 1;
    before.x = cell.x == origin.x ? last.x : before.x;
    before.y = cell.y == origin.y ? last.y : before.y;
    after.x = cell.x == last.x ? origin.x : after.x;
    after.y = cell.y == last.y ? origin.y : after.y;
    uint curstate = texelFetch(inputStates, cell, 0).r;
    uint neighbour[8];
    neighbour[0] = texelFetch(inputStates, ivec2(before.x, before.y), 0).r;
    neighbour[1] = texelFetch(inputStates, ivec2(before.x, cell.y), 0).r;
    neighbour[2] = texelFetch(inputStates, ivec2(before.x, after.y), 0).r;
    neighbour[3] = texelFetch(inputStates, ivec2(cell.x, before.y), 0).r;
    neighbour[4] = texelFetch(inputStates, ivec2(cell.x, after.y), 0).r;
    neighbour[5] = texelFetch(inputStates, ivec2(after.x, before.y), 0).r;
    neighbour[6] = texelFetch(inputStates, ivec2(after.x, cell.y), 0).r;
    neighbour[7] = texelFetch(inputStates, ivec2(after.x, after.y), 0).r;
#else
    uint curstate = texture(inputStates, TexCoords).r;

    // The neighbours lie one texel away in normalised coordinates, and the repeat wrap takes
    // a border cell's outer neighbours from the opposite border, so the grid is a torus. The
    // coordinates stay half a texel from every texel edge, far beyond float rounding for any
    // grid a texture can hold. (Texel offsets would say the same, but llvmpipe divides each
    // offset by the texture size on every read, which costs more than the read itself.)
    vec2 texel = 1.0 / vec2(inputWidth, inputHeight);
    vec2 below = TexCoords - texel;
    vec2 above = TexCoords + texel;
    uint neighbour[8];
    neighbour[0] = texture(inputStates, vec2(below.x, below.y)).r;
    neighbour[1] = texture(inputStates, vec2(below.x, TexCoords.y)).r;
    neighbour[2] = texture(inputStates, vec2(below.x, above.y)).r;
    neighbour[3] = texture(inputStates, vec2(TexCoords.x, below.y)).r;
    neighbour[4] = texture(inputStates, vec2(TexCoords.x, above.y)).r;
    neighbour[5] = texture(inputStates, vec2(above.x, below.y)).r;
    neighbour[6] = texture(inputStates, vec2(above.x, TexCoords.y)).r;
    neighbour[7] = texture(inputStates, vec2(above.x, above.y)).r;
#endif

    int entry = int(curstate) * MAX_INDEX + neighbourhood_index(neighbour);
#ifdef RULE_BITS
    nextstate = (RULE_BITS >> uint(entry)) & 1u;
#else
    // The rule table is folded into rows of RULE_ROW_WIDTH entries.
    nextstate = texelFetch(rule, ivec2(entry & (RULE_ROW_WIDTH - 1), entry >> RULE_ROW_SHIFT), 0).r;
#endif
#ifdef WRITE_COLOURS
    uint rgb = packed_colour(nextstate);
    // A product rather than a quotient: llvmpipe divides for real, and the result is within a
    // rounding of the quotient, which the 8-bit screen texture stores as the same value.
    col = vec3(uvec3(rgb >> 16, rgb >> 8, rgb) & 255u) * (1.0 / 255.0);
#endif
}
)glsl";

int log2_of(std::uint32_t power_of_two) {
    int shift = 0;
    while ((1u << shift) < power_of_two) ++shift;
    return shift;
}

// One statement per state i = 1 ... S - 2 subtracting C(r(i) + S - i - 1, S - i), the
// coefficient chosen from its nine possible values by r(i) = 8 - c1 - ... - ci.
std::string remainder_terms(std::int32_t states) {
    std::ostringstream text;
    for (std::int32_t i = 1; i <= states - 2; ++i) {
        const std::int32_t k = states - i;
        std::array<std::int32_t, 9> terms{};
        for (std::int32_t r = 0; r <= 8; ++r) terms[r] = binomial_coefficient(r + k - 1, k);

        const char* counts_up_to_i = i < 8 ? "upto_low" : "upto_high";
        text << "index -= pick(8 + in_state_0 - int((" << counts_up_to_i << " >> " << 4 * (i % 8)
             << "u) & 15u), ";
        text << "ivec4(" << terms[0] << ", " << terms[1] << ", " << terms[2] << ", " << terms[3]
             << "), ";
        text << "ivec4(" << terms[4] << ", " << terms[5] << ", " << terms[6] << ", " << terms[7]
             << "), ";
        text << terms[8] << "); ";
    }
    return text.str();
}

// A two-state table has 2 x 9 entries of one bit each: bit p of the mask is entry p.
std::uint32_t two_state_rule_mask(const std::vector<std::uint32_t>& rule) {
    std::uint32_t mask = 0;
    for (std::size_t p = 0; p < rule_table_entries(2); ++p) mask |= (rule[p] & 1u) << p;
    return mask;
}

std::uint32_t packed_rgb(std::uint32_t state) {
    const auto channel = [state](std::uint32_t c) -> std::uint32_t {
        return state_palette[3 * state + c];
    };
    return channel(0) << 16 | channel(1) << 8 | channel(2);
}

// The colours of states 0 ... S - 1 as 0xRRGGBB, state 0's unless a comparison picks another.
std::string packed_colour_function(std::uint32_t states) {
    std::ostringstream text;
    text << std::showbase;
    text << "uint packed_colour(uint state)\n{\n";
    text << "    uint rgb = " << std::hex << packed_rgb(0) << "u;\n";
    for (std::uint32_t state = 1; state < states; ++state) {
        text << "    rgb = state == " << std::dec << state << "u ? " << std::hex
             << packed_rgb(state) << "u : rgb;\n";
    }
    text << "    return rgb;\n}\n";
    return text.str();
}

// The defines every variant of the step shader shares: they depend on the number of states
// and the rule texture's fold only.
std::string common_defines(std::uint32_t states, RuleTextureShape rule_shape) {
    const auto s = static_cast<std::int32_t>(states);
    std::ostringstream text;
    text << "#version 330 core\n"
         << "#define NUM_STATES " << s << "\n"
         << "#define MAX_INDEX " << max_index(states) << "\n"
         << "#define INDEX_BASE " << (s > 1 ? binomial_coefficient(s + 7, s - 1) - 1 : 0) << "\n"
         << "#define RULE_ROW_WIDTH " << rule_shape.width << "\n"
         << "#define RULE_ROW_SHIFT " << log2_of(rule_shape.width) << "\n";
    return text.str();
}

}  // namespace

std::string step_fragment_source(std::uint32_t states, RuleTextureShape rule_shape,
                                 const std::vector<std::uint32_t>& rule) {
    std::ostringstream text;
    text << common_defines(states, rule_shape) << "#define WRITE_COLOURS\n";
    if (states == 2) text << "#define RULE_BITS " << two_state_rule_mask(rule) << "u\n";
    text << "#define REMAINDER_TERMS " << remainder_terms(static_cast<std::int32_t>(states))
         << "\n";
    text << packed_colour_function(states);
    text << step_fragment_body;
    return text.str();
}

std::string stepper_fragment_source(std::uint32_t states, RuleTextureShape rule_shape, bool tiled) {
    std::ostringstream text;
    text << common_defines(states, rule_shape);
    if (tiled) text << "#define TILED\nuniform int tileWidth;\nuniform int tileHeight;\n";
    if (states == 2) text << "uniform uint ruleBits;\n#define RULE_BITS ruleBits\n";
    text << "#define REMAINDER_TERMS " << remainder_terms(static_cast<std::int32_t>(states))
         << "\n";
    text << step_fragment_body;
    return text.str();
}

}  // namespace morvanto::gpu
