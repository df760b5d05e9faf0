#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/ring_segments.hpp"
#include "rules/topology.hpp"

namespace morvanto::gpu {

class ShaderProgram;

// The ring of a padded grid kept one cell per R8UI texel (engine/bounded_backend.hpp), kept
// where the grid lives, in two ways:
// - fill(): one point per ring texel, drawn twice. The first draw gathers every ring cell's
//   source into a small scratch texture, the second writes the scratch into the ring; a draw
//   never reads the texture it writes, as GL requires. Sources are always cells of the grid
//   itself, never of the ring, so one gather sees the whole generation. Needed only when the
//   ring is not the grid's yet (a new grid, a new ring).
// - draw_step(): while stepping, the ring of the next generation is that generation's
//   cells it stands for, so the step's own fragment stage, run at the source cell and drawn at
//   the ring cell, writes it in the step's framebuffer: no switch of framebuffer, which llvmpipe
//   pays for with a flush. The ring is drawn as one thin quad per segment (ring_segments.hpp),
//   a few dozen primitives where one point per cell was thousands that llvmpipe sets up one by
//   one. Each fragment finds its source cell in the quad's interpolated coordinates
//   (ring_step_vertex_source): TexCoords, normalised, for the stages that read around it, and
//   SourceCell, in texels, for those that fetch by integer coordinates. The step itself then
//   draws the interior only, under a scissor box, and the dead cells of the ring keep the 0
//   that fill() gave them.
extern const char* const ring_step_vertex_source;

struct ScissorBox {
    std::int32_t x, y, width, height;
};

class ByteHaloFill {
  public:
    // `runs` in the grid's coordinates (halo_runs), the texture padded_width x padded_height.
    ByteHaloFill(const std::vector<HaloRun>& runs, HaloDepth depth, std::uint32_t padded_width,
                 std::uint32_t padded_height);
    ~ByteHaloFill();
    ByteHaloFill(const ByteHaloFill&) = delete;
    ByteHaloFill& operator=(const ByteHaloFill&) = delete;

    // Rewrites the whole ring of `texture`, the colour attachment of `framebuffer`. Leaves the GL's
    // program, vertex array, viewport, framebuffer and unit 0's texture changed.
    void fill(std::uint32_t texture, std::uint32_t framebuffer) const;
    // The first time it is called: fill() on both of a kernel's ping-pong targets, so that from
    // then on the ring step writes the live ring cells, nothing writes the dead ones, and a grid
    // set later brings its own filled ring. Later calls do nothing.
    void fill_targets_once(const std::array<std::uint32_t, 2>& textures,
                           const std::array<std::uint32_t, 2>& framebuffers);
    // One generation's draws into the bound framebuffer, whose viewport is the padded grid: the
    // offscreen quad with `step` (in use, its uniforms set) over the interior only, then the ring
    // with `ring_program` (the step's fragment stage on ring_step_vertex_source, its uniforms
    // set). Leaves `step` in use and the offscreen quad bound, as they were.
    void draw_step(const ShaderProgram& step, const ShaderProgram& ring_program) const;

  private:
    // The ring alone, as draw_step() draws it. Leaves the program and the vertex array changed.
    void draw_ring_step(const ShaderProgram& ring_program) const;
    void release();
    void make_ring_quads(const std::vector<RingSegment>& segments);

    std::uint32_t padded_width_;
    std::uint32_t padded_height_;
    ScissorBox interior_;
    std::uint32_t points_ = 0;
    std::uint32_t quad_vertices_ = 0;
    std::uint32_t quad_buffer_ = 0;
    std::uint32_t quad_vertex_array_ = 0;
    std::uint32_t scratch_width_ = 1;
    std::uint32_t scratch_height_ = 1;
    std::uint32_t buffer_ = 0;
    std::uint32_t vertex_array_ = 0;
    std::uint32_t scratch_ = 0;
    std::uint32_t scratch_framebuffer_ = 0;
    bool targets_filled_ = false;
};

}  // namespace morvanto::gpu
