#include "cpu/larger_than_life_stepper.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cpu/grid_hash.hpp"
#include "cpu/worker_pool.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvanto::cpu {

namespace {

// Below this a thread's share of a generation is no longer much more than a meeting costs.
constexpr std::uint64_t kCellsPerThread = 1u << 14;

unsigned participants_for(unsigned threads, std::uint64_t work_cells, std::uint32_t height) {
    if (threads != 0) return std::min(threads, height);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t useful = std::max<std::uint64_t>(1, work_cells / kCellsPerThread);
    return static_cast<unsigned>(std::min<std::uint64_t>({cores, height, useful}));
}

// Pieces of a generation: more than one a participant, so that one set aside by the system
// leaves less behind for the others, but each of at least two rings of rows, as a band first
// fills the ring and its windows from scratch.
unsigned bands_for(unsigned participants, std::uint32_t height, std::uint32_t ring_rows) {
    if (participants == 1) return 1;
    const std::uint32_t affordable = height / (2 * ring_rows);
    return std::min<std::uint32_t>(
        height, std::clamp<std::uint32_t>(affordable, participants, 2 * participants));
}

std::uint32_t band_edge(std::uint64_t total, unsigned part, unsigned parts) {
    return static_cast<std::uint32_t>(total * part / parts);
}

// The loops below take every array as a restrict pointer: a store through a byte or count
// pointer could otherwise alias anything, and the compiler would reload every table and row
// pointer each cell instead of vectorising.

// Running sums of the live cells of one row read from column `column` on, wrapping round:
// out[j + 1] = live cells among the first j + 1, for j < length. The row is first laid out
// straight in `line` (length bytes, plus slack for whole vectors), so that the sums can be
// taken 16 cells at a time.
void running_sums(const std::uint8_t* __restrict source, std::uint32_t column, std::uint32_t width,
                  std::size_t length, std::uint8_t* __restrict line,
                  std::uint32_t* __restrict out) {
    for (std::size_t j = 0; j < length;) {
        const std::size_t run = std::min<std::size_t>(length - j, width - column);
        std::copy_n(source + column, run, line + j);
        j += run;
        column = 0;
    }
    out[0] = 0;
    std::uint32_t running = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= length; j += 16) {
        __m128i v = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j)), one), one);
        v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        const __m128i base = _mm_set1_epi32(static_cast<int>(running));
        const __m128i low = _mm_unpacklo_epi8(v, zero);
        const __m128i high = _mm_unpackhi_epi8(v, zero);
        __m128i* target = reinterpret_cast<__m128i*>(out + j + 1);
        _mm_storeu_si128(target, _mm_add_epi32(base, _mm_unpacklo_epi16(low, zero)));
        _mm_storeu_si128(target + 1, _mm_add_epi32(base, _mm_unpackhi_epi16(low, zero)));
        _mm_storeu_si128(target + 2, _mm_add_epi32(base, _mm_unpacklo_epi16(high, zero)));
        _mm_storeu_si128(target + 3, _mm_add_epi32(base, _mm_unpackhi_epi16(high, zero)));
        running = out[j + 16];
    }
#endif
    for (; j < length; ++j) {
        running += line[j] == 1;
        out[j + 1] = running;
    }
}

// window[x] += (live cells of a span of row `entering`) - (those of the same span of row
// `leaving`), each span given by the running sums at its two ends.
void slide_window(std::uint32_t* __restrict window, const std::uint32_t* __restrict entering_end,
                  const std::uint32_t* __restrict entering_start,
                  const std::uint32_t* __restrict leaving_end,
                  const std::uint32_t* __restrict leaving_start, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        window[x] += (entering_end[x] - entering_start[x]) - (leaving_end[x] - leaving_start[x]);
    }
}

void add_span(std::uint32_t* __restrict window, const std::uint32_t* __restrict end,
              const std::uint32_t* __restrict start, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) window[x] += end[x] - start[x];
}

