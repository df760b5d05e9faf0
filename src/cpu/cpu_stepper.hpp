#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu/halo_fill.hpp"
#include "cpu/live_box.hpp"
#include "rules/rule.hpp"
#include "rules/topology.hpp"

namespace morvanto::cpu {

class LargerThanLifeStepper;

// A grid on a torus stepped on the processor's cores and vector units. Two-state rules, count
// tables and maps alike, run bit-sliced (64 cells per lane word), and so do Generations rules of
// any number of states (their dying cells' countdown in further bit planes); count tables of 1 or
// 3 to 14 states run on one byte per cell with table look-ups. The instruction set is the one
// current_kernels() names at each step, and the work is shared by a thread per core (or `threads`)
// over bands of rows; small grids use fewer threads, as waking a thread would cost more than the
// step. Larger than Life rules run on their own stepper (larger_than_life_stepper.hpp), which a
// grid moves to and from when set_rule changes family.
class CpuStepper {
  public:
    // threads: 0 for one per core. Throws std::invalid_argument for an empty grid, a rule table
    // whose size does not match its number of states, or a family it has no kernel for.
    CpuStepper(const Rule& rule, std::uint32_t width, std::uint32_t height, unsigned threads);
    ~CpuStepper();
    CpuStepper(const CpuStepper&) = delete;
    CpuStepper& operator=(const CpuStepper&) = delete;

    // width * height bytes, row 0 first, each a state below the rule's number of states
    // (std::invalid_argument otherwise, naming the first bad cell; the grid is then unchanged).
    void set_grid(const std::uint8_t* cells);
    void read_grid(std::uint8_t* cells);
    // Rows [first, first + count) alone (the caller keeps them inside the grid), width bytes
    // each; set_rows checks the cells as set_grid does.
    void read_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* cells);
    void set_rows(std::uint32_t first, std::uint32_t count, const std::uint8_t* cells);
    // The rows and columns that hold every cell not in state 0, found where the cells live
    // (a pass over the words of a bit-sliced grid), with no copy of the grid: nullopt when every
    // cell is 0.
    std::optional<LiveBox> live_box();
    // A 64-bit digest of the cells, computed on the grid where it lives: equal grids give equal
    // digests, different ones collide with a chance of about 2^-64. Cheaper than read_grid, for
    // telling a repeated grid from a new one.
    std::uint64_t grid_hash();
    // Another rule with the same number of states, of either family; the grid stays.
    void set_rule(const Rule& rule);
    void step(std::uint64_t generations);

    // For a grid that is another one padded by a ring `depth` deep (halo_fill.hpp):
    // from now on, before each generation, that ring is rewritten from the cells inside it as
    // the runs say, in whatever layout the rule keeps them, each thread filling its own rows.
    void set_halo(const std::vector<HaloRun>& runs, HaloDepth depth);

    // The instruction set and thread count, e.g. "AVX-512, 2 threads".
    std::string device() const;
    unsigned threads() const;

  private:
    struct Grids;
    // Makes the buffers of a grid of this rule's layout, empty.
    void allocate(const Rule& rule, std::uint32_t width, std::uint32_t height,
                  unsigned participants);
    void check_cells(const std::uint8_t* cells, std::uint32_t rows, std::uint32_t first) const;
    void write_rows(std::uint32_t first, std::uint32_t count, const std::uint8_t* cells);
    void share_rows(std::uint32_t first, std::uint32_t count,
                    const std::function<void(std::uint32_t, std::uint32_t)>& work);
    void enter_larger_than_life(const LargerThanLifeRule& rule);
    void arrange_bands();
    void allocate_band_copies();
    void leave_larger_than_life(const Rule& rule);

    std::unique_ptr<Grids> grids_;  // null while a Larger than Life rule runs
    std::unique_ptr<LargerThanLifeStepper> larger_than_life_;
    HaloPlan halo_;  // empty on the torus
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t states_;
    unsigned threads_;
};

// The threads to ask a CpuStepper for, for a grid whose threads must meet after every
// generation (a bounded grid's: its ring is filled from the whole grid each time) rather than
// after every few as on the torus: each thread's share of a generation must then be larger to
// be worth the meeting. 0 (the stepper's own choice) for Larger than Life rules, whose
// generations are long.
unsigned threads_meeting_every_generation(const Rule& rule, std::uint32_t width,
                                          std::uint32_t height);

// The threads to ask a CpuStepper for, for a grid padded by this ring: the stepper's own choice
// (0) where its bands can run several generations between two meetings with their own ring (a
// dead one, or ring rows copied from rows with bands thick enough), else
// threads_meeting_every_generation.
unsigned threads_for_ring(const Rule& rule, std::uint32_t width, std::uint32_t height,
                          const HaloPlan& plan);

}  // namespace morvanto::cpu
