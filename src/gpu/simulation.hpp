#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/simulation_setup.hpp"

namespace morvanto::gpu {

// Opens the window, steps the automaton one generation per frame and shows it, until the window
// is closed (close control or Escape) or, for iterations >= 0, until the count runs out: then the
// last generation shown is read back into `output`. A negative count runs until closed.
// Returns 0, or -1 when no window or GL context could be had.
//
// An invalid setup throws std::invalid_argument before any window opens, except a grid side
// above the driver's texture limit: that limit is known only from a context, so that check
// comes once the window is open, and the window closes again before the error leaves.
//
// `between_frames` is called before each generation is computed; whatever it throws (an
// interruption, say) ends the run with the window closed and `output` unchanged. A run started
// while another is in progress on the same thread throws std::runtime_error.
std::int32_t run_simulation(const SimulationSetup& setup, std::int32_t iterations,
                            std::vector<std::uint32_t>& output,
                            const std::function<void()>& between_frames = {});

}  // namespace morvanto::gpu