void add_weighted(std::uint32_t* __restrict count, const std::uint32_t* __restrict window,
                  std::uint32_t weight, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) count[x] += weight * window[x];
}

// Dead and live cells look their next state up by count (entry 2 * (count - lowest) + state);
// decaying ones by state.
void next_row(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
              const std::uint32_t* __restrict count, const std::uint8_t* __restrict by_count,
              const std::uint8_t* __restrict decaying, std::uint32_t lowest, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t s = in[x];
        const std::uint8_t counted = by_count[2 * (count[x] - lowest) + (s & 1u)];
        out[x] = s < 2 ? counted : decaying[s];
    }
}

// A set of counts that is one interval: count - lowest - low <= span (unsigned), never true for
// an empty set.
struct CountInterval {
    std::uint32_t low = 0x80000000u;
    std::uint32_t span = 0;
};

CountInterval as_interval(const std::vector<std::uint8_t>& set, bool& is_interval) {
    const auto first = std::find(set.begin(), set.end(), 1);
    if (first == set.end()) return {};
    const auto end = std::find(first, set.end(), 0);
    if (std::find(end, set.end(), 1) != set.end()) is_interval = false;
    return {static_cast<std::uint32_t>(first - set.begin()),
            static_cast<std::uint32_t>(end - first - 1)};
}

// next_row for birth and survival sets that are one interval each (every Larger than Life rule
// in MCell's notation): comparisons instead of look-ups, so the loop vectorises.
void next_row_by_intervals(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                           const std::uint32_t* __restrict count, CountInterval birth,
                           CountInterval survival, std::uint32_t states, std::uint32_t lowest,
                           std::uint32_t width) {
    const std::uint32_t dying = states > 2 ? 2 : 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t c = count[x] - lowest;
        const std::uint32_t s = in[x];
        const std::uint32_t born = c - birth.low <= birth.span;
        const std::uint32_t stays = c - survival.low <= survival.span ? 1 : dying;
        const std::uint32_t decayed = s + 1 < states ? s + 1 : 0;
        out[x] = static_cast<std::uint8_t>(s == 0 ? born : s == 1 ? stays : decayed);
    }
}

// A stretch of a padded grid's ring that stands for cells inside it: `length` cells from
// `target` on are the cells source + i * step (offsets into the grid, step negative for a
// reversed run or a multiple of the row for a column).
struct RingCopy {
    std::size_t target;
    std::size_t source;
    std::uint32_t length;
    std::int64_t step;
};

void copy_ring(const std::vector<RingCopy>& copies, std::uint8_t* __restrict grid) {
    for (const RingCopy& copy : copies) {
        std::uint8_t* target = grid + copy.target;
        const std::uint8_t* source = grid + copy.source;
        if (copy.step == 1) {
            std::memcpy(target, source, copy.length);
            continue;
        }
        for (std::uint32_t i = 0; i < copy.length; ++i) target[i] = source[i * copy.step];
    }
}

}  // namespace

// Each participant steps a band of rows top to bottom. For each rectangle of the neighbourhood
// it keeps a window: per column, the live cells of the rectangle around the current row. Moving
// down a row adds the rectangle's span of the row entering it and takes away that of the row
// leaving it, each span two reads of the row's running sums. The running sums of the rows the
// rectangles can reach (2r + 2 of them) sit in a ring, so everything a band touches stays in the
// cache whatever the grid's size.
// A padded grid (set_ring) is stepped inside its ring alone, the rows and columns of the ring
// wrapped only where the topology joins its edges plainly: the same cells as the torus of the
// grid's own size, read without wrapping round. Its next ring is written by the bands as they
// go, each copying the ring cells that stand for cells of its own rows as soon as it has
// computed them: the ring costs no meeting of its own, and no thread waits while another fills
// it.
struct LargerThanLifeStepper::Grids {
    std::uint32_t width;
    std::uint32_t height;
    LargerThanLifeRule rule;
    std::vector<std::uint8_t> cells[2];
    unsigned current = 0;

