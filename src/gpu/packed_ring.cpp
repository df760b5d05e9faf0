#include "gpu/packed_ring.hpp"

#include <algorithm>
#include <cstdlib>

#include "gpu/gl.hpp"
#include "gpu/packed_row_edges.hpp"
#include "gpu/program_cache.hpp"

namespace morvanto::gpu {

const char* const packed_torus_reader = R"glsl(
#define READ_ROW read_row
#define KEEP_CELLS(v) (is_last_texel() ? (v) & lastTexelBits : (v))
)glsl";

namespace {

// Expects packed_row_source before it; RING_ROWS and RING_COLUMNS say which sides have a ring.
// A window is a texel's cells and one more on each side, as six words: cell p of the window
// (p = 0 the cell before the texel) at bit 32 - CELL_BITS + p * CELL_BITS.
const char* const ring_reader_source = R"glsl(
const int CELLS_PER_WORD = 32 / CELL_BITS;
const int CELLS_PER_TEXEL = 4 * CELLS_PER_WORD;
const int WINDOW_CELLS = CELLS_PER_TEXEL + 2;

uniform ivec2 paddedSize;      // cells a row, rows
uniform uvec4 firstTexelBits;  // the bits of a row's first texel that the step keeps

int texel_column() { return int(gl_FragCoord.x); }
vec2 texel_centre(int x, int y) { return (vec2(float(x), float(y)) + 0.5) * texelSize; }

// Cell x (>= 0) of a row, out of the texel that holds it.
uint cell_in(uvec4 texel, int x)
{
    int at = x % CELLS_PER_TEXEL;
    return (texel[at / CELLS_PER_WORD] >> uint((at % CELLS_PER_WORD) * CELL_BITS)) & CELL_MASK;
}

#ifdef RING_COLUMNS
// The sources of row r's first cell: (x + r * x', y + r * y') from (x, x', y, y'), the first
// line below row ringColumnSplit.x, the second from it on; the same for its last cell.
uniform ivec4 ringLeftSource[2];
uniform ivec4 ringRightSource[2];
uniform ivec2 ringColumnSplit;  // left, right
uniform ivec2 ringColumnDead;   // left, right
uniform int ringRightTexel;     // the texel whose right read finds the last cell's source
uniform int ringRightCell;      // where the last cell lies in that texel's window

ivec2 column_source(ivec4 line, int r) { return ivec2(line.x + line.y * r, line.z + line.w * r); }

// An interior row: the first texel's left neighbour and the last one's right neighbour hold
// only cells that reach ring cells, so their reads fetch the ring cells' sources instead.
PackedRow read_grid_row(int r)
{
    int t = texel_column();
    float y = (float(r) + 0.5) * texelSize.y;
    ivec2 leftSource = column_source(ringLeftSource[r < ringColumnSplit.x ? 0 : 1], r);
    ivec2 rightSource = column_source(ringRightSource[r < ringColumnSplit.y ? 0 : 1], r);
    bool first = t == 0;
    bool last = t == ringRightTexel;
    vec2 leftAt = first ? texel_centre(leftSource.x / CELLS_PER_TEXEL, leftSource.y)
                        : vec2(TexCoords.x - texelSize.x, y);
    vec2 rightAt = last ? texel_centre(rightSource.x / CELLS_PER_TEXEL, rightSource.y)
                        : vec2(TexCoords.x + texelSize.x, y);
    uvec4 left = texture(cells, leftAt);
    uvec4 own = texture(cells, vec2(TexCoords.x, y));
    uvec4 right = texture(cells, rightAt);
    uint leftCell = ringColumnDead.x != 0 ? 0u : cell_in(left, leftSource.x);
    uint rightCell = ringColumnDead.y != 0 ? 0u : cell_in(right, rightSource.x);

    PackedRow row;
    row.words = own;
    row.words.x = first ? (own.x & ~CELL_MASK) | leftCell : own.x;
    row.before = left.w >> (32u - uint(CELL_BITS));
    row.after = last && ringRightCell > CELLS_PER_TEXEL ? rightCell : right.x & CELL_MASK;
    if (ringRightCell <= CELLS_PER_TEXEL) {
        int at = ringRightCell - 1;
        uint shift = uint((at % CELLS_PER_WORD) * CELL_BITS);
        uint word = row.words[at / CELLS_PER_WORD];
        word = (word & ~(CELL_MASK << shift)) | (rightCell << shift);
        row.words[at / CELLS_PER_WORD] = last ? word : row.words[at / CELLS_PER_WORD];
    }
    return row;
}
#endif

#ifdef RING_ROWS
const int MAX_PIECES = 8;
const int REVERSED = 2;
const int GATHERED = 3;
uniform int ringPieces[2];  // live ones, of the bottom ring row and the top one (dead are 0)
uniform ivec4 ringPieceSpan[2 * MAX_PIECES];     // (first window cell x, length, kind, 0)
uniform ivec4 ringPieceSource[2 * MAX_PIECES];   // (x, y, x a cell, y a cell)

// Word i of row y; none outside the row.
uint row_word(int y, int i)
{
    int inside = clamp(i, 0, 4 * lastTexel + 3);
    uint word = texelFetch(cells, ivec2(inside >> 2, y), 0)[inside & 3];
    return inside == i ? word : 0u;
}

// Cells c ... c + WINDOW_CELLS - 1 of row y as a window.
void read_window(int y, int c, out uint window[6])
{
    int shift = (c + 1) * CELL_BITS - 32 + 4096;  // kept positive for the shifts
    int first = (shift >> 5) - 128;
    uint bit = uint(shift & 31);
    uint words[7];
    for (int k = 0; k < 7; k++) words[k] = row_word(y, first + k);
    for (int j = 0; j < 6; j++) window[j] = (words[j] >> bit) | ((words[j + 1] << (31u - bit)) << 1u);
}

uint reverse_cells(uint v)
{
#if CELL_BITS == 1
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
#endif
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Cell p of the window to cell WINDOW_CELLS - 1 - p: the 192 bits reversed cell by cell.
void reverse_window(inout uint window[6])
{
    uint was[6] = window;
    for (int j = 0; j < 6; j++) window[j] = reverse_cells(was[5 - j]);
}

// Window cells lo ... hi - 1 of a line of cells in any direction, one read a cell.
void gather_window(ivec4 span, ivec4 source, int a, int lo, int hi, out uint window[6])
{
    for (int j = 0; j < 6; j++) window[j] = 0u;
    for (int p = lo; p < hi; p++) {
        ivec2 cell = source.xy + (a + p - span.x) * source.zw;
        uint value = cell_in(texelFetch(cells, ivec2(cell.x / CELLS_PER_TEXEL, cell.y), 0), cell.x);
        int at = 32 - CELL_BITS + p * CELL_BITS;
        for (int j = 0; j < 6; j++) window[j] |= (at >> 5) == j ? value << uint(at & 31) : 0u;
    }
}

uint bits_below(int n) { return n <= 0 ? 0u : (n >= 32 ? ~0u : (1u << uint(n)) - 1u); }

// Word j's bits of window cells lo ... hi - 1.
uint window_mask(int j, int lo, int hi)
{
    int base = 32 - CELL_BITS - 32 * j;
    return bits_below(base + hi * CELL_BITS) & ~bits_below(base + lo * CELL_BITS);
}

// Ring row `which` (0 the bottom one) as the texel's window, from the cells it stands for.
PackedRow read_ring_row(int which)
{
    int a = texel_column() * CELLS_PER_TEXEL - 1;  // the row's cell at window cell 0
    uint window[6] = uint[6](0u, 0u, 0u, 0u, 0u, 0u);
    for (int k = 0; k < ringPieces[which]; k++) {
        ivec4 span = ringPieceSpan[which * MAX_PIECES + k];
        ivec4 source = ringPieceSource[which * MAX_PIECES + k];
        int lo = max(span.x - a, 0);
        int hi = min(span.x + span.y - a, WINDOW_CELLS);
        if (lo >= hi) continue;
        // One read of the row's words whichever way the piece runs: llvmpipe would run both.
        bool reversed = span.z == REVERSED;
        int start = reversed ? source.x + span.x - a - WINDOW_CELLS + 1 : source.x + a - span.x;
        uint part[6];
        if (span.z == GATHERED) {
            gather_window(span, source, a, lo, hi, part);
        } else {
            read_window(source.y, start, part);
            if (reversed) reverse_window(part);
        }
        for (int j = 0; j < 6; j++) window[j] |= part[j] & window_mask(j, lo, hi);
    }
    PackedRow row;
    row.before = window[0] >> (32u - uint(CELL_BITS));
    row.words = uvec4(window[1], window[2], window[3], window[4]);
    row.after = window[5] & CELL_MASK;
    return row;
}
#endif

PackedRow read_bounded_row(float y)
{
    int r = int(floor(y * float(paddedSize.y)));
    r += r < 0 ? paddedSize.y : (r >= paddedSize.y ? -paddedSize.y : 0);
#ifdef RING_ROWS
    if (r == 0 || r == paddedSize.y - 1) return read_ring_row(r == 0 ? 0 : 1);
#endif
#ifdef RING_COLUMNS
    return read_grid_row(r);
#else
    return read_row(y);
#endif
}

#define READ_ROW read_bounded_row
uvec4 kept_cells(uvec4 next)
{
    return next & (is_first_texel() ? firstTexelBits : uvec4(~0u)) &
           (is_last_texel() ? lastTexelBits : uvec4(~0u));
}
#define KEEP_CELLS kept_cells
)glsl";

struct CellSource {
    bool dead = true;
    std::int32_t x = 0, y = 0;
};

// Every ring cell's source, by padded coordinates.
class RingCells {
  public:
    RingCells(const std::vector<HaloRun>& runs, HaloDepth depth, std::int32_t width,
              std::int32_t height)
        : width_(width),
          height_(height),
          sources_(std::size_t(width) * std::size_t(height)),
          known_(sources_.size(), false) {
        const auto rx = static_cast<std::int32_t>(depth.x), ry = static_cast<std::int32_t>(depth.y);
        for (const HaloRun& run : runs) {
            for (std::int32_t i = 0; i < run.length; ++i) {
                const std::int32_t x = run.x + i + rx, y = run.y + ry;
                if (x < 0 || x >= width || y < 0 || y >= height) continue;
                CellSource source;
                if (!run.dead) {
                    source = {false, run.source_x + i * run.step_x + rx,
                              run.source_y + i * run.step_y + ry};
                }
                at(x, y) = source;
                known_[index(x, y)] = true;
            }
        }
    }

