#include "gpu/ring_segments.hpp"

#include <map>

namespace morvanto::gpu {

namespace {

// Appends one live cell (a segment of length 1) to `segments`, lengthening the last segment
// instead when the cell continues it: next in line in the same direction, its source one more
// step along (a segment of one cell takes whatever step its second cell makes: the quad's
// interpolation is exact for any whole step).
void add_cell(std::vector<RingSegment>& segments, const RingSegment& cell) {
    if (!segments.empty()) {
        RingSegment& last = segments.back();
        const bool in_line = last.upwards == cell.upwards &&
                             (cell.upwards ? cell.x == last.x && cell.y == last.y + last.length
                                           : cell.y == last.y && cell.x == last.x + last.length);
        if (in_line) {
            if (last.length == 1) {
                last.step_x = cell.source_x - last.source_x;
                last.step_y = cell.source_y - last.source_y;
            }
            if (cell.source_x == last.source_x + last.length * last.step_x &&
                cell.source_y == last.source_y + last.length * last.step_y) {
                ++last.length;
                return;
            }
        }
    }
    segments.push_back(cell);
}

}  // namespace

std::vector<RingSegment> ring_segments(const std::vector<HaloRun>& runs, HaloDepth depth,
                                       std::uint32_t height) {
    const auto dx = static_cast<std::int32_t>(depth.x);
    const auto dy = static_cast<std::int32_t>(depth.y);
    const auto h = static_cast<std::int32_t>(height);
    std::vector<RingSegment> segments;
    // Beside the grid: the cells of each column, bottom to top (runs come row by row).
    std::map<std::int32_t, std::vector<RingSegment>> columns;
    for (const HaloRun& run : runs) {
        if (run.dead) continue;
        const RingSegment first{run.x + dx,        run.y + dy,        run.length, false,
                                run.source_x + dx, run.source_y + dy, run.step_x, run.step_y};
        if (run.y < 0 || run.y >= h) {
            segments.push_back(first);
            continue;
        }
        for (std::int32_t k = 0; k < run.length; ++k) {
            columns[first.x + k].push_back({first.x + k, first.y, 1, true,
                                            first.source_x + k * run.step_x,
                                            first.source_y + k * run.step_y, 0, 0});
        }
    }
    for (const auto& [x, cells] : columns) {
        for (const RingSegment& cell : cells) add_cell(segments, cell);
    }
    return segments;
}

}  // namespace morvanto::gpu
