#include "cpu/cpu_stepper.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "cpu/generations_planes.hpp"
#include "cpu/grid_hash.hpp"
#include "cpu/instruction_sets.hpp"
#include "cpu/larger_than_life_stepper.hpp"
#include "cpu/mirrored_bands.hpp"
#include "cpu/neighbourhood_tables.hpp"
#include "cpu/worker_pool.hpp"
#include "rules/neighbourhood.hpp"

namespace morvanto::cpu {

namespace {

// Below these a thread's share of a generation (a few microseconds: 64k two-state cells, or 8k
// cells of more states) is no longer much more than a meeting of the threads costs.
constexpr std::uint64_t kTwoStateCellsPerThread = 1u << 16;
constexpr std::uint64_t kMultiStateCellsPerThread = 1u << 13;
// From this many cells a thread, a generation of a byte-per-cell band takes a millisecond or
// more, and meeting after every generation costs the threads little: they then step the shared
// grid in place, with no copy of their bands (two more bytes a cell).
constexpr std::uint64_t kMultiStateSharedBandCells = 1u << 20;
// The same for Generations rules of more than two states, whose bit planes take a generation of
// a few milliseconds from about this many cells a thread.
constexpr std::uint64_t kGenerationsSharedBandCells = 1u << 22;
// From twice as many cells a thread, or from the second figure's cells in all (whose second
// grid and band copies would take hundreds of megabytes at 256 states), the planes are stepped
// in place, one grid held instead of two (nine planes at 256 states: 1.1 bytes a cell, not
// 2.3): each band keeps its new rows in two rows of scratch until the rows after them no longer
// read the old ones. That costs a copy of every row, and the bands meet twice a generation
// (first to copy the rows either side of them): measured, it gains from here, the grid no longer
// in cache (one thread or fifteen), and loses below (2048 x 2048 on one thread 25% slower).
constexpr std::uint64_t kGenerationsInPlaceBandCells = 1u << 23;
constexpr std::uint64_t kGenerationsInPlaceCells = 1u << 26;
// One thread fills a bit-sliced bounded grid's ring this many rows at a time, each stretch just
// before the step reads it: a stretch's rows still in the first-level cache when stepped, and
// few enough calls of the kernel (each starts by reading the rows either side again).
constexpr std::uint32_t kRingFillRows = 64;
// Reading and writing a grid is shared by the threads from this many cells.
constexpr std::uint64_t kSharedCopyCells = 1u << 18;

// Vector loads of the widest build read up to this many words past a row's last word.
constexpr std::uint32_t kWidestLanes = 8;

// The leaf tables of the kernels' multiplexer network (see kMapTreeLeaves).
std::array<std::uint8_t, kMapTreeLeaves> map_leaves(const TwoStateMap& map) {
    constexpr std::uint32_t per_leaf = 1u << kMapLeafBits;
    std::array<std::uint8_t, kMapTreeLeaves> leaves{};
    for (std::uint32_t leaf = 0; leaf < kMapTreeLeaves; ++leaf) {
        for (std::uint32_t j = 0; j < per_leaf; ++j) {
            leaves[leaf] |= static_cast<std::uint8_t>(map.next[leaf * per_leaf + j] << j);
        }
    }
    return leaves;
}

// The first cell of `count` that is not a state below `states`, or `count`. The common case,
// every cell valid, is one vectorised pass with no early exit.
std::size_t first_bad_cell(const std::uint8_t* cells, std::size_t count, std::uint32_t states) {
    std::uint8_t highest = 0;
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, cells[i]);
    if (highest < states) return count;
    return static_cast<std::size_t>(
        std::find_if(cells, cells + count, [states](std::uint8_t c) { return c >= states; }) -
        cells);
}

// Cells of 0 and 1 into `row`'s bits, 64 a word, cell x at bit x % 64 of word x / 64 (the
// words are zero on the way in), eight cells at a time.
void pack_bits(const std::uint8_t* cells, std::uint32_t width, std::uint64_t* row) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, cells + x, sizeof eight);
        row[x / 64] |= low_bits_of_bytes(eight) << (x % 64);
    }
    for (; x < width; ++x) row[x / 64] |= std::uint64_t{cells[x]} << (x % 64);
}

void check_rule(const RuleTable& rule) {
    if (rule.states < 1 || rule.states > kMaxStates) {
        throw std::invalid_argument("states is " + std::to_string(rule.states) +
                                    "; it must be from 1 to " + std::to_string(kMaxStates));
    }
    if (rule.next.size() != rule_table_entries(rule.states)) {
        throw std::invalid_argument("the rule table has " + std::to_string(rule.next.size()) +
                                    " entries; " + std::to_string(rule.states) + " states need " +
                                    std::to_string(rule_table_entries(rule.states)));
    }
}

// An explicit thread count is taken as given (up to a thread per row); one per core is trimmed
// for small grids.
unsigned participants_for(unsigned threads, std::uint32_t width, std::uint32_t height,
                          bool bit_sliced) {
    if (threads != 0) return std::min(threads, height);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t cells = std::uint64_t{width} * height;
    const std::uint64_t per_thread =
        bit_sliced ? kTwoStateCellsPerThread : kMultiStateCellsPerThread;
    const std::uint64_t useful = std::max<std::uint64_t>(1, cells / per_thread);
    return static_cast<unsigned>(std::min<std::uint64_t>({cores, height, useful}));
}

// Two-state rules of every family but trees, and Generations rules of any number of states, are
// bit-sliced; other count tables, and trees of any number of states, take a byte per cell.
bool runs_bit_sliced(const Rule& rule) {
    if (std::holds_alternative<TreeRule>(rule)) return false;
    return rule_states(rule) == 2 || std::holds_alternative<GenerationsRule>(rule);
}

// A torus's threads meet every halo_for() generations, up to 16; a thread that meets after
// every one needs several times the cells.
constexpr std::uint64_t kMeetingEveryGenerationFactor = 8;

// Generations a band runs between two meetings of the threads: the band is copied with this many
// rows of its neighbours either side, which go stale one row a generation. More generations a
// meeting costs more rows computed twice; fewer costs more meetings, and on a busy machine a
// meeting waits for every thread to be scheduled.
std::uint32_t halo_for(std::uint32_t thinnest_band) {
    return std::clamp<std::uint32_t>(thinnest_band / 16, 1, 16);
}