    // Whether (x, y) is a ring cell, whose source the runs gave.
    bool knows(std::int32_t x, std::int32_t y) const { return known_[index(x, y)]; }
    const CellSource& source(std::int32_t x, std::int32_t y) const { return sources_[index(x, y)]; }

  private:
    std::size_t index(std::int32_t x, std::int32_t y) const {
        return std::size_t(y) * std::size_t(width_) + std::size_t(x);
    }
    CellSource& at(std::int32_t x, std::int32_t y) { return sources_[index(x, y)]; }

    std::int32_t width_, height_;
    std::vector<CellSource> sources_;
    std::vector<bool> known_;
};

using Piece = PackedRing::Piece;
using PieceKind = PackedRing::PieceKind;

bool extends(const Piece& piece, const CellSource& next) {
    if (next.dead != (piece.kind == PieceKind::dead)) return false;
    if (next.dead) return true;
    const std::int32_t dx = next.x - piece.source_x, dy = next.y - piece.source_y;
    if (piece.length == 1) return std::abs(dx) + std::abs(dy) == 1;
    return dx == piece.step_x * piece.length && dy == piece.step_y * piece.length;
}

// A ring row's window cells from -1 to the padded width, as its live pieces; nothing when a cell
// of the row is not a ring cell.
std::optional<std::vector<Piece>> ring_row_pieces(const RingCells& ring, std::int32_t row,
                                                  std::int32_t width) {
    std::vector<Piece> pieces;
    for (std::int32_t x = -1; x <= width; ++x) {
        const std::int32_t wrapped = (x + width) % width;
        if (!ring.knows(wrapped, row)) return std::nullopt;
        const CellSource& next = ring.source(wrapped, row);
        if (!pieces.empty() && extends(pieces.back(), next)) {
            Piece& piece = pieces.back();
            if (piece.length == 1 && !next.dead) {
                piece.step_x = next.x - piece.source_x;
                piece.step_y = next.y - piece.source_y;
            }
            ++piece.length;
            continue;
        }
        pieces.push_back(
            {x, 1, next.dead ? PieceKind::dead : PieceKind::forward, next.x, next.y, 1, 0});
    }
    // A window starts as dead cells: only the live pieces are read.
    std::vector<Piece> live;
    for (Piece piece : pieces) {
        if (piece.kind == PieceKind::dead) continue;
        if (piece.length == 1) piece.step_x = 1, piece.step_y = 0;
        if (piece.step_y != 0) piece.kind = PieceKind::gathered;
        if (piece.step_y == 0 && piece.step_x == -1) piece.kind = PieceKind::reversed;
        live.push_back(piece);
    }
    return live;
}

using SourceLine = PackedRing::SourceLine;

bool on_line(const SourceLine& line, std::int32_t y, const CellSource& cell) {
    return cell.x == line.x + line.x_per_row * y && cell.y == line.y + line.y_per_row * y;
}

// The line through the sources of column x's cells in rows y and y + 1 (when below `last`).
SourceLine line_from(const RingCells& ring, std::int32_t x, std::int32_t y, std::int32_t last) {
    const CellSource& start = ring.source(x, y);
    SourceLine line;
    if (y + 1 < last && !ring.source(x, y + 1).dead) {
        line.x_per_row = ring.source(x, y + 1).x - start.x;
        line.y_per_row = ring.source(x, y + 1).y - start.y;
    }
    line.x = start.x - line.x_per_row * y;
    line.y = start.y - line.y_per_row * y;
    return line;
}

// The sources of one ring column's cells in rows first ... last - 1, when they lie on at most
// two lines (a shifted torus's column breaks where the shift wraps round).
std::optional<PackedRing::ColumnSource> ring_column(const RingCells& ring, std::int32_t x,
                                                    std::int32_t first, std::int32_t last) {
    for (std::int32_t y = first; y < last; ++y) {
        if (!ring.knows(x, y)) return std::nullopt;
    }
    PackedRing::ColumnSource column;
    column.dead = ring.source(x, first).dead;
    column.split = last;
    if (column.dead) {
        for (std::int32_t y = first; y < last; ++y) {
            if (!ring.source(x, y).dead) return std::nullopt;
        }
        return column;
    }
    column.lines[0] = column.lines[1] = line_from(ring, x, first, last);
    std::size_t line = 0;
    for (std::int32_t y = first; y < last; ++y) {
        const CellSource& cell = ring.source(x, y);
        if (cell.dead) return std::nullopt;
        if (on_line(column.lines[line], y, cell)) continue;
        if (line == 1) return std::nullopt;
        line = 1;
        column.split = y;
        column.lines[1] = line_from(ring, x, y, last);
    }
    return column;
}

// The bits of a texel's cells from `from` to `to` - 1 (texel-relative, clamped to the texel).
std::array<GLuint, 4> texel_bits(const PackedLayout& layout, std::int32_t from, std::int32_t to) {
    std::array<GLuint, 4> bits{};
    const std::int32_t b = static_cast<std::int32_t>(layout.bits_per_cell);
    for (std::int32_t c = 0; c < 4; ++c) {
        const std::int32_t lo = std::clamp(from * b - 32 * c, 0, 32);
        const std::int32_t hi = std::clamp(to * b - 32 * c, 0, 32);
        const auto below = [](std::int32_t n) -> GLuint { return n >= 32 ? ~0u : (1u << n) - 1; };
        bits[c] = below(hi) & ~below(lo);
    }
    return bits;
}

GLint location(const ShaderProgram& program, const char* name) {
    return glGetUniformLocation(program.program_id, name);
}

}  // namespace

