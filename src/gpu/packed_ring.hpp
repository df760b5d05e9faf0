#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/packed_layout.hpp"
#include "gpu/shader_program.hpp"
#include "rules/topology.hpp"

namespace morvanto::gpu {

// The ring of a packed grid padded for a bounded topology (engine/bounded_backend.hpp), kept on
// the device without ever being written: the step reads every ring cell where it comes from, in
// the generation it is computing from, so no pass fills the ring and the step draws the
// interior only (its ring cells masked to 0). The padded grid computed as a torus with a filled
// ring and this give the same interior.
//
// - Ring columns (a depth of one across the left and right edges): the ring cell at the start or
//   end of an interior row stands for one cell of the grid, found along a straight line as the
//   row goes up. The first texel of a row has no use for its left neighbour's texel, nor the
//   texel holding the row's last cell for its right one (their cells only reach ring cells), so
//   those reads go to the texels holding the ring cells' sources: no read is added.
// - Ring rows (a depth of one across the bottom and top edges): the rows just inside them read
//   the ring row as pieces, each a run of the grid's cells along a row (forwards or reversed:
//   one funnel shift of a few words), dead cells, or any other line of cells, read one by one
//   (a sphere's rows, which are the grid's columns).
//
// The GLSL text of the reads goes between packed_row_source and the step's body, and defines
// READ_ROW(y) and KEEP_CELLS(next) for the body; packed_torus_reader defines the same two for
// the plain torus.
class PackedRing {
  public:
    // Nothing when the ring is of a depth or a shape this cannot read (then the host fills it).
    // `runs` in the grid's coordinates (halo_runs), `layout` the padded grid's.
    static std::optional<PackedRing> make(const std::vector<HaloRun>& runs, HaloDepth depth,
                                          const PackedLayout& layout);

    // A generation is drawn by up to three programs: `inner` for the rows away from the ring
    // rows, which reads no ring row, `edge` for the rows next to them, which does, and `middle`
    // (a torus's) for the texels of the inner rows away from the ring columns. (One program for
    // all rows, its ring rows' reads behind a branch, made every fragment pay for them on
    // llvmpipe: 0.75 to 0.84 of the torus's rate where this has 0.95 to 1.)
    struct Programs {
        std::shared_ptr<const ShaderProgram> inner, edge, middle;
        template <class Use>
        void for_each(const Use& use) const {
            for (const auto* program : {inner.get(), edge.get(), middle.get()}) {
                if (program != nullptr) use(*program);
            }
        }
    };
    // The programs for this ring; `fragment_source` makes the step's GLSL text from the text to
    // put between packed_row_source and the step's body (READ_ROW and KEEP_CELLS).
    Programs programs(const std::function<std::string(const std::string&)>& fragment_source) const;
    // Sets the uniforms the readers declare (set_row_edge_uniforms()'s too) in every program.
    // Leaves the last of them in use.
    void set_uniforms(const Programs& programs) const;
    // Draws one generation into the bound framebuffer (the full-viewport quad's vertex array
    // bound); the ring rows are neither drawn nor read, the ring columns' cells drawn as 0.
    // Leaves a program in use and the scissor test off.
    void draw_generation(const Programs& programs) const;

    static constexpr std::uint32_t kMaxPieces = 8;  // live ones a ring row, its wrap cells included

    // A run of window cells [x, x + length) of a ring row (x from -1 to the padded width, the
    // ends being the torus's wrap): dead, or the grid's cells from (source_x, source_y) on by
    // (step_x, step_y) a cell (padded coordinates).
    enum class PieceKind : std::int32_t { dead = 0, forward = 1, reversed = 2, gathered = 3 };
    struct Piece {
        std::int32_t x;
        std::int32_t length;
        PieceKind kind;
        std::int32_t source_x, source_y, step_x, step_y;
    };
    // The ring cells at one end of the interior rows: dead, or the grid's cells on two lines,
    // row r's source being (x + x_per_row * r, y + y_per_row * r) of lines[0] below row `split`
    // and of lines[1] from it on.
    struct SourceLine {
        std::int32_t x = 0, x_per_row = 0, y = 0, y_per_row = 0;
    };
    struct ColumnSource {
        bool dead = true;
        std::int32_t split = 0;
        std::array<SourceLine, 2> lines{};
    };

  private:
    PackedRing(HaloDepth depth, const PackedLayout& layout) : depth_(depth), layout_(layout) {}
    std::string reader_source(bool reads_ring_rows) const;
    void set_uniforms(const ShaderProgram& program) const;
    // The texel whose right read finds the ring's last cell of a row.
    std::int32_t right_texel() const;

    HaloDepth depth_;
    PackedLayout layout_;
    std::array<std::vector<Piece>, 2> ring_rows_;  // bottom (row 0) and top (last row)
    ColumnSource left_, right_;
};

// READ_ROW and KEEP_CELLS for a grid with no ring: packed_row_source's own wrap.
extern const char* const packed_torus_reader;

}  // namespace morvanto::gpu