// Steps rows [start, end) of `in` by `generations` (at most `halo`) into the same rows of
// `out`, working on the participant's own copy `a`/`b` of the band and its halo. Rows are
// `row_size` elements; step_rows(source, target, rows, first, last) steps rows [first, last) of
// a grid of `rows` rows, which only the stale edges of the copy would see wrap round.
// The copy holds `halo` rows either side. prepare(i, y, row, copy_of) may change the copy `row`
// of grid row y before generation i (only the first, unless what it writes holds for any
// generation: a dead ring, or cells of the copy itself); copy_of(y) is the copy of grid row y.
// prepare_copy(first_y, rows, copy), when it returns true, has done prepare's work for every
// row of the copy at once (a dead ring's, the same every generation).
template <typename T, typename StepRows, typename Prepare, typename PrepareCopy>
void step_band(const T* in, T* out, std::size_t row_size, std::uint32_t height, std::uint32_t start,
               std::uint32_t end, std::uint32_t halo, std::uint32_t generations, T* a, T* b,
               const StepRows& step_rows, const Prepare& prepare, const PrepareCopy& prepare_copy) {
    const std::uint32_t rows = end - start + 2 * halo;
    const std::uint32_t first_row = (start + height - halo % height) % height;
    std::uint32_t y = first_row;
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::copy_n(in + y * row_size, row_size, a + r * row_size);
        y = y + 1 == height ? 0 : y + 1;
    }
    for (std::uint32_t i = 0; i < generations; ++i) {
        const auto copy_of = [&](std::uint32_t grid_row) {
            return a + ((grid_row + height - first_row) % height) * row_size;
        };
        if (!prepare_copy(first_row, rows, a)) {
            y = first_row;
            for (std::uint32_t r = 0; r < rows; ++r) {
                prepare(i, y, a + r * row_size, copy_of);
                y = y + 1 == height ? 0 : y + 1;
            }
        }
        step_rows(a, b, rows, i + 1, rows - i - 1);
        std::swap(a, b);
    }
    std::copy_n(a + halo * row_size, (end - start) * row_size, out + start * row_size);
}

// What step_windows asks of its caller's plan of a copy's ring.
template <typename Planned, typename Plan>
struct RingPlanner {
    Planned planned;
    Plan plan;
};
template <typename Planned, typename Plan>
RingPlanner(Planned, Plan) -> RingPlanner<Planned, Plan>;

// step_band for a band of two windows (mirrored_bands.hpp), each copied with `halo` rows either
// side into `a`/`b` one after the other and stepped as a grid of its own. Before each
// generation every row of the copy has its ring refilled from the copy itself: once a call,
// plan_ring.plan(first_rows, offsets, row_index) learns that window w's rows start at copy row
// offsets[w] with padded row first_rows[w], and padded row s lies at copy row row_index[s]
// (filled in here, `height` entries), unless plan_ring.planned() says it knows them from an
// earlier call of as many generations; then fill(copy, row_index) fills the copy's ring.
template <typename T, typename StepRows, typename PlanRing, typename Fill>
void step_windows(const T* in, T* out, std::size_t row_size, std::uint32_t height,
                  const std::array<BandWindow, 2>& windows, std::uint32_t halo,
                  std::uint32_t generations, T* a, T* b, std::int32_t* row_index,
                  const StepRows& step_rows, const PlanRing& plan_ring, const Fill& fill) {
    if (!plan_ring.planned()) {
        index_band_copy(windows, halo, height, row_index, nullptr);
        // Rows the copy does not hold are read only by rows that are stale by then.
        std::replace(row_index, row_index + height, -1, 0);
    }
    std::array<std::uint32_t, 2> first_rows{};
    std::array<std::uint32_t, 3> offsets{};
    for (std::size_t w = 0; w < 2; ++w) {
        const std::uint32_t rows = windows[w].end - windows[w].start + 2 * halo;
        first_rows[w] = (windows[w].start + height - halo % height) % height;
        offsets[w + 1] = offsets[w] + rows;
        std::uint32_t y = first_rows[w];
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::copy_n(in + y * row_size, row_size, a + (offsets[w] + r) * row_size);
            y = y + 1 == height ? 0 : y + 1;
        }
    }
    if (!plan_ring.planned()) plan_ring.plan(first_rows, offsets, row_index);
    for (std::uint32_t i = 0; i < generations; ++i) {
        fill(a, row_index);
        for (std::size_t w = 0; w < 2; ++w) {
            const std::uint32_t rows = offsets[w + 1] - offsets[w];
            step_rows(a + offsets[w] * row_size, b + offsets[w] * row_size, rows, i + 1,
                      rows - i - 1);
        }
        std::swap(a, b);
    }
    for (std::size_t w = 0; w < 2; ++w) {
        std::copy_n(a + (offsets[w] + halo) * row_size,
                    (windows[w].end - windows[w].start) * row_size,
                    out + windows[w].start * row_size);
    }
}

// Bands of a ring whose rows copy rows refill them from their own copies, which hold those rows
// fresh for 2 * depth - 1 generations fewer than the halo: worth it from 2 on. (Copies as many
// rows larger, to keep the torus's generations a meeting, measured a tenth slower at 800 x 600
// on four threads; and with fewer than 2 the bands would meet every generation with as many
// threads as the torus, which measured 0.6 of its rate for byte-per-cell rules at a thread a
// core, where fewer threads meeting every generation keep up.)
bool ring_rows_from_copies(const HaloPlan& plan, std::uint32_t halo) {
    const std::uint32_t depth = plan.depth.y;
    return !plan.all_dead && plan.rows_from_rows && depth > 0 && halo >= 2 * depth + 1;
}

std::uint32_t extra_copy_rows(const HaloPlan& plan) { return 2 * plan.depth.y - 1; }

