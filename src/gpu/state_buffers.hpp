#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace morvanto::gpu {

// Two framebuffers that ping-pong generations: framebuffer i writes state texture i as colour
// attachment 1 and the shared screen texture as colour attachment 0.
struct StateBuffers {
    std::array<std::uint32_t, 2> framebuffers;
    std::array<std::uint32_t, 2> state_textures;
};

// State texture 0 receives the starting grid: `input` when it holds exactly width x height cells,
// a random grid of `states` states otherwise. State texture 1 starts empty.
StateBuffers make_framebuffers(std::uint32_t screen_texture,
                               const std::vector<std::uint32_t>& input, std::uint32_t states,
                               std::uint32_t width, std::uint32_t height);

}  // namespace morvanto::gpu