std::optional<PackedRing> PackedRing::make(const std::vector<HaloRun>& runs, HaloDepth depth,
                                           const PackedLayout& layout) {
    if (depth.x > 1 || depth.y > 1 || (depth.x == 0 && depth.y == 0)) return std::nullopt;
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    if (width < 3 || height < 3) return std::nullopt;
    const RingCells cells(runs, depth, width, height);
    PackedRing ring(depth, layout);
    if (depth.y == 1) {
        for (int which = 0; which < 2; ++which) {
            auto pieces = ring_row_pieces(cells, which == 0 ? 0 : height - 1, width);
            if (!pieces || pieces->size() > kMaxPieces) return std::nullopt;
            ring.ring_rows_[which] = std::move(*pieces);
        }
    }
    if (depth.x == 1) {
        const auto first = static_cast<std::int32_t>(depth.y), last = height - first;
        const auto left = ring_column(cells, 0, first, last);
        const auto right = ring_column(cells, width - 1, first, last);
        if (!left || !right) return std::nullopt;
        ring.left_ = *left;
        ring.right_ = *right;
    }
    return ring;
}

std::string PackedRing::reader_source(bool reads_ring_rows) const {
    if (depth_.x == 0 && !reads_ring_rows) return packed_torus_reader;
    std::string defines;
    if (reads_ring_rows) defines += "#define RING_ROWS\n";
    if (depth_.x == 1) defines += "#define RING_COLUMNS\n";
    return defines + ring_reader_source;
}