// A byte a cell, left unwritten when made: the buffer a step writes before anything reads it
// costs no pass over fresh pages (and no page faults) until the first step.
class CellBuffer {
  public:
    void allocate(std::size_t size) {
        bytes_.reset(new std::uint8_t[size]);
        size_ = size;
    }
    std::uint8_t* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t* begin() { return bytes_.get(); }
    std::uint8_t* end() { return bytes_.get() + size_; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// Words of bit planes, left unwritten when made like CellBuffer's bytes: the stepper zeroes
// them over its threads, so that the pages are first touched by many cores at once.
class WordBuffer {
  public:
    void allocate(std::size_t size) {
        words_.reset(new std::uint64_t[size]);
        size_ = size;
    }
    std::uint64_t* data() { return words_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::uint64_t[]> words_;
    std::size_t size_ = 0;
};

}  // namespace

unsigned threads_meeting_every_generation(const Rule& rule, std::uint32_t width,
                                          std::uint32_t height) {
    if (std::holds_alternative<LargerThanLifeRule>(rule)) return 0;
    const std::uint64_t per_thread =
        (runs_bit_sliced(rule) ? kTwoStateCellsPerThread : kMultiStateCellsPerThread) *
        kMeetingEveryGenerationFactor;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t useful =
        std::max<std::uint64_t>(1, std::uint64_t{width} * height / per_thread);
    return static_cast<unsigned>(std::min<std::uint64_t>({cores, height, useful}));
}

unsigned threads_for_ring(const Rule& rule, std::uint32_t width, std::uint32_t height,
                          const HaloPlan& plan) {
    if (plan.all_dead || std::holds_alternative<LargerThanLifeRule>(rule)) return 0;
    const unsigned own = participants_for(0, width, height, runs_bit_sliced(rule));
    if (own > 1 && ring_rows_from_copies(plan, halo_for(height / own))) return 0;
    if (mirrored_bands_hold_ring(plan, height, own, mirrored_halo(height, own))) return 0;
    return threads_meeting_every_generation(rule, width, height);
}

struct CpuStepper::Grids {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t states;
    unsigned current = 0;  // which of the two buffers holds the grid

    // Bit-sliced: the layout of TwoStateJob, or of GenerationsJob when `is_generations` (with
    // two states the two are the same, one plane a row).
    bool bit_sliced = false;
    std::uint32_t words = 0;
    std::size_t stride = 0;
    GenerationsPlanes planes{};
    std::size_t row_words = 0;  // of one row, every plane
    WordBuffer bits[2];
    // Generations planes stepped in place (`bits[0]` alone): each participant's copies of the
    // rows above and below its band, then its two rows of scratch.
    bool in_place = false;
    std::vector<std::vector<std::uint64_t>> edge_rows;
    // The rule: birth and survival sets, a map's leaf tables when `is_map`, or a Generations
    // rule's sets and countdown when `is_generations`.
    BirthSurvival sets;
    bool is_map = false;
    std::array<std::uint8_t, kMapTreeLeaves> map_leaves{};
    bool is_generations = false;

    // Other numbers of states: a byte per cell, and per-thread working rows.
    // The grid and the next one; only the grid is ever read before a step has written it.
    CellBuffer cells[2];
    // A tree rule (`is_tree`), flattened (rules/rule_tree.hpp), on the same bytes.
    // Trees of fewer than 2^16 entries are kept in `narrow_tree` instead, `tree` left empty.
    bool is_tree = false;
    std::vector<std::uint32_t> tree;
    std::vector<std::uint16_t> narrow_tree;
    std::uint32_t tree_root = 0;
    std::uint32_t tree_neighbours = 8;
    std::vector<std::uint8_t> rule;
    NeighbourhoodTables tables;
    std::vector<std::vector<std::uint64_t>> column_counts;
    std::vector<std::vector<std::uint32_t>> rule_positions;

    std::vector<std::uint32_t> band_starts;
    std::uint32_t halo = 1;
    // Bands of two windows, a stretch of the lower half and its mirror image (a cross-surface's
    // ring): `halo` is then theirs, and each participant keeps where the rows lie in its copy.
    bool mirrored = false;
    // Rows of a band's copy where mirrored windows make it larger than band_rows() says, or 0.
    std::uint32_t copy_rows = 0;
    std::vector<std::vector<std::int32_t>> row_index;
    // Each participant's plan of its copy's ring (bit-sliced) or of its windows (bytes), made
    // for a call of ring_generations[p] generations (0: none yet).
    std::vector<CopyRing> copy_rings;
    std::vector<std::array<std::uint32_t, 2>> window_rows;
    std::vector<std::array<std::uint32_t, 3>> window_offsets;
    std::vector<std::uint32_t> ring_generations;
    // The ring's single cells as one thread fills them in the bit-sliced grid.
    std::vector<BitRingCell> ring_cells;
    // With more than one thread: each one's copy of its band and halo, twice over.
    std::vector<std::vector<std::uint64_t>> band_bits;
    std::vector<std::vector<std::uint8_t>> band_cells;  // empty when the bands step in place
    WorkerPool pool;

    Grids(std::uint32_t w, std::uint32_t h, std::uint32_t s, bool sliced, unsigned participants)
        : width(w), height(h), states(s), bit_sliced(sliced), pool(participants) {
        for (unsigned p = 0; p <= participants; ++p) {
            band_starts.push_back(static_cast<std::uint32_t>(std::uint64_t{h} * p / participants));
        }
        halo = halo_for(h / participants);
    }

    // Rows of one participant's copy of its band and halo.
    std::size_t band_rows() const {
        return copy_rows != 0 ? copy_rows : height / pool.participants() + 1 + 2 * halo;
    }

    std::uint64_t* row_bits(unsigned buffer, std::uint32_t y) {
        return bits[buffer].data() + y * row_words + 1;
    }
};

CpuStepper::CpuStepper(const Rule& rule, std::uint32_t width, std::uint32_t height,
                       unsigned threads)
    : width_(width), height_(height), states_(rule_states(rule)), threads_(threads) {
    if (const auto* table = std::get_if<RuleTable>(&rule)) check_rule(*table);
    if (width == 0 || height == 0) {
        throw std::invalid_argument("the grid is " + std::to_string(width) + " x " +
                                    std::to_string(height) + "; both sides must be at least 1");
    }
    if (const auto* ltl = std::get_if<LargerThanLifeRule>(&rule)) {
        larger_than_life_ = std::make_unique<LargerThanLifeStepper>(*ltl, width, height, threads);
        return;
    }
    allocate(rule, width, height, participants_for(threads, width, height, runs_bit_sliced(rule)));
    set_rule(rule);
}

void CpuStepper::allocate(const Rule& rule, std::uint32_t width, std::uint32_t height,
                          unsigned participants) {
    const std::uint32_t states = rule_states(rule);
    grids_ = std::make_unique<Grids>(width, height, states, runs_bit_sliced(rule), participants);
    Grids& g = *grids_;
    if (g.bit_sliced) {
        // Only Generations rules have planes beyond the live cells'.
        const bool generations = std::holds_alternative<GenerationsRule>(rule);
        g.planes = generations_planes(width, height, generations ? states : 2, kWidestLanes);
        g.words = g.planes.words;
        g.stride = g.planes.stride;
        g.row_words = g.planes.row_words();
        const std::uint64_t cells = std::uint64_t{width} * height;
        g.in_place = g.planes.planes > 1 && (cells / participants >= kGenerationsInPlaceBandCells ||
                                             cells >= kGenerationsInPlaceCells);
        for (unsigned buffer = 0; buffer < (g.in_place ? 1 : 2); ++buffer) {
            g.bits[buffer].allocate(g.planes.total_words());
            share_rows(0, height, [&](std::uint32_t first, std::uint32_t rows) {
                std::fill_n(g.bits[buffer].data() + first * g.row_words, rows * g.row_words, 0);
            });
        }
        if (g.in_place) {
            g.edge_rows.assign(participants, std::vector<std::uint64_t>(4 * g.row_words, 0));
        }
        // Bands that step the shared grid, in place or into the second one, need no copies.
        const bool shared = g.in_place || (g.planes.planes > 1 &&
                                           cells / participants >= kGenerationsSharedBandCells);
        if (participants > 1 && !shared) {
            g.band_bits.assign(participants,
                               std::vector<std::uint64_t>(2 * g.band_rows() * g.row_words));
        }
    } else {
        const std::size_t cells = std::size_t{width} * height;
        for (auto& buffer : g.cells) buffer.allocate(cells);
        std::fill(g.cells[0].begin(), g.cells[0].end(), 0);
        if (participants > 1 && cells / participants < kMultiStateSharedBandCells) {
            g.band_cells.assign(participants, std::vector<std::uint8_t>(2 * g.band_rows() * width));
        }
        // Count tables' index tables exist for their numbers of states only.
        if (states <= kMaxStates) g.tables = make_neighbourhood_tables(states);
        g.column_counts.assign(participants, std::vector<std::uint64_t>(width + kScratchSlack));
        g.rule_positions.assign(participants, std::vector<std::uint32_t>(width + kScratchSlack));
    }
    arrange_bands();
}

// Bands that would have to meet after every generation to read their ring from the others take
// their rows in mirrored pairs where that holds the whole ring: copies of two windows instead.
void CpuStepper::arrange_bands() {
    Grids& g = *grids_;
    const unsigned participants = g.pool.participants();
    if (g.bit_sliced && !halo_.empty()) g.ring_cells = bit_ring_cells(halo_, g.row_words);
    g.copy_rings.assign(participants, CopyRing{});
    g.ring_generations.assign(participants, 0);
    const bool copies = g.bit_sliced ? !g.band_bits.empty() : !g.band_cells.empty();
    if (!copies || halo_.empty() || halo_.all_dead) return;
    if (ring_rows_from_copies(halo_, g.halo)) return;
    const std::uint32_t halo = mirrored_halo(g.height, participants);
    if (!mirrored_bands_hold_ring(halo_, g.height, participants, halo)) return;
    g.mirrored = true;
    g.halo = halo;
    g.copy_rows = mirrored_copy_rows(g.height, participants, halo);
    allocate_band_copies();
    g.row_index.assign(participants, std::vector<std::int32_t>(g.height));
    g.window_rows.assign(participants, {});
    g.window_offsets.assign(participants, {});
}

void CpuStepper::allocate_band_copies() {
    Grids& g = *grids_;
    const unsigned participants = g.pool.participants();
    if (g.bit_sliced) {
        g.band_bits.assign(participants,
                           std::vector<std::uint64_t>(2 * g.band_rows() * g.row_words));
    } else {
        g.band_cells.assign(participants, std::vector<std::uint8_t>(2 * g.band_rows() * g.width));
    }
}

CpuStepper::~CpuStepper() = default;

// Larger than Life rules keep their grid in a stepper of their own; the grid moves out of it
// into buffers laid out for the new rule.
void CpuStepper::leave_larger_than_life(const Rule& rule) {
    std::vector<std::uint8_t> cells(std::size_t{width_} * height_);
    larger_than_life_->read_grid(cells.data());
    larger_than_life_.reset();
    allocate(rule, width_, height_,
             participants_for(threads_, width_, height_, runs_bit_sliced(rule)));
    set_grid(cells.data());
}

void CpuStepper::enter_larger_than_life(const LargerThanLifeRule& rule) {
    std::vector<std::uint8_t> cells(std::size_t{width_} * height_);
    read_grid(cells.data());
    auto stepper = std::make_unique<LargerThanLifeStepper>(rule, width_, height_, threads_);
    stepper->set_grid(cells.data());
    if (!halo_.empty()) stepper->set_ring(halo_);
    larger_than_life_ = std::move(stepper);
    grids_.reset();
}

void CpuStepper::set_rule(const Rule& rule) {
    if (rule_states(rule) != states_) {
        throw std::invalid_argument("the rule has " + std::to_string(rule_states(rule)) +
                                    " states; the grid has " + std::to_string(states_));
    }
    if (const auto* ltl = std::get_if<LargerThanLifeRule>(&rule)) {
        if (larger_than_life_) {
            larger_than_life_->set_rule(*ltl);
        } else {
            enter_larger_than_life(*ltl);
        }
        return;
    }
    if (const auto* table = std::get_if<RuleTable>(&rule)) check_rule(*table);
    if (larger_than_life_) leave_larger_than_life(rule);
    Grids& g = *grids_;
    if (runs_bit_sliced(rule) != g.bit_sliced) {
        // Count tables of more than two states and Generations rules keep their cells in
        // different layouts: the grid moves to the new one.
        std::vector<std::uint8_t> cells(std::size_t{g.width} * g.height);
        read_grid(cells.data());
        allocate(rule, g.width, g.height, g.pool.participants());
        set_grid(cells.data());
        set_rule(rule);
        return;
    }
    g.is_generations = false;
    g.is_tree = false;
    if (const auto* tree = std::get_if<TreeRule>(&rule)) {
        g.tree = flatten_tree(*tree);
        g.narrow_tree.clear();
        if (g.tree.size() < (std::size_t{1} << 16)) {
            g.narrow_tree.assign(g.tree.begin(), g.tree.end());
            g.tree.clear();
        }
        g.tree_root = morvanto::tree_root(*tree);
        g.tree_neighbours = tree->neighbours;
        g.is_tree = true;
        g.is_map = false;
        return;
    }
    if (const auto* generations = std::get_if<GenerationsRule>(&rule)) {
        g.sets = {generations->birth, generations->survival};
        g.is_generations = true;
        g.is_map = false;
        return;
    }
    if (const auto* map = std::get_if<TwoStateMap>(&rule)) {
        g.map_leaves = map_leaves(*map);
        g.is_map = true;
        return;
    }
    const auto& table = std::get<RuleTable>(rule);
    check_rule(table);
    if (g.bit_sliced) {
        g.sets = birth_survival(table);
    } else {
        g.rule = table.next;
    }
    g.is_map = false;
}

void CpuStepper::set_grid(const std::uint8_t* cells) {
    if (larger_than_life_) return larger_than_life_->set_grid(cells);
    Grids& g = *grids_;
    check_cells(cells, g.height, 0);
    g.current = 0;
    write_rows(0, g.height, cells);
}

void CpuStepper::set_rows(std::uint32_t first, std::uint32_t count, const std::uint8_t* cells) {
    if (larger_than_life_) {
        std::vector<std::uint8_t> grid(std::size_t{width_} * height_);
        larger_than_life_->read_grid(grid.data());
        std::copy_n(cells, std::size_t{count} * width_, grid.data() + std::size_t{first} * width_);
        return larger_than_life_->set_grid(grid.data());
    }
    check_cells(cells, count, first);
    write_rows(first, count, cells);
}

void CpuStepper::check_cells(const std::uint8_t* cells, std::uint32_t rows,
                             std::uint32_t first) const {
    const Grids& g = *grids_;
    const std::size_t count = std::size_t{g.width} * rows;
    if (const std::size_t i = first_bad_cell(cells, count, g.states); i < count) {
        throw std::invalid_argument(
            "cell (" + std::to_string(i % g.width) + ", " + std::to_string(first + i / g.width) +
            ") is " + std::to_string(cells[i]) + ", not a state below " + std::to_string(g.states));
    }
}

// Hands rows [first, first + count) to work(first_row, rows) in a share for each thread, or
// whole to the calling thread when they are too few cells to be worth waking the others.
void CpuStepper::share_rows(std::uint32_t first, std::uint32_t count,
                            const std::function<void(std::uint32_t, std::uint32_t)>& work) {
    Grids& g = *grids_;
    const unsigned participants = g.pool.participants();
    if (participants == 1 || std::uint64_t{count} * g.width < kSharedCopyCells) {
        return work(first, count);
    }
    g.pool.run(1, [&](unsigned p, std::uint64_t) {
        const auto share = [&](unsigned q) {
            return first + static_cast<std::uint32_t>(std::uint64_t{count} * q / participants);
        };
        if (share(p + 1) > share(p)) work(share(p), share(p + 1) - share(p));
    });
}

// Rows [first, first + count) of the current buffer from checked cells.
void CpuStepper::write_rows(std::uint32_t first, std::uint32_t count, const std::uint8_t* cells) {
    Grids& g = *grids_;
    if (!g.bit_sliced) {
        std::copy_n(cells, std::size_t{count} * g.width,
                    g.cells[g.current].data() + std::size_t{first} * g.width);
        return;
    }
    if (g.planes.planes > 1) {
        share_rows(first, count, [&](std::uint32_t y, std::uint32_t rows_count) {
            GenerationsPlanes rows = g.planes;
            rows.height = rows_count;
            pack_generations(rows, cells + std::size_t{y - first} * g.width,
                             g.bits[g.current].data() + y * g.row_words);
        });
        return;
    }
    const std::uint32_t tail = g.width % 64;
    for (std::uint32_t y = first; y < first + count; ++y) {
        std::uint64_t* row = g.row_bits(g.current, y);
        const std::uint8_t* source = cells + std::size_t{y - first} * g.width;
        std::fill(row - 1, row + g.stride - 1, 0);
        pack_bits(source, g.width, row);
        // The copies of the first and last columns that the kernels' wrap reads.
        row[g.words - 1 + (tail == 0)] |= std::uint64_t{source[0]} << tail;
        row[-1] = std::uint64_t{source[g.width - 1]} << 63;
    }
}

void CpuStepper::read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* cells) {
    if (larger_than_life_) {
        std::vector<std::uint8_t> grid(std::size_t{width_} * height_);
        larger_than_life_->read_grid(grid.data());
        std::copy_n(grid.data() + std::size_t{first} * width_, std::size_t{count} * width_, cells);
        return;
    }
    Grids& g = *grids_;
    if (!g.bit_sliced) {
        std::copy_n(g.cells[g.current].data() + std::size_t{first} * g.width,
                    std::size_t{count} * g.width, cells);
        return;
    }
    if (g.planes.planes > 1) {
        share_rows(first, count, [&](std::uint32_t y, std::uint32_t rows_count) {
            GenerationsPlanes rows = g.planes;
            rows.height = rows_count;
            unpack_generations(rows, g.bits[g.current].data() + y * g.row_words,
                               cells + std::size_t{y - first} * g.width);
        });
        return;
    }
    const KernelSet& kernels = current_kernels();
    for (std::uint32_t y = first; y < first + count; ++y) {
        kernels.unpack_two_state_row(g.row_bits(g.current, y), g.width,
                                     cells + std::size_t{y - first} * g.width);
    }
}

void CpuStepper::read_grid(std::uint8_t* cells) {
    if (larger_than_life_) return larger_than_life_->read_grid(cells);
    Grids& g = *grids_;
    if (!g.bit_sliced) {
        std::copy(g.cells[g.current].begin(), g.cells[g.current].end(), cells);
        return;
    }
    if (g.planes.planes > 1) return read_rows(0, g.height, cells);
    const KernelSet& kernels = current_kernels();
    for (std::uint32_t y = 0; y < g.height; ++y) {
        kernels.unpack_two_state_row(g.row_bits(g.current, y), g.width,
                                     cells + std::size_t{y} * g.width);
    }
}

std::optional<LiveBox> CpuStepper::live_box() {
    if (larger_than_life_) {
        std::vector<std::uint8_t> cells(std::size_t{width_} * height_);
        larger_than_life_->read_grid(cells.data());
        return live_box_of_bytes(cells.data(), width_, height_);
    }
    Grids& g = *grids_;
    if (!g.bit_sliced) return live_box_of_bytes(g.cells[g.current].data(), g.width, g.height);
    // Every plane of a row at once: a cell is not 0 when it has a bit in any of them. The bits
    // past the last column (the wrap's copy of column 0) are masked off.
    const std::uint32_t tail = g.width % 64;
    const std::uint64_t last_word_cells =
        tail == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << tail) - 1;
    std::vector<std::uint64_t> columns(g.words, 0);
    std::optional<LiveBox> box;
    for (std::uint32_t y = 0; y < g.height; ++y) {
        const std::uint64_t* row = g.row_bits(g.current, y);
        std::uint64_t any = 0;
        for (std::uint32_t p = 0; p < g.planes.planes; ++p) {
            const std::uint64_t* plane = row + p * g.stride;
            for (std::uint32_t word = 0; word + 1 < g.words; ++word) {
                columns[word] |= plane[word];
                any |= plane[word];
            }
            const std::uint64_t last = plane[g.words - 1] & last_word_cells;
            columns[g.words - 1] |= last;
            any |= last;
        }
        if (any == 0) continue;
        if (!box) box = LiveBox{y, y, 0, 0};
        box->last_row = y;
    }
    if (!box) return box;
    std::uint32_t first = 0;
    while (columns[first] == 0) ++first;
    std::uint32_t last = g.words - 1;
    while (columns[last] == 0) --last;
    box->first_column = first * 64 + static_cast<std::uint32_t>(__builtin_ctzll(columns[first]));
    box->last_column = last * 64 + 63 - static_cast<std::uint32_t>(__builtin_clzll(columns[last]));
    return box;
}

