/*
 * Assembles GLSL 3.30 source text by joining string pieces, so that the step and the ring stages
 * share one rule and one countdown and agree on a cell's next state. In a fragment, the live plane
 * of three neighbouring rows becomes three LiveRows, next_live counts neighbours for 32 cells at
 * once, next_countdown merges the result with the other planes, and write_words masks it into the
 * outputs. The stage for ring columns counts a single cell by addition instead and joins at
 * next_countdown. The pieces must be joined in order of use, because GLSL needs a function
 * declared before it is called.
 */
#include "gpu/generations_shaders.hpp"

namespace morvanto::gpu {

namespace {

// One plane for each channel of an RGBA texel. The letters in kComponents and the channel choice
// in plane_name depend on the same number.
constexpr std::uint32_t kPlanesPerTexel = 4;

// Rounds up, so a partly filled last texel still gets its texture: 4 planes need (4 + 3) / 4 = 1
// and 5 planes need 8 / 4 = 2. The shader text declares at most three samplers and three outputs,
// which limits `planes` to 12.
std::uint32_t textures_for(std::uint32_t planes) {
    return (planes + kPlanesPerTexel - 1) / kPlanesPerTexel;
}

// What every stage shares: reading a row's live words with the torus's wrap, the birth/survival
// rule on bit-sliced counts, and one generation of a word.
const char* const generations_head = R"glsl(
uniform usampler2D planes0;
uniform usampler2D planes1;
uniform usampler2D planes2;
uniform vec2 texelSize;       // 1 / (texels a row, rows)
uniform int lastTexel;        // of a row
uniform uint lastCellShift;   // bit of the row's last cell in its word
uniform uint wrapInShift;     // bit just past the row's last cell, 0 when its word is full
uniform uint born;            // bit k: k live neighbours bring a dead cell to life
uniform uint survives;        // bit k: k live neighbours keep a live cell alive
uniform uint firstCountdown;  // states - 2

layout(location = 0) out uvec4 next0;
#if TEXTURES > 1
layout(location = 1) out uvec4 next1;
#endif
#if TEXTURES > 2
layout(location = 2) out uvec4 next2;
#endif

uint mux(uint if0, uint if1, uint select) { return if0 ^ ((if0 ^ if1) & select); }
uint all_if(uint mask, int k) { return ((mask >> uint(k)) & 1u) != 0u ? ~0u : 0u; }

// The sampler's repeat wraps texels off the texture back onto it.
vec2 texel_at(int tx, int y) { return (vec2(tx, y) + 0.5) * texelSize; }
uint live_word(int tx, int y) { return texture(planes0, texel_at(tx, y)).x; }

// The live cells of a word and those one cell west and east of each.
struct LiveRow {
    uint own;
    uint wests;
    uint easts;
};

// Word tx of row y, `own` its live plane, across the row's wrap: the first word's west is the
// row's last cell, the last word's east the row's first.
LiveRow read_row(int tx, int y, uint own)
{
    uint left = live_word(tx - 1, y);
    uint right = live_word(tx + 1, y);
    uint before = tx == 0 ? (left >> lastCellShift) & 1u : left >> 31;
    uint after = right & 1u;
    uint shifted = own;
    if (tx == lastTexel && wrapInShift != 0u) shifted |= after << wrapInShift;
    return LiveRow(own, (shifted << 1) | before, (shifted >> 1) | (after << 31));
}

LiveRow read_row(int tx, int y) { return read_row(tx, y, live_word(tx, y)); }

void add3(uint a, uint b, uint c, out uint ones, out uint twos)
{
    uint ab = a ^ b;
    ones = ab ^ c;
    twos = (a & b) | (ab & c);
}

// Cells whose count (bits s0..s3) is in the set `mask`.
uint in_set(uint mask, uint s0, uint s1, uint s2, uint s3)
{
    uint low = mux(mux(mux(all_if(mask, 0), all_if(mask, 1), s0),
                       mux(all_if(mask, 2), all_if(mask, 3), s0), s1),
                   mux(mux(all_if(mask, 4), all_if(mask, 5), s0),
                       mux(all_if(mask, 6), all_if(mask, 7), s0), s1), s2);
    return mux(low, all_if(mask, 8), s3);  // eight has s0 = s1 = s2 = 0
}

// The neighbourhood is symmetric: `below` and `above` may as well be the columns west and east
// of `middle`, each word then running up a column.
uint next_live(LiveRow below, LiveRow middle, LiveRow above)
{
    uint a0, a1, c0, c1;
    add3(below.wests, below.own, below.easts, a0, a1);
    add3(above.wests, above.own, above.easts, c0, c1);
    uint b0 = middle.wests ^ middle.easts;
    uint b1 = middle.wests & middle.easts;
    uint s0, carry, t, u;
    add3(a0, b0, c0, s0, carry);
    add3(a1, b1, c1, t, u);
    uint s1 = t ^ carry;
    uint k = t & carry;
    uint s2 = u ^ k;
    uint s3 = u & k;
    return mux(in_set(born, s0, s1, s2, s3), in_set(survives, s0, s1, s2, s3), middle.own);
}

// One cell's live neighbours at bit 0: cell x of row y, and those west and east of it. Its
// neighbours are on the row (the padded grid's ring columns keep grid cells off its wrap).
LiveRow cell_row(int x, int y)
{
    int tx = x >> 5;
    uint b = uint(x & 31);
    uint own = live_word(tx, y);
    uint other = live_word(b == 0u ? tx - 1 : tx + 1, y);
    uint west = b == 0u ? other >> 31 : (own >> (b - 1u)) & 1u;
    uint east = b == 31u ? other & 1u : (own >> (b + 1u)) & 1u;
    return LiveRow((own >> b) & 1u, west, east);
}

uvec4 planes_texel(int which, vec2 at)
{
    if (which == 0) return texture(planes0, at);
#if TEXTURES > 1
    if (which == 1) return texture(planes1, at);
#endif
#if TEXTURES > 2
    if (which == 2) return texture(planes2, at);
#endif
    return uvec4(0u);
}
)glsl";

// Channel letters in plane order. Plane 0 must land on x, since live_word and the mains take the
// live cells from the x channel of planes0.
const char* const kComponents = "xyzw";

// Spells the GLSL expression for one plane of a t or n variable: plane 5 with prefix "t" gives 5 /
// 4 = 1 and 5 % 4 = 1, hence "t1.y".
std::string plane_name(const char* prefix, std::uint32_t plane) {
    return prefix + std::to_string(plane / kPlanesPerTexel) + "." + kComponents[plane % 4];
}

// The countdown, unrolled for `planes` planes so that nothing is indexed per fragment, and the
// next generation of words whose live neighbours three rows give.
std::string next_from_source(std::uint32_t planes) {
    // The generated function works bitwise on whole words, so each bit position is an independent
    // cell. It relies on a live cell having countdown 0 and keeps that true: a cell is live, or
    // dying with a nonzero countdown, or dead with every plane 0. With 4 states firstCountdown is
    // 2, and a live cell that stops goes through 2, then 1, then dead.
    std::string s =
        "// The next generation of words whose planes are t0..t2, `born_or_kept` the live cells "
        "the\n"
        "// rule gives before the countdown, `own` the live cells now.\n"
        "void next_countdown(uint born_or_kept, uint own, uvec4 t0, uvec4 t1, uvec4 t2,\n"
        "                    out uvec4 n0, out uvec4 n1, out uvec4 n2)\n{\n"
        "    uint dying = 0u;\n";
    // Starts at 1 because plane 0 holds the live cells, not a countdown bit. A cell with a bit set
    // in at least one countdown plane is dying, whatever its count.
    for (std::uint32_t p = 1; p < planes; ++p) s += "    dying |= " + plane_name("t", p) + ";\n";
    // A dying cell has its live bit clear, so next_live treats it as dead and may report a birth
    // there; masking with ~dying cancels that. `stops` marks the cells that leave the live state
    // now and must start counting down. The outputs are cleared first because the lines below
    // assign only the planes in use, while an unassigned out parameter is undefined in GLSL.
    s += "    uint live = born_or_kept & ~dying;\n"
         "    uint stops = own & ~live;\n"
         "    uint borrow = dying;\n"
         "    n0 = uvec4(0u);\n    n1 = uvec4(0u);\n    n2 = uvec4(0u);\n"
         "    n0.x = live;\n";
    // Subtracts 1 from each dying cell's countdown, bit by bit from the lowest plane up, with
    // `borrow` starting as 1 for exactly those cells. The order matters, since each plane needs
    // the borrow left by the one below it.
    for (std::uint32_t p = 1; p < planes; ++p) {
        const std::string c = plane_name("t", p);
        // Plane p carries bit p - 1 of the countdown, and all_if widens that bit of the uniform to
        // a whole word. The start value is thus read when the shader runs, and the source depends
        // on the number of planes alone.
        const std::string start = "all_if(firstCountdown, " + std::to_string(p - 1) + ")";
        // The two halves never compete: a stopping cell was live, so its countdown bits and borrow
        // are 0 and it takes the start value, while a dying cell is not in `stops`. Countdown 2
        // has plane 1 clear and plane 2 set: plane 1 becomes 0 ^ 1 = 1 and the borrow stays, plane
        // 2 becomes 1 ^ 1 = 0, which leaves 1.
        s += "    " + plane_name("n", p) + " = (" + c + " ^ borrow) | (stops & " + start + ");\n";
        // The borrow goes on only past a 0 bit; a set bit absorbs it. It is taken from the old
        // plane in t, which writing n does not change.
        s += "    borrow &= ~" + c + ";\n";
    }
    s += "}\n";
    // Joins the rule to the countdown for callers that have three LiveRows. `middle.own` must
    // describe the same 32 cells, in the same bit order, as t0 to t2.
    s +=
        "void next_from(LiveRow below, LiveRow middle, LiveRow above, uvec4 t0, uvec4 t1,\n"
        "               uvec4 t2, out uvec4 n0, out uvec4 n1, out uvec4 n2)\n{\n"
        "    next_countdown(next_live(below, middle, above), middle.own, t0, t1, t2, n0, n1, n2);\n"
        "}\n";
    return s;
}

// next_word passes t0.x to read_row to save a second fetch of the middle word. Its texture
// coordinates wrap for a word outside the row, but the row-end handling compares tx itself, so the
// bits are right only for tx from 0 to lastTexel. In write_words, `keep` applies to each plane
// alike, so a masked cell is written as dead.
const char* const next_word_source = R"glsl(
// The next generation of word tx of row y, every plane.
void next_word(int tx, int y, out uvec4 n0, out uvec4 n1, out uvec4 n2)
{
    vec2 at = texel_at(tx, y);
    uvec4 t0 = texture(planes0, at);
    uvec4 t1 = planes_texel(1, at);
    uvec4 t2 = planes_texel(2, at);
    next_from(read_row(tx, y - 1), read_row(tx, y, t0.x), read_row(tx, y + 1), t0, t1, t2,
              n0, n1, n2);
}

void write_words(uvec4 n0, uvec4 n1, uvec4 n2, uint keep)
{
    next0 = n0 & keep;
#if TEXTURES > 1
    next1 = n1 & keep;
#endif
#if TEXTURES > 2
    next2 = n2 & keep;
#endif
}
)glsl";

