#pragma once

#include <cstdint>
#include <vector>

namespace morvanto {

// One automaton: its rule table, number of states and grid size, the caller's starting grid and
// the generation read back at the end of the last counted run. Grids are row by row, row 0 first.
class Automata {
  public:
    Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states);
    Automata(const std::vector<std::uint32_t>& rule, std::uint32_t states, std::uint32_t sim_width,
             std::uint32_t sim_height);

    // Runs until the window is closed.
    std::int32_t run();
    // Computes iterations - 1 generations (none for 0 and 1), then reads the last into `output`;
    // a negative count runs until the window is closed.
    std::int32_t run(std::int32_t iterations);

    std::vector<std::uint32_t> rule;
    std::uint32_t states;
    std::uint32_t sim_width;
    std::uint32_t sim_height;
    std::vector<std::uint32_t> output;
    std::vector<std::uint32_t> input;
};

}  // namespace morvanto