    // Next state of a dead and of a live cell by count, interleaved (see next_row); by state for
    // the decaying ones.
    std::vector<std::uint8_t> next_by_count;
    std::uint8_t next_of_decaying[256] = {};
    bool by_intervals = false;
    CountInterval birth;
    CountInterval survival;

    struct Scratch {
        std::vector<std::uint32_t> ring;     // running sums of ring_rows rows
        std::vector<std::uint32_t> windows;  // one row per rectangle
        std::vector<std::uint32_t> count;
        std::vector<std::uint8_t> line;  // a row laid out straight for running_sums
    };
    std::uint32_t ring_rows = 0;
    std::size_t sums_stride = 0;  // columns + 2 * range + 1: a row's running sums and the wrap
    std::vector<Scratch> scratch;
    WorkerPool pool;
    unsigned bands = 1;  // pieces of a generation, taken by whichever participant is free

    // The cells computed: columns [first_column, + columns) of rows [first_row, + rows), the
    // whole torus unless the grid is padded by a ring.
    HaloPlan ring;
    std::uint32_t first_column = 0;
    std::uint32_t columns = 0;
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    std::vector<std::vector<RingCopy>> ring_copies;  // by band: those its rows' cells stand for

    Grids(std::uint32_t w, std::uint32_t h, unsigned participants)
        : width(w), height(h), scratch(participants), pool(participants), columns(w), rows(h) {
        for (auto& buffer : cells) buffer.assign(std::size_t{w} * h, 0);
    }

    void take_rule(const LargerThanLifeRule& r) {
        rule = r;
        lay_out();
        const std::uint8_t dying = r.states > 2 ? 2 : 0;
        next_by_count.resize(2 * r.born.size());
        for (std::size_t k = 0; k < r.born.size(); ++k) {
            next_by_count[2 * k] = r.born[k];
            next_by_count[2 * k + 1] = r.survives[k] ? 1 : dying;
        }
        by_intervals = true;
        birth = as_interval(r.born, by_intervals);
        survival = as_interval(r.survives, by_intervals);
        for (std::uint32_t s = 2; s < 256; ++s) {
            next_of_decaying[s] = static_cast<std::uint8_t>(s + 1 < r.states ? s + 1 : 0);
        }
    }

    void take_ring(const HaloPlan& plan) {
        ring = plan;
        first_column = plan.depth.x;
        first_row = plan.depth.y;
        columns = width - 2 * plan.depth.x;
        rows = height - 2 * plan.depth.y;
        lay_out();
    }

    // Bands, scratch and ring copies for the rule's range and the cells computed.
    void lay_out() {
        ring_rows = 2 * rule.range + 2;
        bands = bands_for(pool.participants(), rows, ring_rows);
        sums_stride = std::size_t{columns} + 2 * rule.range + 1;
        for (Scratch& s : scratch) {
            s.ring.assign(ring_rows * sums_stride, 0);
            s.windows.assign(rule.rectangles.size() * std::size_t{columns}, 0);
            s.count.assign(columns, 0);
            s.line.assign(sums_stride + 16, 0);
        }
        share_ring();
    }

    std::uint32_t band_start(unsigned band) const {
        return first_row + band_edge(rows, band, bands);
    }