// For a row of 40 cells lastTexel is 1, lastCellShift 7 and wrapInShift 8: cell 0 is copied to bit
// 8 of the last word, and the shift right brings it to bit 7 as the last cell's east neighbour. If
// cells 0 and 39 are a ring's, firstKeep clears bit 0 and lastKeep is 0x7f, keeping cells 32 to
// 38. A row of one word gets both masks. Interpolated coordinates hit texel centres only if the
// viewport matches the texture's size.
const char* const step_main = R"glsl(
in vec2 TexCoords;
uniform uint firstKeep;  // bits of a row's first word that are the grid's, not a ring's
uniform uint lastKeep;   // the same of its last word, which also drops bits past the row
uniform bool ringRows;   // whether the first and last rows are a ring's
uniform int lastRow;

// read_row at this fragment's word, from the interpolated coordinates: cheaper here than
// coordinates made from integers.
LiveRow row_here(float y, uint own, int tx)
{
    uint left = texture(planes0, vec2(TexCoords.x - texelSize.x, y)).x;
    uint right = texture(planes0, vec2(TexCoords.x + texelSize.x, y)).x;
    uint before = tx == 0 ? (left >> lastCellShift) & 1u : left >> 31;
    uint after = right & 1u;
    uint shifted = own;
    if (tx == lastTexel && wrapInShift != 0u) shifted |= after << wrapInShift;
    return LiveRow(own, (shifted << 1) | before, (shifted >> 1) | (after << 31));
}

