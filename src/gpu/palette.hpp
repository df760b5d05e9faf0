#pragma once

#include <array>
#include <cstdint>

namespace morvanto::gpu {

// Red, green and blue of states 0 to 13. The palette texture is made from this table and the
// step shader compiles the same colours into its text, so the two can never disagree.
constexpr std::array<std::uint8_t, 42> state_palette = {
    20,  20,  20,   // 0
    255, 255, 255,  // 1
    255, 20,  20,   // 2
    20,  30,  60,   // 3
    40,  45,  80,   // 4
    80,  67,  100,  // 5
    160, 100, 120,  // 6
    64,  150, 140,  // 7
    128, 225, 160,  // 8
    0,   81,  180,  // 9
    0,   121, 200,  // 10
    0,   181, 220,  // 11
    0,   15,  240,  // 12
    0,   22,  4,    // 13
};

}  // namespace morvanto::gpu
