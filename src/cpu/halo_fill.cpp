#include "cpu/halo_fill.hpp"

#include <algorithm>
#include <cstring>

namespace morvanto::cpu {

namespace {

// Up to 64 bits from bit `bit` of `words` on, the first in bit 0.
std::uint64_t read_bits(const std::uint64_t* words, std::size_t bit, std::uint32_t count) {
    const std::size_t word = bit / 64;
    const std::uint32_t offset = bit % 64;
    std::uint64_t value = words[word] >> offset;
    if (offset != 0 && offset + count > 64) value |= words[word + 1] << (64 - offset);
    return count == 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

// `count` bits at bit `bit` of `words`, all within one word.
void write_bits(std::uint64_t* words, std::size_t bit, std::uint32_t count, std::uint64_t value) {
    const std::uint32_t offset = bit % 64;
    const std::uint64_t mask = (count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1)
                               << offset;
    std::uint64_t& word = words[bit / 64];
    word = (word & ~mask) | ((value << offset) & mask);
}

// Copies `length` bits forwards, a word's worth at a time.
void copy_bits(const std::uint64_t* source, std::size_t from, std::uint64_t* target, std::size_t to,
               std::size_t length) {
    while (length > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(64 - to % 64, length));
        write_bits(target, to, count, read_bits(source, from, count));
        from += count;
        to += count;
        length -= count;
    }
}

std::uint64_t reversed(std::uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FF00FF00FFu) | ((v & 0x00FF00FF00FF00FFu) << 8);
    v = ((v >> 16) & 0x0000FFFF0000FFFFu) | ((v & 0x0000FFFF0000FFFFu) << 16);
    return (v >> 32) | (v << 32);
}

// Copies `length` bits backwards: target bit to + i is source bit from - i (a twisted edge's
// row), a word's worth at a time.
void copy_bits_reversed(const std::uint64_t* source, std::size_t from, std::uint64_t* target,
                        std::size_t to, std::size_t length) {
    while (length > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(64 - to % 64, length));
        const std::uint64_t bits = read_bits(source, from + 1 - count, count);
        write_bits(target, to, count, reversed(bits) >> (64 - count));
        from -= count;
        to += count;
        length -= count;
    }
}

void clear_bits(std::uint64_t* target, std::size_t to, std::size_t length) {
    while (length > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(64 - to % 64, length));
        write_bits(target, to, count, 0);
        to += count;
        length -= count;
    }
}

}  // namespace

namespace {

// Runs of one cell, most of a ring's columns: filled a cell at a time; longer runs (a stretch
// of a row, forwards or backwards, or a sphere's row taken from a column) a word at a time.
bool is_single_cells(const HaloRun& run) { return run.length == 1; }

}  // namespace

namespace {

// The edge rows' cells on either side as runs down the columns, each row's source one step on
// from the row below's (or all dead).
void add_column_runs(HaloPlan& plan) {
    const auto height = static_cast<std::uint32_t>(plan.is_edge_row.size());
    for (int side = 0; side < 2; ++side) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (plan.is_edge_row[y] == 0) continue;
            const HaloPlan::EdgeCells& edge = plan.edge_cells[y];
            const bool dead = edge.source_y[side] == HaloPlan::kDead;
            const std::int32_t source_y =
                dead ? HaloPlan::kDead
                     : edge.source_y[side] + static_cast<std::int32_t>(plan.depth.y);
            const auto source_x = static_cast<std::int32_t>(edge.source_x[side]);
            if (!plan.columns.empty()) {
                HaloPlan::ColumnRun& run = plan.columns.back();
                const auto k = static_cast<std::int32_t>(run.count);
                const bool next_row =
                    run.side == side && run.first_y + run.count == y && run.x == edge.x[side];
                if (next_row && run.count == 1 && !dead && run.source_y != HaloPlan::kDead) {
                    const std::int32_t dx = source_x - run.source_x;
                    const std::int32_t dy = source_y - run.source_y;
                    if (dx * dx + dy * dy == 1) {
                        run.step_x = dx;
                        run.step_y = dy;
                    }
                }
                const bool continues =
                    dead ? run.source_y == HaloPlan::kDead
                         : run.source_y != HaloPlan::kDead &&
                               source_x == run.source_x + k * run.step_x &&
                               source_y == run.source_y + k * run.step_y &&
                               run.step_x * run.step_x + run.step_y * run.step_y == 1;
                if (next_row && continues) {
                    ++run.count;
                    continue;
                }
            }
            plan.columns.push_back({side, edge.x[side], y, 1, source_y, source_x, 0, 0});
        }
    }
}

}  // namespace