std::uint64_t CpuStepper::grid_hash() {
    if (larger_than_life_) return larger_than_life_->grid_hash();
    Grids& g = *grids_;
    if (!g.bit_sliced) {
        return hash_bytes(g.cells[g.current].data(), g.cells[g.current].size());
    }
    if (g.planes.planes > 1) return hash_generations(g.planes, g.bits[g.current].data());
    // The cells of each row only: the bits past the last column hold the wrap's copy of column
    // 0, and the words after them are spare.
    const std::uint32_t tail = g.width % 64;
    const std::uint64_t last_word_cells =
        tail == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << tail) - 1;
    WordHasher hasher;
    for (std::uint32_t y = 0; y < g.height; ++y) {
        const std::uint64_t* row = g.row_bits(g.current, y);
        for (std::uint32_t word = 0; word + 1 < g.words; ++word) hasher.add(row[word]);
        hasher.add(row[g.words - 1] & last_word_cells);
    }
    return hasher.digest();
}

void CpuStepper::set_halo(const std::vector<HaloRun>& runs, HaloDepth depth) {
    halo_ = make_halo_plan(runs, depth, height_);
    if (larger_than_life_) larger_than_life_->set_ring(halo_);
    if (grids_) arrange_bands();
}

void CpuStepper::step(std::uint64_t generations) {
    if (larger_than_life_) return larger_than_life_->step(generations);
    Grids& g = *grids_;
    const bool bounded = !halo_.empty();
    // The ring of a row of the grid in `buffer`, written into `row` (the row itself, or its copy
    // in a band). Only live cells count in a Generations rule: its countdown planes need none.
    const auto fill_row = [&](unsigned buffer, std::uint32_t y, auto* row) {
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(row)>, std::uint64_t>) {
            fill_bit_row(halo_, y, g.bits[buffer].data() + 1, g.row_words, g.width, row + 1);
        } else {
            fill_byte_row(halo_, y, g.cells[buffer].data(), g.width, row);
        }
    };
    const KernelSet& kernels = current_kernels();
    const TwoStateJob two_state{nullptr,      nullptr,         g.width,
                                g.height,     g.words,         g.stride,
                                g.sets.birth, g.sets.survival, g.map_leaves.data()};
    const auto step_two_state_rows =
        g.is_map ? kernels.step_two_state_map_rows : kernels.step_two_state_rows;
    const GenerationsJob generations_job{
        nullptr,     nullptr,         g.width,      g.height,        g.words,     g.stride,
        g.row_words, g.planes.planes, g.sets.birth, g.sets.survival, g.states - 2};
    const MultiStateJob multi_state{
        nullptr,        nullptr,          g.width,
        g.height,       g.rule.data(),    g.is_tree ? 0 : max_index(g.states),
        g.tables.base,  g.tables.entries, g.tables.count,
        g.tables.terms, g.states};
    // Steps rows [first, last) of a grid of `rows` rows from `source` into `target`.
    const auto step_bits = [&](const std::uint64_t* source, std::uint64_t* target,
                               std::uint32_t rows, std::uint32_t first, std::uint32_t last) {
        if (g.is_generations) {
            GenerationsJob job = generations_job;
            job.source = source;
            job.target = target;
            job.height = rows;
            kernels.step_generations_rows(job, first, last);
            return;
        }
        TwoStateJob job = two_state;
        job.source = source;
        job.target = target;
        job.height = rows;
        step_two_state_rows(job, first, last);
    };
    const auto step_cells = [&](unsigned participant) {
        return [&, participant](const std::uint8_t* source, std::uint8_t* target,
                                std::uint32_t rows, std::uint32_t first, std::uint32_t last) {
            if (g.is_tree) {
                const TreeJob job{source,
                                  target,
                                  g.width,
                                  rows,
                                  g.tree.empty() ? nullptr : g.tree.data(),
                                  g.narrow_tree.empty() ? nullptr : g.narrow_tree.data(),
                                  g.tree_root,
                                  g.tree_neighbours};
                kernels.step_tree_rows(job, first, last);
                return;
            }
            MultiStateJob job = multi_state;
            job.source = source;
            job.target = target;
            job.height = rows;
            const MultiStateScratch scratch{g.column_counts[participant].data(),
                                            g.rule_positions[participant].data()};
            kernels.step_multi_state_rows(job, scratch, first, last);
        };
    };

    if (g.in_place) {
        // A bounded grid's ring is filled first (as below); then each band copies the rows
        // either side of it, which the bands next to it overwrite in the step that follows.
        const std::uint64_t passes = bounded ? 3 : 2;
        std::uint64_t* grid = g.bits[0].data();
        g.pool.run(generations * passes, [&](unsigned p, std::uint64_t pass) {
            const std::uint32_t start = g.band_starts[p];
            const std::uint32_t end = g.band_starts[p + 1];
            std::uint64_t* edges = g.edge_rows[p].data();
            const std::uint64_t phase = pass % passes + (bounded ? 0 : 1);
            if (phase == 0) {
                for (std::uint32_t y = start; y < end; ++y) {
                    if (halo_.fills(y)) fill_row(0, y, grid + y * g.row_words);
                }
            } else if (phase == 1) {
                const std::uint32_t above = (start == 0 ? g.height : start) - 1;
                const std::uint32_t below = end == g.height ? 0 : end;
                std::copy_n(grid + above * g.row_words, g.row_words, edges);
                std::copy_n(grid + below * g.row_words, g.row_words, edges + g.row_words);
            } else {
                GenerationsJob job = generations_job;
                job.source = grid;
                job.target = grid;
                job.row_above = edges;
                job.row_below = edges + g.row_words;
                job.rolling = edges + 2 * g.row_words;
                kernels.step_generations_rows(job, start, end);
            }
        });
        return;
    }

    if (g.pool.participants() == 1) {
        // A bit-sliced bounded grid's ring is filled a stretch of rows at a time, just before
        // the step reads them (the step of rows [first, last) reads rows first - 1 to last, and
        // the top row for the bottom one).
        // Stretches are taken from both ends in turn, inwards: a ring that copies the rows at
        // the other end (a cross-surface's) then reads rows that the next stretch's step reads
        // too. Filled rows are those below `low` and from `high` on.
        const bool by_stretches = bounded && g.bit_sliced;
        const std::uint32_t stretch = by_stretches ? kRingFillRows : g.height;
        const std::uint32_t h = g.height;
        for (std::uint64_t n = 0; n < generations; ++n) {
            const unsigned from = g.current;
            std::uint64_t* bits = g.bits[from].data() + 1;
            std::uint32_t low = 0;
            std::uint32_t high = h;
            const auto fill = [&](std::uint32_t first, std::uint32_t last) {
                fill_bit_halo_rows(halo_, g.ring_cells, first, last, bits, g.row_words, g.width);
            };
            if (by_stretches) {
                fill(h - 1, h);
                high = h - 1;
            } else if (bounded) {
                fill_byte_halo(halo_, g.cells[from].data(), g.width);
            }
            const auto step_rows = [&](std::uint32_t first, std::uint32_t last) {
                if (g.bit_sliced) {
                    step_bits(g.bits[from].data(), g.bits[from ^ 1u].data(), h, first, last);
                } else {
                    step_cells(0)(g.cells[from].data(), g.cells[from ^ 1u].data(), h, first, last);
                }
            };
            std::uint32_t bottom = 0;
            std::uint32_t top = h;
            while (bottom < top) {
                const std::uint32_t last = std::min(top, bottom + stretch);
                if (by_stretches && low < high) {
                    const std::uint32_t upto = std::min(last + 1, high);
                    if (upto > low) fill(low, upto);
                    low = std::max(low, upto);
                }
                step_rows(bottom, last);
                bottom = last;
                if (bottom >= top) break;
                const std::uint32_t first = top - std::min(top - bottom, stretch);
                if (by_stretches && low < high) {
                    const std::uint32_t from_row = std::max(first - 1, low);
                    if (from_row < high) fill(from_row, high);
                    high = std::min(high, from_row);
                }
                step_rows(first, top);
                top = first;
            }
            g.current ^= 1u;
        }
        return;
    }

    if (g.bit_sliced ? g.band_bits.empty() : g.band_cells.empty()) {
        // Large bands step in place, one generation between meetings: each reads the rows
        // either side of its band from the shared grid, which no one writes that generation.
        // A bounded grid's ring is filled first, each band its own rows' ring from cells that
        // no one writes then, with a meeting between the filling and the step. A dead ring needs
        // no cell of the grid: each band kills its rows' ring in the grid it has just written,
        // and the threads meet once a generation, as on the torus.
        const bool own_ring = bounded && halo_.all_dead;
        const std::uint64_t passes = bounded && !own_ring ? 2 : 1;
        const auto fill_band = [&](unsigned buffer, std::uint32_t start, std::uint32_t end) {
            for (std::uint32_t y = start; y < end; ++y) {
                if (!halo_.fills(y)) continue;
                if (g.bit_sliced) {
                    fill_row(buffer, y, g.bits[buffer].data() + y * g.row_words);
                } else {
                    fill_row(buffer, y, g.cells[buffer].data() + std::size_t{y} * g.width);
                }
            }
        };
        if (own_ring) fill_band(g.current, 0, g.height);
        g.pool.run(generations * passes, [&](unsigned p, std::uint64_t pass) {
            const std::uint64_t generation = pass / passes;
            const unsigned from = static_cast<unsigned>((g.current + generation) & 1u);
            const std::uint32_t start = g.band_starts[p];
            const std::uint32_t end = g.band_starts[p + 1];
            if (bounded && !own_ring && pass % passes == 0) return fill_band(from, start, end);
            if (g.bit_sliced) {
                step_bits(g.bits[from].data(), g.bits[from ^ 1u].data(), g.height, start, end);
            } else {
                step_cells(p)(g.cells[from].data(), g.cells[from ^ 1u].data(), g.height, start,
                              end);
            }
            if (own_ring) fill_band(from ^ 1u, start, end);
        });
        g.current = static_cast<unsigned>((g.current + generations) & 1u);
        return;
    }

    if (g.mirrored) {
        const std::uint32_t per_round = g.halo;
        const std::uint64_t rounds = (generations + per_round - 1) / per_round;
        const unsigned participants = g.pool.participants();
        g.pool.run(rounds, [&](unsigned p, std::uint64_t round) {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(per_round, generations - round * per_round));
            const unsigned from = static_cast<unsigned>((g.current + round) & 1u);
            const auto windows = mirrored_band(g.height, participants, p);
            std::int32_t* row_index = g.row_index[p].data();
            if (g.bit_sliced) {
                std::uint64_t* a = g.band_bits[p].data();
                CopyRing& ring = g.copy_rings[p];
                const RingPlanner plan_ring{
                    [&] { return g.ring_generations[p] == n; },
                    [&](const auto& first_rows, const auto& offsets, const std::int32_t* index) {
                        ring = CopyRing{};
                        for (std::size_t w = 0; w < 2; ++w) {
                            plan_copy_ring(halo_, first_rows[w], offsets[w],
                                           offsets[w + 1] - offsets[w], g.height, index, ring);
                        }
                        g.ring_generations[p] = n;
                    }};
                const auto fill = [&](std::uint64_t* copy, const std::int32_t* index) {
                    fill_copy_ring(halo_, ring, copy + 1, g.row_words, index, g.width);
                };
                step_windows(g.bits[from].data(), g.bits[from ^ 1u].data(), g.row_words, g.height,
                             windows, n, n, a, a + g.band_rows() * g.row_words, row_index,
                             step_bits, plan_ring, fill);
            } else {
                std::uint8_t* a = g.band_cells[p].data();
                const RingPlanner plan_ring{
                    [&] { return g.ring_generations[p] == n; },
                    [&](const auto& first_rows, const auto& offsets, const std::int32_t*) {
                        g.window_rows[p] = first_rows;
                        g.window_offsets[p] = offsets;
                        g.ring_generations[p] = n;
                    }};
                const auto fill = [&](std::uint8_t* copy, const std::int32_t* index) {
                    const auto& offsets = g.window_offsets[p];
                    for (std::size_t w = 0; w < 2; ++w) {
                        fill_byte_copy_rows(halo_, g.window_rows[p][w], offsets[w + 1] - offsets[w],
                                            g.height, copy + offsets[w] * g.width, g.width, copy,
                                            index);
                    }
                };
                step_windows(g.cells[from].data(), g.cells[from ^ 1u].data(), std::size_t{g.width},
                             g.height, windows, n, n, a, a + g.band_rows() * g.width, row_index,
                             step_cells(p), plan_ring, fill);
            }
        });
        g.current = static_cast<unsigned>((g.current + rounds) & 1u);
        return;
    }

    // A ring filled from the whole grid holds for one generation: bounded grids meet after each,
    // but for a dead ring, which each band rewrites in its copy before every generation, and for
    // ring rows copied from rows: the first band's copy wraps round to the last rows and the last
    // band's to the first, so each refills its ring rows from its own copy, for as long as the
    // rows they copy stay fresh there (2 * depth - 1 generations short of the halo).
    const bool ring_from_copy = bounded && ring_rows_from_copies(halo_, g.halo);
    const auto band_halo_of = [&](std::uint32_t generations_this_round) {
        return ring_from_copy ? generations_this_round + extra_copy_rows(halo_)
                              : generations_this_round;
    };
    const std::uint32_t per_round = !bounded || halo_.all_dead ? g.halo
                                    : ring_from_copy           ? g.halo - extra_copy_rows(halo_)
                                                               : 1;
    const std::uint64_t rounds = (generations + per_round - 1) / per_round;
    g.pool.run(rounds, [&](unsigned p, std::uint64_t round) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(per_round, generations - round * per_round));
        const unsigned from = static_cast<unsigned>((g.current + round) & 1u);
        const std::uint32_t start = g.band_starts[p];
        const std::uint32_t end = g.band_starts[p + 1];
        const auto prepare = [&](std::uint32_t generation, std::uint32_t y, auto* row,
                                 const auto& copy_of) {
            if (!bounded || !halo_.fills(y)) return;
            if (ring_from_copy && halo_.source_row[y] >= 0) {
                const auto* source = copy_of(static_cast<std::uint32_t>(halo_.source_row[y]));
                if constexpr (std::is_same_v<std::remove_pointer_t<decltype(row)>, std::uint64_t>) {
                    fill_bit_row_from(halo_, y, source + 1, g.width, row + 1);
                } else {
                    fill_byte_row_from(halo_, y, source, row);
                }
            } else if (generation == 0 || halo_.all_dead || ring_from_copy) {
                fill_row(from, y, row);
            }
        };
        const bool dead_ring = bounded && halo_.all_dead;
        const auto prepare_copy = [&](std::uint32_t first_y, std::uint32_t rows, auto* copy) {
            if (!dead_ring) return false;
            if constexpr (std::is_same_v<std::remove_pointer_t<decltype(copy)>, std::uint64_t>) {
                // The same copy rows every call of as many generations: planned once.
                CopyRing& ring = g.copy_rings[p];
                if (g.ring_generations[p] != n) {
                    ring = CopyRing{};
                    plan_copy_ring(halo_, first_y, 0, rows, g.height, nullptr, ring);
                    g.ring_generations[p] = n;
                }
                fill_copy_ring(halo_, ring, copy + 1, g.row_words, nullptr, g.width);
            } else {
                fill_byte_copy_rows(halo_, first_y, rows, g.height, copy, g.width, nullptr,
                                    nullptr);
            }
            return true;
        };
        if (g.bit_sliced) {
            std::uint64_t* a = g.band_bits[p].data();
            step_band(g.bits[from].data(), g.bits[from ^ 1u].data(), g.row_words, g.height, start,
                      end, band_halo_of(n), n, a, a + g.band_rows() * g.row_words, step_bits,
                      prepare, prepare_copy);
        } else {
            std::uint8_t* a = g.band_cells[p].data();
            step_band(g.cells[from].data(), g.cells[from ^ 1u].data(), std::size_t{g.width},
                      g.height, start, end, band_halo_of(n), n, a, a + g.band_rows() * g.width,
                      step_cells(p), prepare, prepare_copy);
        }
    });
    g.current = static_cast<unsigned>((g.current + rounds) & 1u);
}

std::string CpuStepper::device() const {
    if (larger_than_life_) return larger_than_life_->device();
    const unsigned n = threads();
    return std::string(current_kernels().description) + ", " + std::to_string(n) +
           (n == 1 ? " thread" : " threads");
}

unsigned CpuStepper::threads() const {
    return larger_than_life_ ? larger_than_life_->threads() : grids_->pool.participants();
}

}  // namespace morvanto::cpu
