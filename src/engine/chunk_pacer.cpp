#include "engine/chunk_pacer.hpp"

#include <algorithm>

namespace morvanto::engine {

namespace {
// Chunks stay far below the point where a generation count could overflow.
constexpr std::uint64_t kLargestChunk = std::uint64_t{1} << 40;
}  // namespace

ChunkPacer::ChunkPacer(Clock::duration target) : target_(target) {}

std::uint64_t ChunkPacer::next(std::uint64_t remaining) const {
    return std::min(chunk_, remaining);
}

void ChunkPacer::record(std::uint64_t generations, Clock::duration took) {
    if (generations == 0) return;
    const double per_generation =
        std::max(std::chrono::duration<double>(took).count(), 1e-9) / generations;
    const double fitting = std::chrono::duration<double>(target_).count() / per_generation;
    // A chunk cut short by the end of a run says little about how large chunks may grow, so the
    // learned size only shrinks when a chunk was slow.
    const std::uint64_t ceiling = std::max(chunk_, 2 * generations);
    const auto wanted = static_cast<std::uint64_t>(std::min(fitting, double(kLargestChunk)));
    chunk_ = std::clamp<std::uint64_t>(wanted, 1, std::min(ceiling, kLargestChunk));
}

}  // namespace morvanto::engine
