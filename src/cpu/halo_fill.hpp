#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rules/topology.hpp"

// The halo of a grid kept padded on a torus: before each generation the ring of cells around
// the grid is rewritten from the grid's own cells as the topology's runs say (halo_runs), so
// that a kernel that knows only the torus computes the grid exactly. The padded grid has
// depth.x columns more on the left and right, depth.y rows more below and above: the grid's
// cell (x, y) is the padded grid's (x + depth.x, y + depth.y).
// The ring is filled row by row, so that each thread fills the rows of its own band's copy,
// reading the cells they stand for from the grid that every thread only reads.
namespace morvanto::cpu {

struct HaloPlan {
    HaloDepth depth{0, 0};
    std::vector<HaloRun> runs;              // by padded row
    std::vector<std::uint32_t> row_starts;  // runs of padded row y: [row_starts[y], [y + 1])
    std::vector<std::uint32_t> rows;        // the padded rows that have runs, in order
    // The same ring for filling a whole grid in place: its single cells outside the edge rows
    // below (a corner's, a row's first or last) as a flat list in padded coordinates, and the
    // rows that have longer runs.
    struct Cell {
        std::uint32_t x;
        std::uint32_t y;
        std::uint32_t source_x;
        std::uint32_t source_y;
        bool dead;
    };
    std::vector<Cell> cells;
    std::vector<std::uint32_t> cell_row_starts;  // cells of padded row y: [starts[y], [y + 1])
    std::vector<std::uint32_t> long_rows;

    // Most rows of a ring with columns (range 1): one cell either side of the row, each a grid
    // cell or dead. Kept apart so that filling such a row is two loads and two stores.
    struct EdgeCells {
        std::uint32_t x[2];         // padded columns of the two ring cells
        std::int32_t source_y[2];   // grid rows they copy, or kDead
        std::uint32_t source_x[2];  // padded columns they copy
    };
    static constexpr std::int32_t kDead = INT32_MIN;
    std::vector<EdgeCells> edge_cells;      // by padded row
    std::vector<std::uint8_t> is_edge_row;  // whether a padded row's ring is just its EdgeCells
    // The edge rows' cells again, as runs down the ring's columns for filling a whole grid:
    // rows [first_y, first_y + count) of padded column x, copying padded cells (source_x +
    // k * step_x, source_y + k * step_y), or dead (source_y kDead). Not in `cells`.
    struct ColumnRun {
        int side;
        std::uint32_t x;
        std::uint32_t first_y;
        std::uint32_t count;
        std::int32_t source_y;
        std::int32_t source_x;
        std::int32_t step_x;
        std::int32_t step_y;
    };
    std::vector<ColumnRun> columns;

    bool fills(std::uint32_t y) const { return row_starts[y] != row_starts[y + 1]; }

    bool empty() const { return runs.empty(); }

