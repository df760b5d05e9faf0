#pragma once

#include <cstdint>

#include "gpu/packed_layout.hpp"
#include "gpu/shader_program.hpp"

namespace morvanto::gpu {

// What part of the grid a picture shows. Pixel (px, py) of the viewport, counted from its
// lower left corner, shows the cell at (pan_x + px / zoom, pan_y + py / zoom), wrapped round the
// torus: zoom is pixels per cell (below 1 shows several cells per pixel, one of them), pan the
// cell at the lower left corner. Row 0 of the grid is at the bottom.
struct ViewTransform {
    float zoom = 1.0f;
    float pan_x = 0.0f;
    float pan_y = 0.0f;
};

// Draws a packed grid (a PackedLayout texture, as the packed step kernels keep it) in the fixed
// state colours into the bound framebuffer's viewport, unpacking every pixel's cell in the
// fragment shader: nothing is unpacked or copied on the CPU, so a viewer or a recording shows a
// generation for the price of one draw. GL objects belong to a context: make the painter with
// the context current that it will draw in, and keep it with that context.
class PackedGridPainter {
  public:
    // Throws std::runtime_error when the driver cannot build the program.
    PackedGridPainter();
    ~PackedGridPainter();
    PackedGridPainter(const PackedGridPainter&) = delete;
    PackedGridPainter& operator=(const PackedGridPainter&) = delete;

    // `texture`: RGBA32UI in `layout`. Uses texture unit 0 and the viewport as set.
    void draw(std::uint32_t texture, const PackedLayout& layout, const ViewTransform& view) const;

  private:
    ShaderProgram program_;
    std::uint32_t quad_ = 0;
};

}  // namespace morvanto::gpu