HaloPlan make_halo_plan(const std::vector<HaloRun>& runs, HaloDepth depth,
                        std::uint32_t padded_height) {
    HaloPlan plan;
    plan.depth = depth;
    plan.all_dead =
        std::all_of(runs.begin(), runs.end(), [](const HaloRun& run) { return run.dead; });
    const std::uint32_t range = depth.y;
    plan.row_starts.assign(padded_height + 1, 0);
    for (const HaloRun& run : runs) ++plan.row_starts[run.y + range + 1];
    for (std::uint32_t y = 0; y < padded_height; ++y) plan.row_starts[y + 1] += plan.row_starts[y];
    plan.runs.resize(runs.size());
    std::vector<std::uint32_t> next(plan.row_starts.begin(), plan.row_starts.end() - 1);
    for (const HaloRun& run : runs) plan.runs[next[run.y + range]++] = run;
    plan.rows_from_rows = depth.x == 0 && !plan.all_dead;
    plan.source_row.assign(padded_height, -1);
    for (std::uint32_t y = 0; y < padded_height; ++y) {
        for (std::uint32_t i = plan.row_starts[y]; i < plan.row_starts[y + 1]; ++i) {
            const HaloRun& run = plan.runs[i];
            if (run.dead) continue;
            const std::int32_t source = run.source_y + static_cast<std::int32_t>(range);
            if (run.step_y != 0 || (plan.source_row[y] >= 0 && plan.source_row[y] != source)) {
                plan.rows_from_rows = false;
            }
            plan.source_row[y] = source;
        }
    }
    plan.edge_cells.assign(padded_height, {});
    plan.is_edge_row.assign(padded_height, 0);
    for (std::uint32_t y = 0; y < padded_height; ++y) {
        const std::uint32_t first = plan.row_starts[y];
        if (plan.row_starts[y + 1] - first != 2) continue;
        const HaloRun* pair = &plan.runs[first];
        if (pair[0].length != 1 || pair[1].length != 1) continue;
        HaloPlan::EdgeCells& edge = plan.edge_cells[y];
        for (int side = 0; side < 2; ++side) {
            const HaloRun& run = pair[side];
            edge.x[side] = static_cast<std::uint32_t>(run.x + std::int64_t{depth.x});
            edge.source_y[side] = run.dead ? HaloPlan::kDead : run.source_y;
            edge.source_x[side] =
                run.dead ? 0 : static_cast<std::uint32_t>(run.source_x + std::int64_t{depth.x});
        }
        plan.is_edge_row[y] = 1;
    }
    add_column_runs(plan);
    plan.cell_row_starts.assign(padded_height + 1, 0);
    for (std::uint32_t y = 0; y < padded_height; ++y) {
        plan.cell_row_starts[y] = static_cast<std::uint32_t>(plan.cells.size());
        if (plan.fills(y)) plan.rows.push_back(y);
        bool long_runs = false;
        for (std::uint32_t i = plan.row_starts[y]; i < plan.row_starts[y + 1]; ++i) {
            const HaloRun& run = plan.runs[i];
            if (!is_single_cells(run)) {
                long_runs = true;
                continue;
            }
            if (plan.is_edge_row[y] != 0) continue;  // in a column run
            for (std::int32_t k = 0; k < run.length; ++k) {
                plan.cells.push_back({static_cast<std::uint32_t>(run.x + k + std::int64_t{depth.x}),
                                      y,
                                      static_cast<std::uint32_t>(run.source_x + k * run.step_x +
                                                                 std::int64_t{depth.x}),
                                      static_cast<std::uint32_t>(run.source_y + k * run.step_y +
                                                                 std::int64_t{range}),
                                      run.dead});
            }
        }
        if (long_runs) plan.long_rows.push_back(y);
    }
    plan.cell_row_starts[padded_height] = static_cast<std::uint32_t>(plan.cells.size());
    return plan;
}

