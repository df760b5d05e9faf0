#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/shader_program.hpp"
#include "rules/topology.hpp"

namespace morvanto::gpu {

// The ring of a padded grid (engine/bounded_backend.hpp) in the packed Generations layout, one
// cell deep, kept on the device by the step itself. The step writes the ring's cells 0; then,
// in the same framebuffer with the logic operation OR, one quad per run of live ring cells writes
// the next generation of the grid cells the run stands for (gpu/generations_shaders.hpp). No
// draw reads what another draw of the generation wrote, so llvmpipe keeps them in one scene. A
// dead ring (a plane's) needs no quad at all.
class GenerationsRing {
  public:
    // `runs` in the grid's coordinates (halo_runs), the grid padded to padded_width x
    // padded_height; `depth` 0 or 1 on each axis.
    GenerationsRing(const std::vector<HaloRun>& runs, HaloDepth depth, std::uint32_t padded_width,
                    std::uint32_t padded_height, std::uint32_t planes);
    ~GenerationsRing();
    GenerationsRing(const GenerationsRing&) = delete;
    GenerationsRing& operator=(const GenerationsRing&) = delete;

    HaloDepth depth() const { return depth_; }
    // Writes the ring of a padded grid of one byte a cell from the grid's own cells.
    void fill(std::uint8_t* cells) const;
    // Calls `set_uniforms` with each of the ring's programs in use, once before the draws; the
    // step's uniforms they share are theirs too.
    void prepare(const std::function<void(const ShaderProgram&)>& set_uniforms) const;
    // Draws the next generation's ring into the bound framebuffer, whose ring the step has just
    // written 0, from the textures bound to the step's units. Leaves the program and the vertex
    // array changed.
    void draw() const;

  private:
    struct Stage {
        std::shared_ptr<const ShaderProgram> program;
        std::uint32_t vertex_array = 0;
        std::uint32_t buffer = 0;
        std::int32_t vertices = 0;
    };
    void release();

    std::vector<HaloRun> runs_;
    HaloDepth depth_;
    std::uint32_t padded_width_;
    std::array<Stage, 3> stages_;
};

}  // namespace morvanto::gpu
