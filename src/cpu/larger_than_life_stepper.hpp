#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cpu/halo_fill.hpp"
#include "rules/larger_than_life_rule.hpp"

namespace morvanto::cpu {

// A grid of one byte per cell on a torus, stepped by a Larger than Life rule on the processor's
// cores. A cell's count is a sum over the rectangles of equal weight that make up the
// neighbourhood (count_rectangles), each kept as a window that slides down the rows: a row costs
// a few reads of running sums per rectangle, so the box costs the same at every range and a
// shape whose rows are runs costs at most a rectangle per row. The shape may wrap over a torus
// smaller than it; a cell is then counted as often as the shape covers it.
class LargerThanLifeStepper {
  public:
    // threads: 0 for one per core. Throws std::invalid_argument for an empty grid.
    LargerThanLifeStepper(const LargerThanLifeRule& rule, std::uint32_t width, std::uint32_t height,
                          unsigned threads);
    ~LargerThanLifeStepper();
    LargerThanLifeStepper(const LargerThanLifeStepper&) = delete;
    LargerThanLifeStepper& operator=(const LargerThanLifeStepper&) = delete;

    // width * height bytes, row 0 first, each a state below the rule's number of states
    // (std::invalid_argument otherwise, naming the first bad cell; the grid is then unchanged).
    void set_grid(const std::uint8_t* cells);
    void read_grid(std::uint8_t* cells) const;
    std::uint64_t grid_hash() const;
    // Another rule with the same number of states; the grid stays.
    void set_rule(const LargerThanLifeRule& rule);
    void step(std::uint64_t generations);
    // For a grid that is another one padded by a ring (halo_fill.hpp): from now on each step
    // keeps that ring, and computes only the cells inside it. An empty plan goes back to the
    // torus.
    void set_ring(const HaloPlan& plan);
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::string device() const;
    unsigned threads() const;

  private:
    struct Grids;
    std::unique_ptr<Grids> grids_;
};

}  // namespace morvanto::cpu