namespace {

// row_of(source_y): the start of the padded row of the grid's row source_y.
template <typename RowOf>
void fill_byte_runs(const HaloPlan& plan, std::uint32_t y, const RowOf& row_of,
                    std::uint8_t* target) {
    const std::int64_t r = plan.depth.x;
    const auto at = [&](std::int64_t x, std::int64_t row) {
        return row_of(row) + static_cast<std::size_t>(x + r);
    };
    if (plan.is_edge_row[y] != 0) {
        const HaloPlan::EdgeCells& edge = plan.edge_cells[y];
        for (int side = 0; side < 2; ++side) {
            const std::int32_t source = edge.source_y[side];
            target[edge.x[side]] =
                source == HaloPlan::kDead ? std::uint8_t{0} : row_of(source)[edge.source_x[side]];
        }
        return;
    }
    for (std::uint32_t i = plan.row_starts[y]; i < plan.row_starts[y + 1]; ++i) {
        const HaloRun& run = plan.runs[i];
        std::uint8_t* cells = target + static_cast<std::size_t>(run.x + r);
        if (run.dead) {
            std::memset(cells, 0, static_cast<std::size_t>(run.length));
        } else if (run.step_y == 0 && run.step_x == 1) {
            std::memcpy(cells, at(run.source_x, run.source_y),
                        static_cast<std::size_t>(run.length));
        } else {
            for (std::int32_t k = 0; k < run.length; ++k) {
                cells[k] = *at(run.source_x + k * run.step_x, run.source_y + k * run.step_y);
            }
        }
    }
}

}  // namespace

void fill_byte_row(const HaloPlan& plan, std::uint32_t y, const std::uint8_t* grid,
                   std::size_t row_length, std::uint8_t* target) {
    const std::int64_t ry = plan.depth.y;
    const auto row_of = [&](std::int64_t row) {
        return grid + static_cast<std::size_t>(row + ry) * row_length;
    };
    fill_byte_runs(plan, y, row_of, target);
}

void fill_byte_row_from(const HaloPlan& plan, std::uint32_t y, const std::uint8_t* source,
                        std::uint8_t* target) {
    fill_byte_runs(
        plan, y, [source](std::int64_t) { return source; }, target);
}

void fill_byte_halo(const HaloPlan& plan, std::uint8_t* grid, std::size_t row_length) {
    for (const std::uint32_t y : plan.rows) {
        fill_byte_row(plan, y, grid, row_length, grid + std::size_t{y} * row_length);
    }
}

