#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/packed_layout.hpp"

namespace morvanto::gpu {

// A packed grid on the GPU: two RGBA32UI textures, each the only colour attachment of its
// framebuffer, one holding the current generation and the other receiving the next. Both wrap
// (repeat) on both axes: a texel's neighbours across the grid's edge are found by the sampler.
// Every member is called with the owning context current.
class PackedGrid {
  public:
    // Throws std::runtime_error when the driver cannot draw into the textures.
    explicit PackedGrid(const PackedLayout& layout);
    ~PackedGrid();
    PackedGrid(const PackedGrid&) = delete;
    PackedGrid& operator=(const PackedGrid&) = delete;

    const PackedLayout& layout() const { return layout_; }

    void set_cells(const std::uint8_t* cells);
    void read_cells(std::uint8_t* cells);

    // The texture of the current generation.
    std::uint32_t current_texture() const { return textures_[current_]; }
    // Binds the other texture's framebuffer for drawing the next generation into.
    void bind_next_target() const;
    // After the draw: the next generation becomes the current one.
    void swap() { current_ = 1 - current_; }

  private:
    PackedLayout layout_;
    std::array<std::uint32_t, 2> textures_{};
    std::array<std::uint32_t, 2> framebuffers_{};
    int current_ = 0;
    std::vector<std::uint32_t> words_;  // staging for uploads and readbacks
};

}  // namespace morvanto::gpu