    // Every ring cell dead (a bounded plane): the ring needs no cell of the grid, so a thread
    // can keep its own band's ring for as many generations as it likes, meeting no other.
    bool all_dead = false;
    // No ring columns, and each ring row a copy of one row (a torus shifted on its top and
    // bottom edges, a Klein bottle twisted on them): the padded row that padded row y copies,
    // or -1 where it copies none. A band whose copy holds both rows refills the ring itself.
    bool rows_from_rows = false;
    std::vector<std::int32_t> source_row;
};

HaloPlan make_halo_plan(const std::vector<HaloRun>& runs, HaloDepth depth,
                        std::uint32_t padded_height);

// One byte per cell, rows of `row_length` cells: fills padded row `y`, at `target`, from the
// padded grid at `grid` (padded row 0 first).
void fill_byte_row(const HaloPlan& plan, std::uint32_t y, const std::uint8_t* grid,
                   std::size_t row_length, std::uint8_t* target);

// One bit per cell, padded row y of the grid at grid + y * row_words, its column x at bit x % 64
// of word x / 64, rows `width` cells wide laid out as TwoStateJob says (kernel_jobs.hpp): fills
// padded row `y` at `target`, and where the ring has no columns, the copies of a refilled row's
// first and last cells that the kernels' wrap reads.
void fill_bit_row(const HaloPlan& plan, std::uint32_t y, const std::uint64_t* grid,
                  std::size_t row_words, std::uint32_t width, std::uint64_t* target);

// The same as fill_byte_row and fill_bit_row for a plan whose rows come from rows: the cells
// are read from `source`, the start of padded row plan.source_row[y] (wherever it is kept).
void fill_byte_row_from(const HaloPlan& plan, std::uint32_t y, const std::uint8_t* source,
                        std::uint8_t* target);
void fill_bit_row_from(const HaloPlan& plan, std::uint32_t y, const std::uint64_t* source,
                       std::uint32_t width, std::uint64_t* target);

// The whole ring of a byte grid of `row_length` cells a row, in place.
void fill_byte_halo(const HaloPlan& plan, std::uint8_t* grid, std::size_t row_length);
// The plan's single cells (HaloPlan::cells) for a bit grid of `row_words` words a row, as
// word offsets and bits from the grid's first cell: one load of the source word, one of the
// target word and a store a cell.
struct BitRingCell {
    std::uint32_t target_word;
    std::uint32_t source_word;
    std::uint8_t target_bit;
    std::uint8_t source_bit;
    std::uint8_t live;  // 0 for a dead cell
};
std::vector<BitRingCell> bit_ring_cells(const HaloPlan& plan, std::size_t row_words);

// The rings of `rows` rows of a band's copy of byte rows, back to back from `target`, the first
// of them padded row first_y, wrapping round at `height`: padded row s is read from `copy` +
// row_index[s] rows. A dead ring reads no rows (copy and row_index may then be null).
void fill_byte_copy_rows(const HaloPlan& plan, std::uint32_t first_y, std::uint32_t rows,
                         std::uint32_t height, std::uint8_t* target, std::size_t row_length,
                         const std::uint8_t* copy, const std::int32_t* row_index);

// The ring of a band's copy of bit rows, planned once for the generations it steps between two
// meetings: the edge rows' cells as runs down the copy's columns, each copying a cell at a
// fixed word and bit of rows a fixed number of copy rows apart, and the other rows that have a
// ring (filled as fill_bit_row does). Rows are counted from the copy's first.
struct CopyRing {
    struct Column {
        std::uint32_t target_row;
        std::uint32_t count;
        std::uint32_t target_word;
        std::uint32_t target_bit;
        std::int32_t source_row;  // -1: dead
        std::int32_t source_step;
        std::uint32_t source_word;
        std::uint32_t source_bit;
    };
    std::vector<Column> columns;
    std::vector<std::uint32_t> other_rows;    // copy rows
    std::vector<std::uint32_t> other_padded;  // their padded rows
    std::int32_t last_column[2] = {-1, -1};   // the columns runs are added to, by side
};

// Adds to `ring` the `rows` rows of a copy from copy row `first_row` on, the first padded row
// first_y, wrapping round at `height`; padded row s lies at copy row row_index[s].
void plan_copy_ring(const HaloPlan& plan, std::uint32_t first_y, std::uint32_t first_row,
                    std::uint32_t rows, std::uint32_t height, const std::int32_t* row_index,
                    CopyRing& ring);
// Fills the planned ring of the copy at `copy` (its first row's cells, rows row_words apart).
void fill_copy_ring(const HaloPlan& plan, const CopyRing& ring, std::uint64_t* copy,
                    std::size_t row_words, const std::int32_t* row_index, std::uint32_t width);

// The ring of padded rows [first, last) of a bit grid laid out as for fill_bit_row, in place;
// `cells` are bit_ring_cells(plan, row_words). Filling a stretch of rows just before a step
// reads it costs fewer loads than filling the whole ring first: the lines of its ring cells are
// then loaded once, for both.
void fill_bit_halo_rows(const HaloPlan& plan, const std::vector<BitRingCell>& cells,
                        std::uint32_t first, std::uint32_t last, std::uint64_t* grid,
                        std::size_t row_words, std::uint32_t width);

}  // namespace morvanto::cpu