    // Splits the ring's live runs by the band whose rows their cells stand for: a run along a
    // row stands for cells of one row, a run taken from a column for cells of many.
    void share_ring() {
        ring_copies.assign(bands, {});
        if (ring.empty()) return;
        std::vector<unsigned> band_of_row(height, 0);
        for (unsigned band = 0; band < bands; ++band) {
            for (std::uint32_t y = band_start(band); y < band_start(band + 1); ++y) {
                band_of_row[y] = band;
            }
        }
        const std::int64_t dx = ring.depth.x;
        const std::int64_t dy = ring.depth.y;
        for (const HaloRun& run : ring.runs) {
            if (run.dead) continue;
            const std::int64_t step = run.step_x + std::int64_t{run.step_y} * width;
            const auto target_of = [&](std::int64_t i) {
                return static_cast<std::size_t>((run.y + dy) * width + run.x + dx + i);
            };
            const auto source_row = [&](std::int64_t i) {
                return static_cast<std::size_t>(run.source_y + i * run.step_y + dy);
            };
            std::int64_t start = 0;
            for (std::int64_t i = 1; i <= run.length; ++i) {
                if (i < run.length && band_of_row[source_row(i)] == band_of_row[source_row(start)])
                    continue;
                const std::size_t source =
                    source_row(start) * width +
                    static_cast<std::size_t>(run.source_x + start * run.step_x + dx);
                ring_copies[band_of_row[source_row(start)]].push_back(
                    {target_of(start), source, static_cast<std::uint32_t>(i - start), step});
                start = i;
            }
        }
    }

    // Rows are numbered as on the plane: row y of the torus is every row y + k * height.
    std::int64_t wrapped(std::int64_t y, std::int64_t size) const {
        const std::int64_t m = y % size;
        return m < 0 ? m + size : m;
    }

    // The running sums of row y in the ring, from column -range on.
    std::uint32_t* sums_of(Scratch& s, std::int64_t y) const {
        return s.ring.data() + wrapped(y, ring_rows) * sums_stride;
    }

    void fill_sums(Scratch& s, const std::uint8_t* grid, std::int64_t y) const {
        const auto column = static_cast<std::uint32_t>(
            wrapped(std::int64_t{first_column} - std::int64_t{rule.range}, width));
        running_sums(grid + wrapped(y, height) * width, column, width, sums_stride - 1,
                     s.line.data(), sums_of(s, y));
    }

    void step_band(Scratch& s, const std::uint8_t* grid, std::uint8_t* next, std::uint32_t first,
                   std::uint32_t last) const {
        const std::int64_t r = rule.range;
        for (std::int64_t y = first - r - 1; y <= first + r; ++y) fill_sums(s, grid, y);
        const std::size_t blocks = rule.rectangles.size();
        for (std::size_t k = 0; k < blocks; ++k) {
            const CountRectangle& block = rule.rectangles[k];
            std::uint32_t* window = s.windows.data() + k * columns;
            std::fill(window, window + columns, 0u);
            for (std::int64_t dy = block.dy_low; dy <= block.dy_high; ++dy) {
                const std::uint32_t* sums = sums_of(s, first + dy);
                add_span(window, sums + block.dx_high + r + 1, sums + block.dx_low + r, columns);
            }
        }
        for (std::int64_t y = first; y < last; ++y) {
            if (y != first) {
                fill_sums(s, grid, y + r);
                for (std::size_t k = 0; k < blocks; ++k) {
                    const CountRectangle& block = rule.rectangles[k];
                    const std::uint32_t* entering = sums_of(s, y + block.dy_high);
                    const std::uint32_t* leaving = sums_of(s, y + block.dy_low - 1);
                    const std::int64_t start = block.dx_low + r;
                    const std::int64_t end = block.dx_high + r + 1;
                    slide_window(s.windows.data() + k * columns, entering + end, entering + start,
                                 leaving + end, leaving + start, columns);
                }
            }
            const std::uint32_t* count = s.windows.data();
            if (blocks != 1 || rule.rectangles[0].weight != 1) {
                std::fill(s.count.begin(), s.count.end(), 0u);
                for (std::size_t k = 0; k < blocks; ++k) {
                    add_weighted(s.count.data(), s.windows.data() + k * columns,
                                 static_cast<std::uint32_t>(rule.rectangles[k].weight), columns);
                }
                count = s.count.data();
            }
            const auto lowest = static_cast<std::uint32_t>(rule.lowest_count);
            const std::size_t at = y * width + first_column;
            if (by_intervals) {
                next_row_by_intervals(grid + at, next + at, count, birth, survival, rule.states,
                                      lowest, columns);
            } else {
                next_row(grid + at, next + at, count, next_by_count.data(), next_of_decaying,
                         lowest, columns);
            }
        }
    }
};