void main()
{
    int tx = int(gl_FragCoord.x);
    int y = int(gl_FragCoord.y);
    uvec4 t0 = texture(planes0, TexCoords);
    uvec4 t1 = uvec4(0u), t2 = uvec4(0u);
#if TEXTURES > 1
    t1 = texture(planes1, TexCoords);
#endif
#if TEXTURES > 2
    t2 = texture(planes2, TexCoords);
#endif
    float below = TexCoords.y - texelSize.y;
    float above = TexCoords.y + texelSize.y;
    uvec4 n0, n1, n2;
    next_from(row_here(below, texture(planes0, vec2(TexCoords.x, below)).x, tx),
              row_here(TexCoords.y, t0.x, tx),
              row_here(above, texture(planes0, vec2(TexCoords.x, above)).x, tx), t0, t1, t2,
              n0, n1, n2);
    uint keep = (tx == 0 ? firstKeep : ~0u) & (tx == lastTexel ? lastKeep : ~0u);
    write_words(n0, n1, n2, ringRows && (y == 0 || y == lastRow) ? 0u : keep);
}
)glsl";

// Ring stages: runData and sourceData as gpu/generations_ring.cpp lays them out.
const char* const ring_inputs = R"glsl(
flat in ivec4 runData;
flat in ivec4 sourceData;  // the first cell's grid cell, then the step to the next cell's
)glsl";