PackedRing::Programs PackedRing::programs(
    const std::function<std::string(const std::string&)>& fragment_source) const {
    Programs made;
    made.inner = generated_step_program(fragment_source(reader_source(false)));
    if (depth_.y == 1) made.edge = generated_step_program(fragment_source(reader_source(true)));
    if (depth_.x == 1) made.middle = generated_step_program(fragment_source(packed_torus_reader));
    return made;
}

void PackedRing::set_uniforms(const Programs& programs) const {
    programs.for_each([this](const ShaderProgram& program) {
        program.use();
        set_uniforms(program);
    });
}

void PackedRing::draw_generation(const Programs& programs) const {
    // llvmpipe shades blocks of 4 x 4 fragments, each block by every draw that covers one of its
    // fragments: the programs take whole blocks where they can. The rows next to the ring rows
    // take their blocks' rows; the ring columns' texels take their blocks' columns, the
    // texels between them being a torus's.
    constexpr GLint kBlock = 4;
    const auto height = static_cast<GLint>(layout_.height);
    const auto texels = static_cast<GLint>(layout_.texels_per_row());
    const GLint bottom_end = depth_.y == 0 ? 0 : std::min(kBlock, height - 1);
    const GLint top_start =
        depth_.y == 0 ? height : std::max((height - 2) / kBlock * kBlock, bottom_end);
    const GLint left_end = depth_.x == 0 ? 0 : std::min(kBlock, texels);
    const GLint right_start =
        depth_.x == 0 ? texels : std::max(right_texel() / kBlock * kBlock, left_end);
    const auto draw = [](GLint x, GLint x_end, GLint y, GLint y_end) {
        if (x_end <= x || y_end <= y) return;
        glScissor(x, y, x_end - x, y_end - y);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    };
    glEnable(GL_SCISSOR_TEST);
    programs.inner->use();
    if (depth_.x == 0) {
        draw(0, texels, bottom_end, top_start);
    } else {
        draw(0, left_end, bottom_end, top_start);
        draw(right_start, texels, bottom_end, top_start);
        programs.middle->use();
        draw(left_end, right_start, bottom_end, top_start);
    }
    if (depth_.y == 1) {
        programs.edge->use();
        draw(0, texels, 1, bottom_end);
        draw(0, texels, top_start, height - 1);
    }
    glDisable(GL_SCISSOR_TEST);
}