LargerThanLifeStepper::LargerThanLifeStepper(const LargerThanLifeRule& rule, std::uint32_t width,
                                             std::uint32_t height, unsigned threads) {
    if (width == 0 || height == 0) {
        throw std::invalid_argument("the grid is " + std::to_string(width) + " x " +
                                    std::to_string(height) + "; both sides must be at least 1");
    }
    const std::uint64_t work = std::uint64_t{width} * height * (rule.rectangles.size() + 1);
    grids_ = std::make_unique<Grids>(width, height, participants_for(threads, work, height));
    grids_->take_rule(rule);
}

LargerThanLifeStepper::~LargerThanLifeStepper() = default;

void LargerThanLifeStepper::set_rule(const LargerThanLifeRule& rule) {
    Grids& g = *grids_;
    if (rule.states != g.rule.states) {
        throw std::invalid_argument("the rule has " + std::to_string(rule.states) +
                                    " states; the grid has " + std::to_string(g.rule.states));
    }
    g.take_rule(rule);
}

void LargerThanLifeStepper::set_grid(const std::uint8_t* cells) {
    Grids& g = *grids_;
    const std::size_t count = g.cells[0].size();
    for (std::size_t i = 0; i < count; ++i) {
        if (cells[i] >= g.rule.states) {
            throw std::invalid_argument("cell (" + std::to_string(i % g.width) + ", " +
                                        std::to_string(i / g.width) + ") is " +
                                        std::to_string(cells[i]) + ", not a state below " +
                                        std::to_string(g.rule.states));
        }
    }
    std::copy(cells, cells + count, g.cells[0].begin());
    g.current = 0;
}

void LargerThanLifeStepper::read_grid(std::uint8_t* cells) const {
    const Grids& g = *grids_;
    std::copy(g.cells[g.current].begin(), g.cells[g.current].end(), cells);
}

std::uint64_t LargerThanLifeStepper::grid_hash() const {
    const Grids& g = *grids_;
    return hash_bytes(g.cells[g.current].data(), g.cells[g.current].size());
}

void LargerThanLifeStepper::set_ring(const HaloPlan& plan) { grids_->take_ring(plan); }

void LargerThanLifeStepper::step(std::uint64_t generations) {
    Grids& g = *grids_;
    if (generations == 0) return;
    if (!g.ring.empty()) {
        // The grid's ring from its cells, which may have been set since the last step; the
        // other grid's dead ring cells, which no band writes.
        for (auto& buffer : g.cells) fill_byte_halo(g.ring, buffer.data(), g.width);
    }
    const unsigned pieces = g.bands;
    const auto band = [&](unsigned p, std::uint64_t generation, unsigned k) {
        const auto from = static_cast<unsigned>((g.current + generation) & 1u);
        std::uint8_t* next = g.cells[from ^ 1u].data();
        g.step_band(g.scratch[p], g.cells[from].data(), next, g.band_start(k), g.band_start(k + 1));
        copy_ring(g.ring_copies[k], next);
    };
    if (g.pool.participants() == 1) {
        for (std::uint64_t n = 0; n < generations; ++n) {
            for (unsigned k = 0; k < pieces; ++k) band(0, n, k);
        }
    } else {
        g.pool.run_pieces(generations, pieces, band);
    }
    g.current = static_cast<unsigned>((g.current + generations) & 1u);
}

std::string LargerThanLifeStepper::device() const {
    const unsigned n = threads();
    return "sliding counts, " + std::to_string(n) + (n == 1 ? " thread" : " threads");
}

unsigned LargerThanLifeStepper::threads() const { return grids_->pool.participants(); }
std::uint32_t LargerThanLifeStepper::width() const { return grids_->width; }
std::uint32_t LargerThanLifeStepper::height() const { return grids_->height; }

}  // namespace morvanto::cpu
