#pragma once

#include <chrono>
#include <cstdint>

namespace morvanto::engine {

// Sizes the chunks a long run is cut into, so that each takes about `target`: long enough that
// the pause between chunks (a check for Ctrl-C under the interpreter lock) costs nothing
// measurable, short enough that an interruption is answered at once. It starts at one
// generation and at most doubles from one chunk to the next, so a slow step (a large grid, a
// shader built on first use) never makes a first chunk that runs for seconds; it shrinks at
// once when a chunk was slow.
class ChunkPacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ChunkPacer(Clock::duration target = std::chrono::milliseconds(30));

    // Generations in the next chunk, never more than `remaining`.
    std::uint64_t next(std::uint64_t remaining) const;
    // What the last chunk did, to size the next one.
    void record(std::uint64_t generations, Clock::duration took);

  private:
    Clock::duration target_;
    std::uint64_t chunk_ = 1;
};

}  // namespace morvanto::engine