namespace {

// A row refilled whole: its wrap's copies of its first and last cells were the kernel's, of the
// cells it computed there.
void refresh_wrap(std::uint64_t* row, std::uint32_t width) {
    const std::uint64_t first = row[0] & 1u;
    const std::uint32_t last = width - 1;
    row[-1] = ((row[last / 64] >> (last % 64)) & 1u) << 63;
    write_bits(row, width, 1, first);
}

// row(source_y): the padded row of the grid's row source_y.
template <typename RowOf>
void fill_bit_runs(const HaloPlan& plan, std::uint32_t y, const RowOf& row, std::uint64_t* target,
                   bool long_only) {
    const std::int64_t r = plan.depth.x;
    if (plan.is_edge_row[y] != 0) {
        if (long_only) return;
        const HaloPlan::EdgeCells& edge = plan.edge_cells[y];
        for (int side = 0; side < 2; ++side) {
            const std::uint32_t to = edge.x[side];
            const std::int32_t source = edge.source_y[side];
            const std::uint32_t x = edge.source_x[side];
            const std::uint64_t alive =
                source == HaloPlan::kDead ? 0 : (row(source)[x / 64] >> (x % 64)) & 1u;
            std::uint64_t& word = target[to / 64];
            word = (word & ~(std::uint64_t{1} << (to % 64))) | (alive << (to % 64));
        }
        return;
    }
    for (std::uint32_t i = plan.row_starts[y]; i < plan.row_starts[y + 1]; ++i) {
        const HaloRun& run = plan.runs[i];
        const auto to = static_cast<std::size_t>(run.x + r);
        const auto length = static_cast<std::size_t>(run.length);
        if (long_only && is_single_cells(run)) continue;
        if (length == 1) {
            // Most runs: a ring column's cell, a row's first or last. Kept to a few instructions,
            // as there are two a row.
            const std::uint64_t target_bit = std::uint64_t{1} << (to % 64);
            std::uint64_t& word = target[to / 64];
            if (run.dead) {
                word &= ~target_bit;
            } else {
                const auto x = static_cast<std::size_t>(run.source_x + r);
                const std::uint64_t alive = (row(run.source_y)[x / 64] >> (x % 64)) & 1u;
                word = (word & ~target_bit) | (alive << (to % 64));
            }
        } else if (run.dead) {
            clear_bits(target, to, length);
        } else if (run.step_y == 0 && run.step_x == 1) {
            copy_bits(row(run.source_y), static_cast<std::size_t>(run.source_x + r), target, to,
                      length);
        } else if (run.step_y == 0 && run.step_x == -1) {
            copy_bits_reversed(row(run.source_y), static_cast<std::size_t>(run.source_x + r),
                               target, to, length);
        } else {
            // A row taken from a column (a sphere's): each target word assembled from its cells'
            // rows, then written once.
            std::int32_t k = 0;
            while (k < run.length) {
                const std::size_t at = to + static_cast<std::size_t>(k);
                const auto count = static_cast<std::int32_t>(
                    std::min<std::size_t>(64 - at % 64, static_cast<std::size_t>(run.length - k)));
                std::uint64_t bits = 0;
                for (std::int32_t j = 0; j < count; ++j) {
                    const auto x =
                        static_cast<std::size_t>(run.source_x + (k + j) * run.step_x + r);
                    const std::uint64_t* source = row(run.source_y + (k + j) * run.step_y);
                    bits |= ((source[x / 64] >> (x % 64)) & 1u) << j;
                }
                write_bits(target, at, static_cast<std::uint32_t>(count), bits);
                k += count;
            }
        }
    }
}

auto bit_rows_of(const HaloPlan& plan, const std::uint64_t* grid, std::size_t row_words) {
    const std::int64_t ry = plan.depth.y;
    return [grid, row_words, ry](std::int64_t source_y) {
        return grid + static_cast<std::size_t>(source_y + ry) * row_words;
    };
}

}  // namespace

void fill_bit_row(const HaloPlan& plan, std::uint32_t y, const std::uint64_t* grid,
                  std::size_t row_words, std::uint32_t width, std::uint64_t* target) {
    fill_bit_runs(plan, y, bit_rows_of(plan, grid, row_words), target, false);
    if (plan.depth.x == 0 && plan.fills(y)) refresh_wrap(target, width);
}

void fill_bit_row_from(const HaloPlan& plan, std::uint32_t y, const std::uint64_t* source,
                       std::uint32_t width, std::uint64_t* target) {
    fill_bit_runs(
        plan, y, [source](std::int64_t) { return source; }, target, false);
    if (plan.depth.x == 0 && plan.fills(y)) refresh_wrap(target, width);
}

std::vector<BitRingCell> bit_ring_cells(const HaloPlan& plan, std::size_t row_words) {
    std::vector<BitRingCell> cells;
    cells.reserve(plan.cells.size());
    for (const HaloPlan::Cell& cell : plan.cells) {
        cells.push_back({static_cast<std::uint32_t>(cell.y * row_words + cell.x / 64),
                         static_cast<std::uint32_t>(cell.source_y * row_words + cell.source_x / 64),
                         static_cast<std::uint8_t>(cell.x % 64),
                         static_cast<std::uint8_t>(cell.source_x % 64),
                         static_cast<std::uint8_t>(cell.dead ? 0 : 1)});
    }
    return cells;
}

