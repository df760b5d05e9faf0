#pragma once

#include <cstddef>
#include <cstdint>

namespace morvanto::engine {

// A 64-bit digest of a grid's cells, for telling a repeated grid from a new one. Four
// independent lanes keep the multiplier busy on every 32 bytes, which keeps the hash of a
// small grid well below the cost of the step that produced it; the final mix spreads every
// input bit over the whole digest, so two different grids collide with a chance of about 2^-64.
std::uint64_t hash_grid(const std::uint8_t* cells, std::size_t count);

}  // namespace morvanto::engine
