#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace morvanto::engine {

// What a sweep keeps of one grid's run, fed every generation in order from 0 on: the
// population of each state and the number of cells changed since the previous sample, every
// `every` generations and at the last; and, from a hash of every generation's grid, the first
// generation whose grid equals an earlier one and how far back that one was (the period).
class BatchTrack {
  public:
    BatchTrack(std::uint32_t states, std::size_t cells, std::uint64_t generations,
               std::uint64_t every);

    // The grid of `generation`, as its hash (read only while hashing()) and its cells (read
    // only when takes_sample(generation); may be null otherwise). While no grid has repeated,
    // every generation must be observed in order from 0; after that only the sample
    // generations (next_needed()) are. Every hash of one track must come from one hash
    // function. Not thread-safe; one thread per track.
    void observe(std::uint64_t generation, std::uint64_t hash, const std::uint8_t* cells);
    bool hashing() const { return first_repeat_ < 0; }
    bool takes_sample(std::uint64_t generation) const;

    // The next generation that must be observed: the next one while hashing, else the next
    // sample. Past the last generation when the run is done.
    std::uint64_t next_needed() const;
    bool done() const { return next_sample_ == activity_.size(); }
    std::size_t samples() const { return activity_.size(); }
    // samples() x states counts, sample by sample.
    const std::vector<std::uint64_t>& populations() const { return populations_; }
    const std::vector<std::uint64_t>& activity() const { return activity_; }
    // -1 while no grid has repeated.
    std::int64_t first_repeat() const { return first_repeat_; }
    std::int64_t period() const { return period_; }
    // The grid of the last sample: after the last generation, the final grid.
    const std::vector<std::uint8_t>& sampled_grid() const { return sampled_; }

    // Generation of sample `index`: multiples of `every`, then the last generation.
    static std::uint64_t sample_generation(std::size_t index, std::uint64_t generations,
                                           std::uint64_t every);
    static std::size_t sample_count(std::uint64_t generations, std::uint64_t every);

  private:
    void take_sample(const std::uint8_t* cells);

    std::uint32_t states_;
    std::size_t cells_;
    std::uint64_t generations_;
    std::uint64_t every_;
    std::uint64_t next_generation_ = 0;  // while hashing
    std::size_t next_sample_ = 0;
    std::vector<std::uint64_t> populations_;
    std::vector<std::uint64_t> activity_;
    std::vector<std::uint8_t> sampled_;
    std::unordered_map<std::uint64_t, std::uint64_t> first_seen_;
    std::int64_t first_repeat_ = -1;
    std::int64_t period_ = -1;
};

}  // namespace morvanto::engine