void fill_byte_copy_rows(const HaloPlan& plan, std::uint32_t first_y, std::uint32_t rows,
                         std::uint32_t height, std::uint8_t* target, std::size_t row_length,
                         const std::uint8_t* copy, const std::int32_t* row_index) {
    const std::int64_t ry = plan.depth.y;
    const auto row_of = [&](std::int64_t row) {
        return copy + static_cast<std::size_t>(row_index[row + ry]) * row_length;
    };
    std::uint32_t y = first_y;
    for (std::uint32_t r = 0; r < rows; ++r, target += row_length) {
        if (plan.fills(y)) fill_byte_runs(plan, y, row_of, target);
        y = y + 1 == height ? 0 : y + 1;
    }
}

void plan_copy_ring(const HaloPlan& plan, std::uint32_t first_y, std::uint32_t first_row,
                    std::uint32_t rows, std::uint32_t height, const std::int32_t* row_index,
                    CopyRing& ring) {
    const std::int64_t ry = plan.depth.y;
    std::uint32_t y = first_y;
    for (std::uint32_t r = first_row; r < first_row + rows; ++r) {
        if (plan.is_edge_row[y] != 0) {
            const HaloPlan::EdgeCells& edge = plan.edge_cells[y];
            for (int side = 0; side < 2; ++side) {
                const bool dead = edge.source_y[side] == HaloPlan::kDead;
                const std::int32_t source = dead ? -1 : row_index[edge.source_y[side] + ry];
                const CopyRing::Column cell{r,
                                            1,
                                            edge.x[side] / 64,
                                            edge.x[side] % 64,
                                            source,
                                            0,
                                            dead ? 0 : edge.source_x[side] / 64,
                                            dead ? 0 : edge.source_x[side] % 64};
                std::int32_t& last = ring.last_column[side];
                if (last >= 0) {
                    CopyRing::Column& run = ring.columns[static_cast<std::size_t>(last)];
                    const bool same =
                        run.target_row + run.count == r && run.target_word == cell.target_word &&
                        run.target_bit == cell.target_bit && (run.source_row < 0) == dead &&
                        run.source_word == cell.source_word && run.source_bit == cell.source_bit;
                    if (same && !dead && run.count == 1) {
                        run.source_step = source - run.source_row;
                    }
                    const auto k = static_cast<std::int32_t>(run.count);
                    if (same && (dead || source == run.source_row + k * run.source_step)) {
                        ++run.count;
                        continue;
                    }
                }
                last = static_cast<std::int32_t>(ring.columns.size());
                ring.columns.push_back(cell);
            }
        } else if (plan.fills(y)) {
            ring.other_rows.push_back(r);
            ring.other_padded.push_back(y);
        }
        y = y + 1 == height ? 0 : y + 1;
    }
}

void fill_copy_ring(const HaloPlan& plan, const CopyRing& ring, std::uint64_t* copy,
                    std::size_t row_words, const std::int32_t* row_index, std::uint32_t width) {
    const auto stride = static_cast<std::ptrdiff_t>(row_words);
    for (const CopyRing::Column& run : ring.columns) {
        std::uint64_t* target = copy + run.target_row * stride + run.target_word;
        const std::uint64_t mask = std::uint64_t{1} << run.target_bit;
        if (run.source_row < 0) {
            for (std::uint32_t k = 0; k < run.count; ++k) target[k * stride] &= ~mask;
            continue;
        }
        const std::uint64_t* source = copy + run.source_row * stride + run.source_word;
        const std::ptrdiff_t source_stride = run.source_step * stride;
        const std::uint32_t shift = run.source_bit;
        const std::uint32_t bit = run.target_bit;
        for (std::uint32_t k = 0; k < run.count; ++k) {
            const std::uint64_t alive = (source[k * source_stride] >> shift) & 1u;
            std::uint64_t& word = target[k * stride];
            word = (word & ~mask) | (alive << bit);
        }
    }
    const std::int64_t ry = plan.depth.y;
    const auto row_of = [&](std::int64_t row) {
        return copy + static_cast<std::size_t>(row_index[row + ry]) * row_words;
    };
    for (std::size_t i = 0; i < ring.other_rows.size(); ++i) {
        std::uint64_t* row = copy + ring.other_rows[i] * row_words;
        fill_bit_runs(plan, ring.other_padded[i], row_of, row, false);
        if (plan.depth.x == 0) refresh_wrap(row, width);
    }
}