std::int32_t PackedRing::right_texel() const {
    // The last cell's texel, or the one before when the last cell is alone in its texel.
    const auto per_texel = static_cast<std::int32_t>(layout_.cells_per_word() * 4);
    const auto last_cell = static_cast<std::int32_t>(layout_.width) - 1;
    return last_cell / per_texel - (last_cell % per_texel == 0 ? 1 : 0);
}

void PackedRing::set_uniforms(const ShaderProgram& program) const {
    set_row_edge_uniforms(program, layout_);
    const auto width = static_cast<std::int32_t>(layout_.width);
    const auto per_texel = static_cast<std::int32_t>(layout_.cells_per_word() * 4);
    const auto last_texel = static_cast<std::int32_t>(layout_.texels_per_row()) - 1;
    glUniform2i(location(program, "paddedSize"), width, static_cast<GLint>(layout_.height));
    std::array<GLuint, 4> first_bits{~0u, ~0u, ~0u, ~0u};
    if (depth_.x == 1) {
        // The step keeps interior cells only: the ring cells it computes are a torus's.
        first_bits = texel_bits(layout_, 1, per_texel);
        const auto last_bits = texel_bits(layout_, 0, width - 1 - last_texel * per_texel);
        glUniform4uiv(location(program, "lastTexelBits"), 1, last_bits.data());
        const auto lines = [](const ColumnSource& column) {
            std::array<GLint, 8> packed{};
            for (std::size_t i = 0; i < 2; ++i) {
                const SourceLine& line = column.lines[i];
                packed[4 * i] = line.x;
                packed[4 * i + 1] = line.x_per_row;
                packed[4 * i + 2] = line.y;
                packed[4 * i + 3] = line.y_per_row;
            }
            return packed;
        };
        glUniform4iv(location(program, "ringLeftSource"), 2, lines(left_).data());
        glUniform4iv(location(program, "ringRightSource"), 2, lines(right_).data());
        glUniform2i(location(program, "ringColumnSplit"), left_.split, right_.split);
        glUniform2i(location(program, "ringColumnDead"), left_.dead ? 1 : 0, right_.dead ? 1 : 0);
        const std::int32_t texel = right_texel();
        glUniform1i(location(program, "ringRightTexel"), texel);
        glUniform1i(location(program, "ringRightCell"), width - 1 - (texel * per_texel - 1));
    }
    glUniform4uiv(location(program, "firstTexelBits"), 1, first_bits.data());
    if (depth_.y == 1) {
        std::array<GLint, 2> counts{};
        std::array<GLint, 8 * kMaxPieces> spans{}, sources{};
        for (int which = 0; which < 2; ++which) {
            counts[which] = static_cast<GLint>(ring_rows_[which].size());
            for (std::size_t k = 0; k < ring_rows_[which].size(); ++k) {
                const Piece& piece = ring_rows_[which][k];
                const std::size_t at = (which * kMaxPieces + k) * 4;
                spans[at] = piece.x;
                spans[at + 1] = piece.length;
                spans[at + 2] = static_cast<GLint>(piece.kind);
                sources[at] = piece.source_x;
                sources[at + 1] = piece.source_y;
                sources[at + 2] = piece.step_x;
                sources[at + 3] = piece.step_y;
            }
        }
        glUniform1iv(location(program, "ringPieces"), 2, counts.data());
        glUniform4iv(location(program, "ringPieceSpan"), 2 * kMaxPieces, spans.data());
        glUniform4iv(location(program, "ringPieceSource"), 2 * kMaxPieces, sources.data());
    }
}

}  // namespace morvanto::gpu