// The planes are shifted right by b so that the cell sits at bit 0; next_countdown is bitwise, so
// the other cells left above it do no harm and `& 1u` drops them. The result then moves to the
// ring column's bit, for instance bit 1 for column 33. The rest of the word is 0, which the OR
// leaves untouched, hence the full keep mask. `side` matters only when the cell is at an end of
// its word.
const char* const column_cells_main = R"glsl(
// Cell x's live neighbours in row y, and the cell itself (`own` the word of row y it is in,
// `other` the word before or after when x is at an end of its word): west + east, and the cell.
uvec2 three_cells(uint own, uint other, uint b)
{
    uint west = b == 0u ? other >> 31 : (own >> (b - 1u)) & 1u;
    uint east = b == 31u ? other & 1u : (own >> (b + 1u)) & 1u;
    return uvec2(west + east, (own >> b) & 1u);
}

// runData: the ring column, the run's first row. One cell: its count by plain addition.
void main()
{
    int k = int(gl_FragCoord.y) - runData.y;
    int x = sourceData.x + k * sourceData.z;
    int y = sourceData.y + k * sourceData.w;
    int tx = x >> 5;
    int side = (x & 31) == 0 ? tx - 1 : tx + 1;
    uint b = uint(x & 31);
    vec2 at = texel_at(tx, y);
    uvec4 t0 = texture(planes0, at);
    uvec4 t1 = planes_texel(1, at);
    uvec4 t2 = planes_texel(2, at);
    uvec2 below = three_cells(live_word(tx, y - 1), live_word(side, y - 1), b);
    uvec2 middle = three_cells(t0.x, live_word(side, y), b);
    uvec2 above = three_cells(live_word(tx, y + 1), live_word(side, y + 1), b);
    uint count = below.x + below.y + middle.x + above.x + above.y;
    uint next = ((middle.y != 0u ? survives : born) >> count) & 1u;
    uvec4 n0, n1, n2;
    next_countdown(next, middle.y, t0 >> b, t1 >> b, t2 >> b, n0, n1, n2);
    uint shift = uint(runData.x & 31);
    write_words((n0 & 1u) << shift, (n1 & 1u) << shift, (n2 & 1u) << shift, ~0u);
}
)glsl";