namespace {

// Rows [from, to) of a column run, in place: the loops keep the word and bit that do not move
// in registers.
void fill_bit_column(const HaloPlan::ColumnRun& run, std::uint32_t from, std::uint32_t to,
                     std::uint64_t* grid, std::size_t row_words) {
    std::uint64_t* target = grid + std::size_t{from} * row_words + run.x / 64;
    const std::uint32_t bit = run.x % 64;
    const std::uint64_t mask = std::uint64_t{1} << bit;
    const std::uint32_t rows = to - from;
    if (run.source_y == HaloPlan::kDead) {
        for (std::uint32_t k = 0; k < rows; ++k) target[k * row_words] &= ~mask;
        return;
    }
    const auto skip = static_cast<std::int64_t>(from - run.first_y);
    const std::int64_t source_y = run.source_y + skip * run.step_y;
    const std::int64_t source_x = run.source_x + skip * run.step_x;
    if (run.step_x == 0) {
        const std::uint32_t source_bit = static_cast<std::uint32_t>(source_x) % 64;
        const std::uint64_t* source =
            grid + source_y * static_cast<std::int64_t>(row_words) + source_x / 64;
        const std::int64_t stride = run.step_y * static_cast<std::int64_t>(row_words);
        for (std::uint32_t k = 0; k < rows; ++k) {
            const std::uint64_t alive = (source[k * stride] >> source_bit) & 1u;
            std::uint64_t& word = target[k * row_words];
            word = (word & ~mask) | (alive << bit);
        }
        return;
    }
    const std::uint64_t* source = grid + source_y * static_cast<std::int64_t>(row_words);
    for (std::uint32_t k = 0; k < rows; ++k) {
        const auto x = static_cast<std::uint64_t>(source_x + std::int64_t{k} * run.step_x);
        const std::uint64_t alive = (source[x / 64] >> (x % 64)) & 1u;
        std::uint64_t& word = target[k * row_words];
        word = (word & ~mask) | (alive << bit);
    }
}

}  // namespace

void fill_bit_halo_rows(const HaloPlan& plan, const std::vector<BitRingCell>& cells,
                        std::uint32_t first, std::uint32_t last, std::uint64_t* grid,
                        std::size_t row_words, std::uint32_t width) {
    for (const std::uint32_t y : plan.long_rows) {
        if (y < first || y >= last) continue;
        fill_bit_runs(plan, y, bit_rows_of(plan, grid, row_words), grid + y * row_words, true);
    }
    for (const HaloPlan::ColumnRun& run : plan.columns) {
        const std::uint32_t from = std::max(first, run.first_y);
        const std::uint32_t to = std::min(last, run.first_y + run.count);
        if (from >= to) continue;
        fill_bit_column(run, from, to, grid, row_words);
    }
    // No two cells of a ring share a word but where a run copies several cells of one row, so
    // the loads of one cell do not wait for the store of the one before.
    const BitRingCell* end = cells.data() + plan.cell_row_starts[last];
    for (const BitRingCell* cell = cells.data() + plan.cell_row_starts[first]; cell < end; ++cell) {
        const std::uint64_t alive = (grid[cell->source_word] >> cell->source_bit) & cell->live;
        std::uint64_t& word = grid[cell->target_word];
        word = (word & ~(std::uint64_t{1} << cell->target_bit)) | (alive << cell->target_bit);
    }
    if (plan.depth.x != 0) return;
    for (const std::uint32_t y : plan.rows) {
        if (y >= first && y < last) refresh_wrap(grid + y * row_words, width);
    }
}

}  // namespace morvanto::cpu
