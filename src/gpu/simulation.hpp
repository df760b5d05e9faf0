#pragma once

#include <cstdint>
#include <vector>

#include "gpu/simulation_setup.hpp"

namespace morvanto::gpu {

// Opens the window, steps the automaton one generation per frame and shows it, until the window
// is closed (close control or Escape) or, for iterations >= 0, until the count runs out: then the
// last generation shown is read back into `output`. A negative count runs until closed.
// Returns 0, or -1 when no window or GL context could be had. Invalid setups throw
// std::invalid_argument before anything opens.
std::int32_t run_simulation(const SimulationSetup& setup, std::int32_t iterations,
                            std::vector<std::uint32_t>& output);

}  // namespace morvanto::gpu