// Bit j of v to bit 31 - j.
const char* const reversed_source = R"glsl(
uvec4 reversed(uvec4 v)
{
    v = ((v >> 1u) & 0x55555555u) | ((v & 0x55555555u) << 1u);
    v = ((v >> 2u) & 0x33333333u) | ((v & 0x33333333u) << 2u);
    v = ((v >> 4u) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4u);
    v = ((v >> 8u) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8u);
    return (v >> 16u) | (v << 16u);
}
)glsl";

// The next generation of cells (x + j, y), j = 0..31, as bit j: two words, funnel-shifted.
const char* const next_cells_along_row = R"glsl(
void next_cells(int x, int y, out uvec4 v0, out uvec4 v1, out uvec4 v2)
{
    int tx = x >> 5;
    uint s = uint(x & 31);
    uvec4 a0, a1, a2, b0, b1, b2;
    next_word(tx, y, a0, a1, a2);
    next_word(tx + 1, y, b0, b1, b2);
    v0 = (a0 >> s) | ((b0 << (31u - s)) << 1u);
    v1 = (a1 >> s) | ((b1 << (31u - s)) << 1u);
    v2 = (a2 >> s) | ((b2 << (31u - s)) << 1u);
}
)glsl";

// The next generation of cells (x, y + j), j = 0..31, as bit j: the column's cells gathered
// into words running up it, then one bit-sliced generation of those.
const char* const next_cells_along_column = R"glsl(
void next_cells(int x, int y, out uvec4 v0, out uvec4 v1, out uvec4 v2)
{
    int tx = x >> 5;
    uint b = uint(x & 31);
    uint west = 0u, own = 0u, east = 0u;
    uvec4 t0 = uvec4(0u), t1 = uvec4(0u), t2 = uvec4(0u);
    int side = b == 0u ? tx - 1 : tx + 1;
    for (int j = 0; j < 32; ++j) {
        vec2 at = texel_at(tx, y + j);
        uvec4 planes = texture(planes0, at);
        uint word = planes.x;
        uint other = live_word(side, y + j);
        west |= (b == 0u ? other >> 31 : (word >> (b - 1u)) & 1u) << uint(j);
        own |= ((word >> b) & 1u) << uint(j);
        east |= (b == 31u ? other & 1u : (word >> (b + 1u)) & 1u) << uint(j);
        t0 |= ((planes >> b) & 1u) << uint(j);
#if TEXTURES > 1
        t1 |= ((planes_texel(1, at) >> b) & 1u) << uint(j);
#endif
#if TEXTURES > 2
        t2 |= ((planes_texel(2, at) >> b) & 1u) << uint(j);
#endif
    }
    LiveRow under = cell_row(x, y - 1);
    LiveRow over = cell_row(x, y + 32);
    next_from(LiveRow(west, (west << 1) | under.wests, (west >> 1) | (over.wests << 31)),
              LiveRow(own, (own << 1) | under.own, (own >> 1) | (over.own << 31)),
              LiveRow(east, (east << 1) | under.easts, (east >> 1) | (over.easts << 31)),
              t0, t1, t2, v0, v1, v2);
}
)glsl";

