#pragma once

#include <cstdint>
#include <vector>

namespace morvanto::gpu {

// What one run simulates; the vectors belong to the caller and outlive the run.
struct SimulationSetup {
    const std::vector<std::uint32_t>& rule;
    std::uint32_t states;
    std::uint32_t width;
    std::uint32_t height;
    const std::vector<std::uint32_t>& input;
};

// Rejects, before any window opens, every setup the GPU cannot compute exactly: a number of
// states outside 1 ... 14, a rule table too short or holding an entry that is no state, a
// starting grid with a cell that is no state, a grid of more cells than 32 bits count. Throws
// std::invalid_argument naming the field, the value and its position.
void validate(const SimulationSetup& setup);

// Rejects, once GL is up, a grid side larger than the driver's textures allow.
void validate_grid_fits(const SimulationSetup& setup, std::int32_t max_texture_size);

}  // namespace morvanto::gpu
