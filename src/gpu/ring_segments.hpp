#pragma once

#include <cstdint>
#include <vector>

#include "rules/topology.hpp"

namespace morvanto::gpu {

// The live cells of a padded grid's ring as few straight segments, each drawn as one thin quad:
// `length` cells from (x, y) on, to the right (across) or upwards, standing for the padded
// grid's cells (source_x + i * step_x, source_y + i * step_y). Coordinates are the padded
// grid's. The rows above and below the grid are halo_runs' runs as they are; the columns beside
// it are joined up the columns, where their sources follow one another, instead of a run of a
// few cells a row. Dead cells are in no segment.
struct RingSegment {
    std::int32_t x;
    std::int32_t y;
    std::int32_t length;
    bool upwards;
    std::int32_t source_x;
    std::int32_t source_y;
    std::int32_t step_x;
    std::int32_t step_y;
};

// `runs` in the grid's coordinates (halo_runs), `height` the grid's (unpadded) height.
std::vector<RingSegment> ring_segments(const std::vector<HaloRun>& runs, HaloDepth depth,
                                       std::uint32_t height);

}  // namespace morvanto::gpu