// A run of 10 from ring cell 30 covers two words. In word 1, first is -2, so lo = 0, hi = 8, k0 =
// 2 and n = 8. Backwards, the offset is -9, the lowest grid cell needed; ring cell lo stands for
// offset -2, which is bit 7, and reversing moves it to bit 24 and the shift by 32 - 8 to bit 0.
// next_cells yields 32 cells regardless of n, so the mask must drop those outside the run. Both
// shifts stay below 32, as GLSL requires, only while the fragment's word holds a cell of the run.
const char* const ring_row_main = R"glsl(
// runData: the run's first ring cell (x, y) and its length. The run's cells in this fragment's
// word are bits lo..hi-1; the grid cells they stand for run one way or the other along a row
// (or a column) from `low`.
void main()
{
    int first = runData.x - 32 * int(gl_FragCoord.x);
    int lo = max(first, 0);
    int hi = min(first + runData.z, 32);
    int k0 = lo - first;
    int n = hi - lo;
    bool forwards = sourceData.z + sourceData.w > 0;
    int offset = forwards ? k0 : -(k0 + n - 1);
    uvec4 v0, v1, v2;
#ifdef ALONG_COLUMN
    next_cells(sourceData.x, sourceData.y + offset, v0, v1, v2);
#else
    next_cells(sourceData.x + offset, sourceData.y, v0, v1, v2);
#endif
    // Forwards bit j lands on lo + j, backwards on hi - 1 - j.
    uint up = uint(lo);
    uint down = uint(32 - hi);
    if (forwards) {
        v0 <<= up;
        v1 <<= up;
        v2 <<= up;
    } else {
        v0 = reversed(v0) >> down;
        v1 = reversed(v1) >> down;
        v2 = reversed(v2) >> down;
    }
    write_words(v0, v1, v2, (~0u << up) & (~0u >> down));
}
)glsl";

// #version has to be the first directive, and TEXTURES must be defined before the head, whose
// outputs depend on it. `defines` goes between them, so it can switch code in each later piece.
std::string shared_source(std::uint32_t planes, const char* defines = "") {
    return "#version 330 core\n#define TEXTURES " + std::to_string(textures_for(planes)) + "\n" +
           defines + generations_head + next_from_source(planes) + next_word_source;
}

}  // namespace

std::string generations_step_source(std::uint32_t planes) {
    return shared_source(planes) + step_main;
}

// Both row stages end in the same main, and what differs is the next_cells placed before it. Each
// version must return 32 consecutive cells with the lowest coordinate at bit 0, as that main does
// its own reversing.
std::string generations_ring_source(std::uint32_t planes, RingStage stage) {
    switch (stage) {
        case RingStage::column_cells:
            return shared_source(planes) + ring_inputs + column_cells_main;
        case RingStage::row_of_row:
            // next_cells joins two words when the source is not aligned: x = 37 gives s = 5, so
            // bits 5 to 31 of word 1 come first, then 5 bits of word 2. The left shift is split
            // into 31 - s and 1 because s = 0 would otherwise shift by 32, which GLSL leaves
            // undefined.
            return shared_source(planes) + ring_inputs + reversed_source + next_cells_along_row +
                   ring_row_main;
        case RingStage::row_of_column:
            // Here next_cells turns 32 rows of one column into words, so next_from receives the
            // columns west, own and east in place of rows. The cells just under and over the 32
            // supply the end bits, as the neighbouring words do along a row.
            return shared_source(planes, "#define ALONG_COLUMN\n") + ring_inputs + reversed_source +
                   next_cells_along_column + ring_row_main;
    }
    // Reached only by a value that is none of the enumerators; the caller then gets an empty
    // source.
    return {};
}

// Maps texel corners to clip space: with 4 texels in a row, corner 0 goes to -1, 2 to 0 and 4 to
// 1, so quad edges lie on texel borders and cover whole fragments. The integer outputs must be
// flat, as GLSL does not interpolate integers, so the vertices of a quad should carry the same
// run. Their names and types have to match ring_inputs.
const char* const generations_ring_vertex_source = R"glsl(#version 330 core
layout (location = 0) in ivec2 corner;
layout (location = 1) in ivec4 run;
layout (location = 2) in ivec4 source;
uniform vec2 texelSize;
flat out ivec4 runData;
flat out ivec4 sourceData;
void main()
{
    runData = run;
    sourceData = source;
    gl_Position = vec4(vec2(corner) * texelSize * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";

}  // namespace morvanto::gpu
